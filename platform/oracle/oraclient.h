// Database client of the SQL layer: a small embedded-SQL runtime with one
// connection, one prepared statement and one cursor per process, a
// communication area `sqlca` filled after every statement, and select
// descriptors (`SQLDA`) that describe a result's columns and receive its rows.
//
// Two engines stand behind it, chosen by the connect string
// "[user[/password]@]alias":
//   - PostgreSQL (through libpq) when the alias is a connection URI
//     ("postgresql://..." or "postgres://...") or has the form
//     "host:port/database";
//   - SQLite otherwise: the alias is the path of an existing database file.
// Both report columns with the type codes below, deliver text as terminated
// strings and dates in their seven-byte internal form, refuse writes inside a
// read-only transaction, compare LIKE patterns case-sensitively, and carry
// the engine's own error number as a negative sqlcode (doc/oraclient.md).
// One thread; nothing here writes to a terminal, a trace or a log, and the
// connect string is kept nowhere.
#ifndef KVW_PLATFORM_ORACLE_ORACLIENT_H
#define KVW_PLATFORM_ORACLE_ORACLIENT_H

#include <cstddef>
#include <cstdint>

// Length of the error message text of the communication area.
constexpr int SQLC_MSG_MAX = 70;
// Longest whole message of a statement that sqlglm gives.
constexpr int SQLC_LONG_MSG_MAX = 512;

// The sqlcode of a fetch that found no further row.
constexpr int32_t SQLC_NOT_FOUND = 1403;

// Communication area, filled after every statement.
struct sqlca_area {
  int32_t sqlcode;  // 0 success, 1403 no further row, else negative error
  struct {
    uint16_t sqlerrml;              // length of the text in sqlerrmc
    char sqlerrmc[SQLC_MSG_MAX];    // message text, not terminated
  } sqlerrm;
  int32_t sqlerrd[6];  // sqlerrd[2]: rows processed by the statement
};
extern sqlca_area sqlca;

// Type codes of described columns and of the fetch.
constexpr uint16_t SQLT_VARCHAR2 = 1;
constexpr uint16_t SQLT_NUMBER = 2;
constexpr uint16_t SQLT_STRING = 5;    // NUL-terminated text (fetch only)
constexpr uint16_t SQLT_ROWID = 11;
constexpr uint16_t SQLT_DATE = 12;
constexpr uint16_t SQLT_RAW = 23;
constexpr uint16_t SQLT_CHAR = 96;
// Top bit of a described type: the column may hold NULL.
constexpr uint16_t SQLT_NULL_OK = 0x8000;
// Scale that a FLOAT column reports in the low byte of its length.
constexpr int SQLC_FLOAT_SCALE = -127;

// Select descriptor: N entries, each with a column buffer V[i] of L[i] bytes
// in the fetch type T[i] and an indicator *I[i]; F columns found by the last
// describe (negative: -F columns, more than N); S/M/C the column names (room
// M[i], length C[i]); X/Y/Z the same for indicator names.
struct SQLDA {
  int32_t N;
  char** V;
  int32_t* L;
  uint16_t* T;
  int16_t** I;
  int32_t F;
  char** S;
  int16_t* M;
  int16_t* C;
  char** X;
  int16_t* Y;
  int16_t* Z;
};

// Returns a descriptor of n entries with V, L, T and I zeroed and name
// buffers of name_len and ind_name_len bytes, or NULL when memory is refused
// or n is negative.
SQLDA* sqlald(int n, size_t name_len, size_t ind_name_len);

// Releases a descriptor made by sqlald with its arrays and name buffers; the
// column buffers and indicators are the caller's. NULL is ignored.
void sqlclu(SQLDA* d);

// Stores in *type_out the type code without its NULL-permitted bit and in
// *null_ok whether that bit was set; type_in and type_out may be the same.
void sqlnul(const uint16_t* type_in, uint16_t* type_out, int* null_ok);

// Reads the precision (bits 8 to 15) and the signed scale (bits 0 to 7) of a
// NUMBER length; a FLOAT (scale -127) gives 0 for both.
void sqlprc(const int32_t* length, int* precision, int* scale);

// Copies the whole message of the last statement (sqlca.sqlerrm holds its
// first SQLC_MSG_MAX characters), at most SQLC_LONG_MSG_MAX characters and
// never more than *buffer_size - 1, with a terminator, into buffer, and
// stores the number of characters copied in *message_length. The message is
// empty after a statement that succeeded.
// REQUIRES: *buffer_size is at least 1.
void sqlglm(char* buffer, const size_t* buffer_size, size_t* message_length);

// Copies the database that a connect string names into name (at most
// size - 1 characters and a terminator): the alias without the account, a
// password inside a connection URI (its user information or a password
// parameter) replaced by "****". Returns the full length of that text.
size_t sqlc_database_name(const char* connect_string, char* name, size_t size);

// The statements. Each fills sqlca; sqlca.sqlcode is 0 on success.

// CONNECT with the connect string "[user[/password]@]alias".
void sqlc_connect(const char* connect_string);
// "alter SESSION SET NLS_DATE_FORMAT = '<format>'": the date format of the
// session; the only alter session statement accepted.
void sqlc_alter_session(const char* statement);
// PREPARE the statement from the text; closes a cursor left open.
void sqlc_prepare(const char* text);
// OPEN the cursor for the prepared statement, which must be a query; a
// cursor still open is replaced.
void sqlc_open();
// DESCRIBE SELECT LIST of the open cursor into d (up to d->N entries).
void sqlc_describe(SQLDA* d);
// FETCH the next row of the open cursor using d; 1403 when there is none.
void sqlc_fetch(SQLDA* d);
// CLOSE the cursor; closing a cursor that is not open is no error.
void sqlc_close();
// "set transaction read only": a consistent snapshot that refuses writes.
void sqlc_set_transaction_read_only();
// COMMIT, ROLLBACK: end the current transaction and close the cursor.
void sqlc_commit();
void sqlc_rollback();
// COMMIT WORK RELEASE: commit, then log off.
void sqlc_commit_release();
// EXECUTE IMMEDIATE a statement that returns no rows.
void sqlc_execute_immediate(const char* text);

#endif  // KVW_PLATFORM_ORACLE_ORACLIENT_H
