// The relational cookie list of a check, from the database.
#include "xck_rellist.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "kvwutils.h"
#include "log.h"
#include "sql_ora.h"
#include "util.h"
#include "xck_query.h"

// Writes the cookies recorded for one store to a file, one per line, inside a transaction that is
// rolled back at the end. Rows are fetched, trimmed, checked and written one at a time. One
// unusable row fails the whole list, because a list with a gap would make the comparison report
// false differences. A store without rows gives an empty file and success.
int xck_getRelationalCookieList(const char* store_name, const char* /*service*/,
                                const char* list_name) {
  int result = -1;
  _DBGLog("> xck_getRelationalCookieList, [%s], file [%s]", store_name, list_name);
  FILE* list = fopen(list_name, "w");
  do {
    if (list == nullptr) {
      ERRLog("Error Opening file [%s] for writing", list_name);
      break;
    }
    int status = sql_BeginTransaction(0);
    if (status != 0) {
      ERRLog("SQL error on begin transaction, status %d sqlcode %d", status, sql_Sqlcode());
      break;
    }
    if (!xck_Quotable("Filestore name", store_name)) break;
    status = sql_ExecSql(
        nullptr, nullptr,
        "SELECT cookie FROM sv_file_copy WHERE         filestorename = %s ORDER BY cookie",
        du_AddQuotes(store_name));
    if (status != 0) break;
    status = sql_Open();
    if (status != 0) {
      ERRLog("SQL error on open getting cookies in filestore %d,  %d", status, sql_Sqlcode());
      break;
    }
    bool written = true;
    while ((status = sql_Fetch()) == 0) {
      // A value that arrived cut would name another file.
      const char* value = xck_WholeColumn(0, "Cookie");
      if (value == nullptr) {
        written = false;
        break;
      }
      char cookie[256];
      KVWStrncpy(cookie, value, sizeof cookie);
      // Trimmed before both tests below, so a padded "ABCD    " counts as 4 characters and an
      // all-blank value as empty.
      removeTrailingBlanks(cookie);
      if (cookie[0] == '\0') {
        _DBGLog("no Cookie in fetch");
        continue;
      }
      if (strlen(cookie) > XCK_COOKIE_MAX) {
        // No store can hold such a cookie.
        ERRLog("Cookie [%s] of filestore longer than %d characters", cookie, XCK_COOKIE_MAX);
        written = false;
        break;
      }
      if (fprintf(list, "%s\n", cookie) < 0) {
        written = false;
        break;
      }
    }
    sql_Close();
    // Both conditions must hold: a fetch error ends the loop with written still true, and only the
    // status tells it from the normal end.
    if (written && status == SQL_NO_MORE_ROWS) result = 0;
  } while (false);
  if (list != nullptr) {
    bool failed = ferror(list) != 0;
    // Buffered lines may reach the disk only in fclose, so a full disk can show up this late.
    // ferror is read first, as the stream is gone afterwards.
    failed = (fclose(list) != 0) || failed;
    if (failed && result == 0) {
      ERRLog("Error writing file [%s], errno %d", list_name, errno);
      result = -1;
    }
  }
  sql_Rollback();
  _DBGLog("< xck_getRelationalCookieList %d", result);
  return result;
}
