// SQL layer over the database client: connection, statements, transactions,
// the select descriptor with its column buffers, and column values.
#include "sql_ora.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"
#include "oraclient.h"

const char sql_DatabaseType[7] = "ORACLE";
const char sql_WildCards[3] = "_%";

namespace {

constexpr int kInitialEntries = 10;
constexpr int kNameRoom = 30;
// One byte beyond the longest value, for the terminator.
constexpr int kMaxColumnBuffer = SQL_VALUE_MAX + 1;
constexpr int kRowidBuffer = 19;
constexpr int kNumberDefaultPrecision = 40;

char* sSqlStatement = nullptr;
SQLDA* sSqlda = nullptr;
int sSqldaSize = 0;
unsigned* sValueLen = nullptr;
std::string sDatabaseName;
// The layer's own reason for the failure of its last operation when no
// statement ran; NULL when the client's message tells (or nothing failed).
const char* sOwnError = nullptr;
const char kNoMemory[] = "out of memory";

// Sets how the session converts between dates and text, in the same digit order that
// sql_ColumnValue produces for DATE columns.
const char kDateFormatStatement[] = "alter SESSION SET NLS_DATE_FORMAT = 'YYYYMMDDHH24MISS'";

// Formats the statement text into the statement buffer and writes the entry
// line of entry with it. Returns false, after a trace line under name, when
// the text does not fit the buffer: it is never sent cut short.
bool FormatStatement(const char* entry, const char* name, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(sSqlStatement, SQL_STATEMENT_SIZE, format, copy);
  va_end(copy);
  _DBGLog(">%s \"%s\"", entry, sSqlStatement);
  if (n >= 0 && n < SQL_STATEMENT_SIZE) return true;
  _DBGLog("%s statement longer than %d bytes", name, SQL_STATEMENT_SIZE - 1);
  static char reason[64];
  std::snprintf(reason, sizeof reason, "statement longer than %d bytes", SQL_STATEMENT_SIZE - 1);
  sOwnError = reason;
  return false;
}

}  // namespace

// When resizing fails the result is NULL and the old buffer still belongs to the caller.
void* sql_Realloc(void* buffer, unsigned size) {
  return buffer ? std::realloc(buffer, size) : std::malloc(size);
}

void sql_FreeSqlda() {
  if (!sSqlda) {
    sSqldaSize = 0;
    return;
  }
  // Runs over sSqldaSize, not N, because sql_Open lowers N to the column count of a query. The
  // buffers go before sqlclu releases the arrays that point to them.
  for (int i = 0; i < sSqldaSize; ++i) {
    std::free(sSqlda->V[i]);
    sSqlda->V[i] = nullptr;
    std::free(sSqlda->I[i]);
    sSqlda->I[i] = nullptr;
  }
  std::free(sValueLen);
  sValueLen = nullptr;
  sqlclu(sSqlda);
  sSqlda = nullptr;
  sSqldaSize = 0;
}

// Replaces the descriptor with one of n entries. The new one is built in locals and published only
// when complete; on failure there is no descriptor at all, and sql_vExecSql tries to allocate one
// again on its next call.
int sql_AllocSqlda(int n) {
  sql_FreeSqlda();
  SQLDA* d = sqlald(n, kNameRoom, kNameRoom);
  if (!d) return SQL_ERR_NOMEM;
  d->N = n;
  // Zeroed lengths make sql_Open allocate a buffer the first time a column needs one. Asking for
  // at least one element means that NULL can only be a failure.
  unsigned* lens = static_cast<unsigned*>(std::calloc(n > 0 ? n : 1, sizeof(unsigned)));
  bool ok = lens != nullptr;
  for (int i = 0; ok && i < n; ++i) {
    d->I[i] = static_cast<int16_t*>(std::malloc(sizeof(int16_t)));
    ok = d->I[i] != nullptr;
    if (ok) *d->I[i] = 0;
  }
  if (!ok) {
    for (int i = 0; i < n; ++i) std::free(d->I[i]);
    std::free(lens);
    sqlclu(d);
    return SQL_ERR_NOMEM;
  }
  sSqlda = d;
  sValueLen = lens;
  sSqldaSize = n;
  return 0;
}

