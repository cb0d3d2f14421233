// Query helpers of the consistency check tool.
//
// Every value that storecheck puts into a statement is a quoted value of the
// SQL layer, and a value that does not fit one is refused with an error log
// line, never cut. The queries for single differences run outside a
// transaction through one helper that formats, prepares and opens them. A
// column value that the SQL layer had to cut to its buffer (a database that
// holds a value longer than its column's declared width) is refused too: a
// cut cookie or host name would name another file or host. One thread.
#ifndef KVW_CHKTOOL_XCK_QUERY_H
#define KVW_CHKTOOL_XCK_QUERY_H

// True when text can stand in one quoted value of the SQL layer (its length
// plus the number of quotes in it at most DU_QUOTE_TEXT_MAX). Writes an error
// log line naming what when it cannot.
bool xck_Quotable(const char* what, const char* text);

// xck_Quotable for the store name of a list step, which also records the
// reason of the step's failure when it cannot be quoted.
bool xck_StoreNameQuotable(const char* store_name);

// Formats a query, prepares and opens it, for the single-difference queries
// that run outside a transaction. Writes the error log line "SQL exec err %d
// sqlcode %d" or "SQL open err %d sqlcode %d" for the step that failed.
// Returns 0 with the cursor open, or the failing status of sql_ExecSql or
// sql_Open.
// REQUIRES: a database connection is open.
int xck_QueryOpen(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Returns the value of column index of the row fetched last, or NULL after
// an error log line naming what when the value arrived cut.
// REQUIRES: the last sql_Fetch returned 0.
const char* xck_WholeColumn(int index, const char* what);

#endif  // KVW_CHKTOOL_XCK_QUERY_H
