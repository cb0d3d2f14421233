// The file store cookie list of a check.
//
// The list holds the cookies present under the file roots of the store's
// host, each once, one per line in ascending order. The checking host's file
// server fetches that host's cookie list into an intermediate file (the list
// name followed by ".tmp"), which the system's `sort` then orders into the
// list file; a host's cookie list names a cookie once for every root that
// holds a file of it, and the sort keeps one line of each. The intermediate
// file belongs to the file server's user: when storecheck cannot remove it
// after the sort, it asks its own host's file server to. The store name
// reaches SQL only as a quoted value and paths reach `sort` only as
// arguments. One thread.
#ifndef KVW_CHKTOOL_XCK_STORELIST_H
#define KVW_CHKTOOL_XCK_STORELIST_H

// Writes the file store list of store_name into list_name. Returns 0 when the
// list file is complete, else -1 after recording the reason (xck_reason); a
// failed sort leaves the intermediate file.
// REQUIRES: a database connection is open.
int xck_getFileStoreCookieList(const char* store_name, const char* service,
                               const char* list_name);

#endif  // KVW_CHKTOOL_XCK_STORELIST_H
