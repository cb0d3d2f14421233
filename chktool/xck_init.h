// Start-up pieces of the consistency check tool.
//
// The database connection (connect string from [RDBMS] DatabaseId of the ini
// file that $KVWSERVER names), the file server's service name ([FileServer]
// Service, one for every file store), and the temporary list names of a run.
// A temporary name is made together with an empty file of that name, owned by
// this process and readable by it alone, so no other user of the temporary
// directory can take the name over between the moment it is made and the
// moment a list is written there. One thread.
#ifndef KVW_CHKTOOL_XCK_INIT_H
#define KVW_CHKTOOL_XCK_INIT_H

#include <string>

// Room for the file server's service name: 64 characters and the terminator.
constexpr int XCK_SERVICE_SIZE = 65;

// Opens the database connection. Returns 0 when it is open; -1 when the
// connect string cannot be read; otherwise the non-zero status of sql_Init.
// A failure records its reason (xck_reason): the ini lookup's, or the
// database's name with the engine's message.
int xck_Init();

// Ends the run's use of the database; the connection itself ends with the
// process. Writes its trace lines only.
void xck_DeInit();

// Reads the file server's service name into service (the store name is not
// used: one service serves every store).
// REQUIRES: service holds XCK_SERVICE_SIZE bytes.
// Returns 0 with the name copied, or -1 when it is missing or longer than 64
// characters (service left unchanged, the reason recorded).
int xck_getFileStoreService(const char* store_name, char* service);

// Makes a fresh temporary name with the given prefix in the temporary
// directory ($TMPDIR when it names a directory, else /tmp) and creates an
// empty file of that name, mode 0600. Returns the path, or "" when no name
// can be made (the reason recorded).
std::string xck_MakeTempName(const char* prefix);

#endif  // KVW_CHKTOOL_XCK_INIT_H