int sql_Init(const char* connect_string) {
  sOwnError = nullptr;
  char name[SQL_STATEMENT_SIZE];
  sqlc_database_name(connect_string, name, sizeof name);
  sDatabaseName = name;
  sqlc_connect(connect_string);
  if (sqlca.sqlcode != 0) return SQL_ERR_CONNECT;
  sqlc_alter_session(kDateFormatStatement);
  if (sqlca.sqlcode != 0) return SQL_ERR_CONNECT;
  if (int rc = sql_AllocSqlda(kInitialEntries)) {
    sOwnError = kNoMemory;
    return rc;
  }
  if (!sSqlStatement) {
    sSqlStatement = static_cast<char*>(std::malloc(SQL_STATEMENT_SIZE));
    if (!sSqlStatement) {
      sOwnError = kNoMemory;
      return SQL_ERR_NOMEM;
    }
  }
  sSqlStatement[0] = '\0';
  return 0;
}

int sql_DeInit() {
  sOwnError = nullptr;
  sql_FreeSqlda();
  std::free(sSqlStatement);
  sSqlStatement = nullptr;
  sqlc_commit_release();
  return sqlca.sqlcode != 0 ? SQL_ERR_COMMIT : 0;
}

int sql_ExecSql(int* rows, int* columns, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = sql_vExecSql(rows, columns, format, args);
  va_end(args);
  return rc;
}

int sql_vExecSql(int* rows, int* columns, const char* format, va_list args) {
  sOwnError = nullptr;
  if (!sSqlStatement) {
    sOwnError = kNoMemory;
    return SQL_ERR_NOMEM;
  }
  int status = 0;
  if (!FormatStatement("sql_vExecSql", "sql_ExecSql", format, args)) {
    status = SQL_ERR_PREPARE;
  } else if (!sSqlda && sql_AllocSqlda(kInitialEntries) != 0) {
    sOwnError = kNoMemory;
    status = SQL_ERR_NOMEM;
  } else {
    do {
      sqlc_prepare(sSqlStatement);
      if (sqlca.sqlcode != 0) {
        _DBGLog("sql_ExecSql error %d on prepare", sqlca.sqlcode);
        status = SQL_ERR_PREPARE;
        break;
      }
      sqlc_open();
      if (sqlca.sqlcode != 0) {
        _DBGLog("sql_ExecSql error %d on open", sqlca.sqlcode);
        status = SQL_ERR_EXECUTE;
        break;
      }
      if (rows) *rows = sqlca.sqlerrd[2];
      sSqlda->N = sSqldaSize;
      sqlc_describe(sSqlda);
      if (sqlca.sqlcode != 0) {
        _DBGLog("<sql_ExecSql error %d on describe", sqlca.sqlcode);
        status = SQL_ERR_DESCRIBE;
        break;
      }
      if (sSqlda->F < 0) {
        if (sql_AllocSqlda(-sSqlda->F) != 0) {
          sOwnError = kNoMemory;
          status = SQL_ERR_NOMEM;
          break;
        }
        sqlc_describe(sSqlda);
        if (sqlca.sqlcode != 0) {
          _DBGLog("<sql_ExecSql returning %d on redescribe", sqlca.sqlcode);
          status = SQL_ERR_DESCRIBE;
          break;
        }
      }
      if (columns) *columns = sSqlda->F;
    } while (false);
  }
  // A failed query leaves no result for sql_Open to size.
  if (status != 0 && sSqlda) sSqlda->F = 0;
  _DBGLog("<sql_vExecSql returning %d", status);
  return status;
}

int sql_ExecImmediateSql(int* rows, int* columns, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = sql_vExecImmediateSql(rows, columns, format, args);
  va_end(args);
  return rc;
}

