// The two cookie lists of a check.
//
// Both are text files with one cookie per line in ascending order, so that a
// line-by-line comparison shows exactly the cookies that only one side has.
// The file store list holds the cookies present under the file roots of the
// store's host: the checking host's file server fetches that host's cookie
// list into an intermediate file (the list name followed by ".tmp"), which
// the system's `sort` then orders into the list file. The relational list
// holds the cookies that the database records for the store, in the
// database's order. Store names reach SQL only as quoted values and paths
// reach `sort` only as arguments. One thread.
#ifndef KVW_CHKTOOL_XCK_LISTS_H
#define KVW_CHKTOOL_XCK_LISTS_H

// Longest cookie accepted in a list: 8 letters.
constexpr int XCK_COOKIE_MAX = 8;

// Writes the file store list of store_name into list_name. Returns 0 when the
// list file is complete, else -1 (a failed sort leaves the intermediate file).
// REQUIRES: a database connection is open.
int xck_getFileStoreCookieList(const char* store_name, const char* service,
                               const char* list_name);

// Writes the relational list of store_name into list_name (service is not
// used). Returns 0 when every row was read to the normal end and written,
// else -1.
// REQUIRES: a database connection is open.
int xck_getRelationalCookieList(const char* store_name, const char* service,
                                const char* list_name);

// True when text can stand in one quoted value of the SQL layer (its length
// plus the number of quotes in it at most 252). Writes an error log line
// naming what when it cannot.
bool xck_Quotable(const char* what, const char* text);

// Formats a query, prepares and opens it, for the single-difference queries
// that run outside a transaction. Writes the error log line "SQL exec err %d
// sqlcode %d" or "SQL open err %d sqlcode %d" for the step that failed.
// Returns 0 with the cursor open, or the failing status of sql_ExecSql or
// sql_Open.
// REQUIRES: a database connection is open.
int xck_QueryOpen(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // KVW_CHKTOOL_XCK_LISTS_H
