// SQL layer: the only way the database tools reach their database.
//
// Per process it holds one connection, one 4096-byte statement buffer into
// which every statement text is formatted, one prepared statement with one
// cursor, and one select descriptor with a buffer per column position. A
// query is formatted, prepared, opened and described by sql_ExecSql; the
// caller then sizes the column buffers with sql_Open, fetches row by row with
// sql_Fetch until SQL_NO_MORE_ROWS, and reads each column as a string with
// sql_ColumnValue; sql_ColumnIndicator tells a value that arrived cut. Queries that must see one consistent state stand between
// sql_BeginTransaction(0) and sql_Rollback. The layer reports only through
// trace lines; the caller writes the failure line with the status and
// sql_Sqlcode, and may add the database's name (sql_DatabaseName) and its
// whole message (sql_ErrorText). The connect string is handed to the
// database client only and written nowhere; the database's name is kept
// without the account and without any password. One thread; not reentrant.
#ifndef KVW_COMMON_SQL_ORA_H
#define KVW_COMMON_SQL_ORA_H

#include <cstdarg>

// SQL status codes: 0 is success.
constexpr int SQL_ERR_CONNECT = -11;      // connect or session date format failed
constexpr int SQL_ERR_COMMIT = -12;       // a commit failed
constexpr int SQL_ERR_NOMEM = -14;        // statement buffer, descriptor or column buffer
constexpr int SQL_ERR_PREPARE = -15;      // preparing the statement failed
constexpr int SQL_ERR_EXECUTE = -16;      // opening the cursor or an immediate statement
constexpr int SQL_ERR_DESCRIBE = -17;     // describing the select list failed
constexpr int SQL_ERR_CLOSE = -18;        // closing the cursor failed
constexpr int SQL_NO_MORE_ROWS = -19;     // normal end of every result
constexpr int SQL_ERR_FETCH = -20;        // a fetch failed
constexpr int SQL_ERR_ROLLBACK = -21;     // a rollback failed
constexpr int SQL_ERR_TRANSACTION = -22;  // starting a read-only transaction failed

// Size of the statement buffer, terminator included.
constexpr int SQL_STATEMENT_SIZE = 4096;
// Largest column value in characters; its buffer holds one more.
constexpr int SQL_VALUE_MAX = 255;

// "ORACLE" and "_%" (the single-character LIKE wildcard, then the run one).
extern const char sql_DatabaseType[7];
extern const char sql_WildCards[3];

// Connects with the connect string "[user[/password]@]alias", sets the
// session's date format to YYYYMMDDHH24MISS, allocates the select descriptor
// for 10 entries and the statement buffer. Writes no trace line.
// Returns 0, SQL_ERR_CONNECT or SQL_ERR_NOMEM.
int sql_Init(const char* connect_string);

// Releases the descriptor and the statement buffer, commits and logs off.
// Returns 0 or SQL_ERR_COMMIT.
int sql_DeInit();

// Formats a query into the statement buffer, prepares it, opens the cursor
// and describes the select list; *rows (when not NULL) gets the rows
// processed after the open, *columns (when not NULL) the column count.
// Returns 0, SQL_ERR_NOMEM, SQL_ERR_PREPARE, SQL_ERR_EXECUTE or
// SQL_ERR_DESCRIBE; a text longer than the buffer is refused with
// SQL_ERR_PREPARE and never sent.
// REQUIRES: sql_Init returned 0.
int sql_ExecSql(int* rows, int* columns, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int sql_vExecSql(int* rows, int* columns, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Formats a statement that returns no rows and executes it at once; *rows
// gets the rows processed and *columns 0, each when not NULL. Returns 0 or
// SQL_ERR_EXECUTE (also for a text longer than the buffer).
int sql_ExecImmediateSql(int* rows, int* columns, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int sql_vExecImmediateSql(int* rows, int* columns, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Mode 0 starts a read-only transaction; any other mode runs nothing.
// Returns 0 or SQL_ERR_TRANSACTION.
int sql_BeginTransaction(int mode);

// Commits the current transaction. Returns 0 or SQL_ERR_COMMIT.
int sql_Commit();

// Rolls the current transaction back (ending a read-only one).
// Returns 0 or SQL_ERR_ROLLBACK.
int sql_Rollback();

// The database's code of the last statement run: 0, 1403 or a negative
// error number.
int sql_Sqlcode();

// The database's message of the last statement, at most 70 characters,
// terminated; overwritten by the next statement.
const char* sql_ErrMessage();

// Why the last operation of the layer failed, as one line of at most 512
// characters: the database's whole message of the failed statement, or the
// layer's own reason when no statement ran (memory refused, a statement text
// longer than the buffer). Returns "" when the last operation succeeded; the
// text is overwritten by the next operation.
const char* sql_ErrorText();

// The database that the last sql_Init was given, as its connect string names
// it without the account: an SQLite file's path, a PostgreSQL
// "host:port/database", or a connection URI with any password in it shown as
// "****". Returns "" before sql_Init.
const char* sql_DatabaseName();

// Sizes the column buffers for the result that the last successful
// sql_ExecSql described. Returns 0 or SQL_ERR_NOMEM.
int sql_Open();

// Fetches the next row into the column buffers.
// Returns 0, SQL_NO_MORE_ROWS or SQL_ERR_FETCH.
int sql_Fetch();

// The value of column index of the row fetched last as a string of at most
// 255 characters ("" for NULL, a 14-digit date text for a DATE), in a buffer
// overwritten by the next call. An index outside the result gives "".
const char* sql_ColumnValue(int index);

// The indicator of column index of the row fetched last: -1 for NULL, 0 for
// a value that sql_ColumnValue gives whole, and the value's full length
// (at most 32767) when it was longer than its column buffer and arrived cut.
// An index outside the result gives 0.
int sql_ColumnIndicator(int index);

// Closes the cursor. Returns 0 or SQL_ERR_CLOSE.
int sql_Close();

// Inside the layer: replaces the descriptor by one of n entries (0 or
// SQL_ERR_NOMEM), releases it with every buffer, grows a buffer (NULL when
// memory is refused; the old buffer stays valid then).
int sql_AllocSqlda(int n);
void sql_FreeSqlda();
void* sql_Realloc(void* buffer, unsigned size);

// For tests and diagnostics: the select descriptor held (NULL when none) and
// its number of entries.
struct SQLDA;
const SQLDA* sql_Sqlda();
int sql_SqldaSize();

#endif  // KVW_COMMON_SQL_ORA_H
