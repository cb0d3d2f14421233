// Corrective actions of the consistency check tool (-FIX).
//
// A cookie that the database records for the checked store but that the
// store's host lacks is restored by copying the file from another store that
// holds a copy, trying the copy sources in the database's order and stopping
// at the first success. A cookie present on the store's host but unrecorded
// is moved out of the file roots into the safe directory on that host. Both
// go through the file servers, which never overwrite an existing target and
// remove a target they created when its copy failed, so a failed action
// leaves the store as it was. Names and cookies reach SQL only as quoted
// values. Neither action changes the database. One thread.
#ifndef KVW_CHKTOOL_XCK_FIX_H
#define KVW_CHKTOOL_XCK_FIX_H

// Longest store host name accepted, in characters.
constexpr int XCK_HOST_MAX = 63;

// Longest move target text (safe directory, "/" and cookie) accepted.
constexpr int XCK_TARGET_MAX = 511;

// Copies cookie back into store_name from another store that has it.
// Returns 0 when the file was copied back, else -1.
// REQUIRES: a database connection is open.
int xck_RecoverFileStoreCookie(const char* store_name, const char* service, const char* cookie);

// Moves cookie's file of store_name's host to safe_dir/cookie on that host,
// the whole text, blanks included.
// Returns 0 when the file was moved, else -1.
// REQUIRES: a database connection is open.
int xck_MoveFile(const char* store_name, const char* service, const char* safe_dir,
                 const char* cookie);

#endif  // KVW_CHKTOOL_XCK_FIX_H
