// Comparison of the two cookie lists and the report.
//
// The system's `diff` compares the relational list (first) with the file
// store list (second); its output is read through a pipe while it runs, in
// pieces of at most 57 characters, each examined as a line. A "<" line names
// a cookie that the database records but the store lacks, a ">" line one that
// the store holds but the database does not record; every other line is
// passed over. Each difference is reported on standard output as it comes
// and, in corrective mode, repaired (xck_fix). Differences never fail the
// comparison. Cookies reach SQL only as quoted values. One thread.
#ifndef KVW_CHKTOOL_XCK_COMPARE_H
#define KVW_CHKTOOL_XCK_COMPARE_H

// Size of one piece of diff's output: 57 characters and the terminator.
constexpr int XCK_PIECE_SIZE = 58;

// Compares the two list files and reports every difference. safe_dir is
// used in corrective mode only.
// Returns 0 when diff ran and its whole output was read, -1 when diff cannot
// be started, reading fails, or diff itself reports trouble (the reason
// recorded, xck_reason).
int xck_PerformCompare(const char* relational_list, const char* filestore_list,
                       char corrective, const char* safe_dir, const char* store_name,
                       const char* service);

// Reports a cookie in the database that the store lacks and, in corrective
// mode, restores it. Returns 0.
int xck_RelationalNotInFileStore(const char* store_name, const char* service,
                                 const char* cookie, char corrective);

// Reports a cookie in the store that the database does not record and, in
// corrective mode, moves it into safe_dir. Returns 0, or -1 when the
// corrective move failed.
int xck_FileStoreNotInRelational(const char* store_name, const char* service,
                                 const char* cookie, const char* safe_dir, char corrective);

// Returns 0 when the database marks the store's copy of cookie as its main
// copy (a MainCopy value beginning with "Y"), -1 otherwise, also when the
// query fails (service is not used).
int xck_CheckMainCopy(const char* store_name, const char* service, const char* cookie);

#endif  // KVW_CHKTOOL_XCK_COMPARE_H