int sql_vExecImmediateSql(int* rows, int* columns, const char* format, va_list args) {
  sOwnError = nullptr;
  if (!sSqlStatement) {
    sOwnError = "not connected to a database";
    return SQL_ERR_EXECUTE;
  }
  int status = 0;
  if (!FormatStatement("sql_vExecImmediateSql", "sql_ExecImmediateSql", format, args)) {
    status = SQL_ERR_EXECUTE;
  } else {
    sqlc_execute_immediate(sSqlStatement);
    if (sqlca.sqlcode != 0) {
      _DBGLog("sql_ExecImmediateSql error %d", sqlca.sqlcode);
      status = SQL_ERR_EXECUTE;
    } else {
      if (rows) *rows = sqlca.sqlerrd[2];
      if (columns) *columns = 0;
    }
  }
  _DBGLog("<sql_vExecImmediateSql returning %d", status);
  return status;
}

int sql_BeginTransaction(int mode) {
  sOwnError = nullptr;
  _DBGLog(">sql_BeginTransaction");
  int status = 0;
  if (mode == 0) {
    sqlc_set_transaction_read_only();
    _DBGLog("set transaction status %d", sqlca.sqlcode);
    if (sqlca.sqlcode != 0) status = SQL_ERR_TRANSACTION;
  }
  _DBGLog("<sql_BeginTransaction returning %d", status);
  return status;
}

int sql_Commit() {
  sOwnError = nullptr;
  _DBGLog(">sql_Commit");
  sqlc_commit();
  int status = sqlca.sqlcode != 0 ? SQL_ERR_COMMIT : 0;
  _DBGLog("<sql_Commit returning %d - sqlcode = %d", status, sqlca.sqlcode);
  return status;
}

int sql_Rollback() {
  sOwnError = nullptr;
  _DBGLog(">sql_Rollback");
  sqlc_rollback();
  int status = sqlca.sqlcode != 0 ? SQL_ERR_ROLLBACK : 0;
  _DBGLog("<sql_Rollback returning %d - sqlcode = %d", status, sqlca.sqlcode);
  return status;
}

// The pointer goes stale when the descriptor is freed or reallocated, which a wider query in
// sql_vExecSql also does.
const SQLDA* sql_Sqlda() { return sSqlda; }
int sql_SqldaSize() { return sSqldaSize; }

int sql_Sqlcode() { return sqlca.sqlcode; }

// Copies the message because sqlerrmc is counted, not terminated. The next call overwrites the
// result.
const char* sql_ErrMessage() {
  static char message[SQLC_MSG_MAX + 1];
  size_t n = sqlca.sqlerrm.sqlerrml;
  if (n > size_t(SQLC_MSG_MAX)) n = SQLC_MSG_MAX;
  std::memcpy(message, sqlca.sqlerrm.sqlerrmc, n);
  message[n] = '\0';
  return message;
}

const char* sql_ErrorText() {
  if (sOwnError) return sOwnError;
  static char text[SQLC_LONG_MSG_MAX + 1];
  size_t size = sizeof text;
  size_t length = 0;
  sqlglm(text, &size, &length);
  // One line: the engine's message may run over several.
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n' || text[i] == '\r' || text[i] == '\t') text[i] = ' ';
  }
  return text;
}

const char* sql_DatabaseName() { return sDatabaseName.c_str(); }

