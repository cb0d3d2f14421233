// Query helpers of the consistency check tool: quotable values, the
// single-difference query, whole column values.
#include "xck_query.h"

#include <stdarg.h>
#include <string.h>

#include "kvwutils.h"
#include "log.h"
#include "sql_ora.h"
#include "xck_reason.h"

// Each quote counts twice, once in strlen and once in quotes. With the limit of 252, 250 letters
// and one quote make 251 + 1 and pass, while 251 letters and one quote make 253 and are refused.
bool xck_Quotable(const char* what, const char* text) {
  size_t quotes = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\'') ++quotes;
  }
  if (strlen(text) + quotes <= static_cast<size_t>(DU_QUOTE_TEXT_MAX)) return true;
  ERRLog("%s too long for a query, %zu characters", what, strlen(text));
  return false;
}

bool xck_StoreNameQuotable(const char* store_name) {
  if (xck_Quotable("Filestore name", store_name)) return true;
  xck_Reason("Filestore name too long for a query, %zu characters", strlen(store_name));
  return false;
}

int xck_QueryOpen(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int status = sql_vExecSql(nullptr, nullptr, format, args);
  va_end(args);
  if (status != 0) {
    ERRLog("SQL exec err %d sqlcode %d", status, sql_Sqlcode());
    // A statement that failed here is not opened, so one call logs at most one of the two errors.
    return status;
  }
  status = sql_Open();
  if (status != 0) ERRLog("SQL open err %d sqlcode %d", status, sql_Sqlcode());
  return status;
}

const char* xck_WholeColumn(int index, const char* what) {
  const char* value = sql_ColumnValue(index);
  int full = sql_ColumnIndicator(index);
  // A positive indicator is the value's full length before cutting: ten characters in a column of
  // eight give 10 and are refused. A NULL passes as an empty string.
  if (full <= 0) return value;
  ERRLog("%s [%s] cut from %d characters", what, value, full);
  return nullptr;
}
