// The relational cookie list of a check.
//
// The list holds the cookies that the database records for the store, one
// per line in the database's ascending order, trailing blanks removed, in
// the same form as the file store list (xck_storelist), so that a
// line-by-line comparison shows exactly the cookies that only one side has.
// The store name reaches SQL only as a quoted value. One thread.
#ifndef KVW_CHKTOOL_XCK_RELLIST_H
#define KVW_CHKTOOL_XCK_RELLIST_H

// Longest cookie accepted in a list: 8 letters.
constexpr int XCK_COOKIE_MAX = 8;

// Writes the relational list of store_name into list_name (service is not
// used). Returns 0 when every row was read to the normal end and written,
// else -1 after recording the reason (xck_reason); a cookie longer than
// XCK_COOKIE_MAX, or one that arrived cut, fails the list.
// REQUIRES: a database connection is open.
int xck_getRelationalCookieList(const char* store_name, const char* service,
                                const char* list_name);

#endif  // KVW_CHKTOOL_XCK_RELLIST_H
