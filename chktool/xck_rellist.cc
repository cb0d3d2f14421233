// The relational cookie list of a check, from the database.
#include "xck_rellist.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "kvwutils.h"
#include "log.h"
#include "sql_ora.h"
#include "util.h"
#include "xck_query.h"
#include "xck_reason.h"

// result stays -1 until the rows have run out with every line accepted, so each break ends in
// failure without setting it. All paths then meet at the closing of the file and the rollback
// below the loop, which runs its body once and serves only as a target for break.
int xck_getRelationalCookieList(const char* store_name, const char* /*service*/,
                                const char* list_name) {
  int result = -1;
  _DBGLog("> xck_getRelationalCookieList, [%s], file [%s]", store_name, list_name);
  FILE* list = fopen(list_name, "w");
  // Kept at once, since the calls before strerror may change errno.
  int open_errno = errno;
  std::string reading = std::string("Cannot read the cookies of filestore [") + store_name + "]";
  do {
    if (list == nullptr) {
      ERRLog("Error Opening file [%s] for writing", list_name);
      xck_Reason("Cannot write the relational list [%s]: %s", list_name, strerror(open_errno));
      break;
    }
    int status = sql_BeginTransaction(0);
    if (status != 0) {
      ERRLog("SQL error on begin transaction, status %d sqlcode %d", status, sql_Sqlcode());
      xck_ReasonDatabase(reading.c_str());
      break;
    }
    if (!xck_StoreNameQuotable(store_name)) break;
    status = sql_ExecSql(
        nullptr, nullptr,
        "SELECT cookie FROM sv_file_copy WHERE         filestorename = %s ORDER BY cookie",
        du_AddQuotes(store_name));
    if (status != 0) {
      xck_ReasonDatabase(reading.c_str());
      break;
    }
    status = sql_Open();
    if (status != 0) {
      ERRLog("SQL error on open getting cookies in filestore %d,  %d", status, sql_Sqlcode());
      xck_ReasonDatabase(reading.c_str());
      break;
    }
    bool written = true;
    while ((status = sql_Fetch()) == 0) {
      // A value that arrived cut would name another file.
      const char* value = xck_WholeColumn(0, "Cookie");
      if (value == nullptr) {
        xck_Reason("Cookie of filestore [%s] in database %s longer than %d characters",
                   store_name, sql_DatabaseName(), SQL_VALUE_MAX);
        written = false;
        break;
      }
      char cookie[256];
      KVWStrncpy(cookie, value, sizeof cookie);
      removeTrailingBlanks(cookie);
      // A blank value leaves no empty line in the list and does not fail it.
      if (cookie[0] == '\0') {
        _DBGLog("no Cookie in fetch");
        continue;
      }
      // Measured after the trailing blanks are gone: eight letters padded with blanks pass, nine
      // letters fail.
      if (strlen(cookie) > XCK_COOKIE_MAX) {
        // No store can hold such a cookie.
        ERRLog("Cookie [%s] of filestore longer than %d characters", cookie, XCK_COOKIE_MAX);
        xck_Reason("Cookie [%s] of filestore [%s] in database %s longer than %d characters",
                   cookie, store_name, sql_DatabaseName(), XCK_COOKIE_MAX);
        written = false;
        break;
      }
      if (fprintf(list, "%s\n", cookie) < 0) {
        xck_Reason("Cannot write the relational list [%s]: %s", list_name, strerror(errno));
        written = false;
        break;
      }
    }
    // A break out of the loop leaves status at 0, so written separates a rejected row or failed
    // write from a fetch that stopped for another cause than the end of the rows.
    if (written && status != SQL_NO_MORE_ROWS) xck_ReasonDatabase(reading.c_str());
    sql_Close();
    if (written && status == SQL_NO_MORE_ROWS) result = 0;
  } while (false);
  if (list != nullptr) {
    // Read before fclose, after which the stream may no longer be used. fclose writes out what is
    // still buffered, so it can fail, on a full disk for example, although every fprintf
    // succeeded.
    bool failed = ferror(list) != 0;
    failed = (fclose(list) != 0) || failed;
    if (failed && result == 0) {
      int write_errno = errno;
      ERRLog("Error writing file [%s], errno %d", list_name, write_errno);
      xck_Reason("Cannot write the relational list [%s]: %s", list_name, strerror(write_errno));
      result = -1;
    }
  }
  // The transaction only reads, so a rollback ends it with nothing lost.
  sql_Rollback();
  _DBGLog("< xck_getRelationalCookieList %d", result);
  return result;
}