int sql_Open() {
  _DBGLog(">sql_Open");
  sOwnError = nullptr;
  int status = 0;
  if (!sSqlda) {
    sOwnError = kNoMemory;
    status = SQL_ERR_NOMEM;
  } else {
    int f = sSqlda->F;
    if (f < 0 || f > sSqldaSize) f = 0;
    sSqlda->N = f;
    for (int i = 0; i < f; ++i) {
      sqlnul(&sSqlda->T[i], &sSqlda->T[i], nullptr);
      int32_t len = sSqlda->L[i];
      switch (sSqlda->T[i]) {
        case SQLT_VARCHAR2:
        case SQLT_CHAR:
          if (len == 0) len = SQL_VALUE_MAX;
          len += 1;
          sSqlda->T[i] = SQLT_STRING;
          break;
        case SQLT_NUMBER: {
          int precision, scale;
          sqlprc(&sSqlda->L[i], &precision, &scale);
          if (precision == 0) precision = kNumberDefaultPrecision;
          len = precision + 2 + (scale < 0 ? -scale : 0);
          sSqlda->T[i] = SQLT_STRING;
          break;
        }
        case SQLT_ROWID:
          len = kRowidBuffer;
          sSqlda->T[i] = SQLT_STRING;
          break;
        default:
          break;
      }
      if (len > kMaxColumnBuffer) len = kMaxColumnBuffer;
      if (len < 0) len = 0;
      sSqlda->L[i] = len;
      if (unsigned(len) > sValueLen[i]) {
        void* p = sql_Realloc(sSqlda->V[i], unsigned(len));
        if (!p) {
          // The fetch must not write this column into its old, smaller buffer.
          sSqlda->N = i;
          sOwnError = kNoMemory;
          status = SQL_ERR_NOMEM;
          break;
        }
        sSqlda->V[i] = static_cast<char*>(p);
        sValueLen[i] = unsigned(len);
      }
    }
  }
  _DBGLog("<sql_Open returning %d", status);
  return status;
}

int sql_Fetch() {
  _DBGLog(">sql_Fetch");
  sOwnError = nullptr;
  sqlc_fetch(sSqlda);
  _DBGLog("sql_Fetch sqlcode = %d", sqlca.sqlcode);
  int status = 0;
  if (sqlca.sqlcode == SQLC_NOT_FOUND) status = SQL_NO_MORE_ROWS;
  else if (sqlca.sqlcode != 0) status = SQL_ERR_FETCH;
  _DBGLog("<sql_Fetch returning %d", status);
  return status;
}

// Returns the column of the fetched row as text, in a static buffer that the next call overwrites.
// NULL, an invalid index and an empty value all give an empty string; sql_ColumnIndicator tells a
// NULL apart.
const char* sql_ColumnValue(int index) {
  static char value[SQL_VALUE_MAX + 1];
  value[0] = '\0';
  if (!sSqlda || index < 0 || index >= sSqlda->N || index >= sSqldaSize) return value;
  if (*sSqlda->I[index] < 0) return value;
  const char* v = sSqlda->V[index];
  unsigned room = sValueLen[index];
  if (!v || room == 0) return value;
  // Oracle's seven DATE bytes hold century and year plus 100, and hour, minute and second plus 1.
  // The bytes 120 124 2 29 13 1 1 become 20240229120000.
  if (sSqlda->T[index] == SQLT_DATE) {
    if (room < 7) return value;
    const unsigned char* b = reinterpret_cast<const unsigned char*>(v);
    std::snprintf(value, sizeof value, "%02d%02d%02d%02d%02d%02d%02d", b[0] - 100, b[1] - 100,
                  b[2], b[3], b[4] - 1, b[5] - 1, b[6] - 1);
    return value;
  }
  size_t limit = room < unsigned(SQL_VALUE_MAX) ? room : SQL_VALUE_MAX;
  // The buffer may be larger than this query's column, so the scan also stops at the current
  // length.
  if (sSqlda->L[index] >= 0 && size_t(sSqlda->L[index]) < limit) limit = size_t(sSqlda->L[index]);
  size_t n = strnlen(v, limit);
  std::memcpy(value, v, n);
  value[n] = '\0';
  return value;
}

// Gives -1 for NULL, 0 for a whole value, and otherwise the positive indicator, which is the
// value's length before it was cut to fit the buffer.
int sql_ColumnIndicator(int index) {
  if (!sSqlda || index < 0 || index >= sSqlda->N || index >= sSqldaSize) return 0;
  int indicator = *sSqlda->I[index];
  if (indicator < 0) return -1;
  // A DATE arrives whole in its seven bytes; its text is made here.
  if (indicator == 0 || sSqlda->T[index] == SQLT_DATE) return 0;
  return indicator;
}

int sql_Close() {
  _DBGLog(">sql_Close");
  sOwnError = nullptr;
  sqlc_close();
  int status = sqlca.sqlcode != 0 ? SQL_ERR_CLOSE : 0;
  _DBGLog("<sql_Close returning %d", status);
  return status;
}
