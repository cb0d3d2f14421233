// Corrective actions: restoring a lost file from another store, and moving
// an unrecorded file into the safe directory.
#include "xck_fix.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "fs.h"
#include "fsclient.h"
#include "kvwutils.h"
#include "log.h"
#include "sql_ora.h"
#include "util.h"
#include "xck_query.h"

namespace {

// Reads the host of store_name into host. close_on_fetch_failure: whether a
// fetch that finds no row still closes the cursor. Returns 0, or -1 after an
// error log line.
int StoreHost(const char* store_name, bool close_on_fetch_failure, char (&host)[XCK_HOST_MAX + 1]) {
  // The check comes before du_AddQuotes because the quoted form has a size limit that counts each
  // quote in the text as well as its length.
  if (!xck_Quotable("Filestore name", store_name)) return -1;
  if (xck_QueryOpen("SELECT hostname FROM st_filestore WHERE FilestoreName = %s",
                    du_AddQuotes(store_name)) != 0) {
    return -1;
  }
  int status = sql_Fetch();
  // A store name without a row ends up here too, since the end of the rows is a non-zero status.
  // An unknown store is therefore an error, not an empty host.
  if (status != 0) {
    ERRLog("SQL fetch err %d sqlcode %d", status, sql_Sqlcode());
    if (close_on_fetch_failure) sql_Close();
    return -1;
  }
  std::string what = std::string("Host name of filestore ") + store_name;
  const char* value = xck_WholeColumn(0, what.c_str());
  if (value == nullptr) {
    sql_Close();
    return -1;
  }
  // The buffer has XCK_HOST_MAX + 1 bytes, so a name of 63 characters still fits with its
  // terminator, while one of 64 is refused rather than cut, as a cut name would mean another host.
  if (strlen(value) > XCK_HOST_MAX) {
    ERRLog("Host name of filestore %s longer than %d characters", store_name, XCK_HOST_MAX);
    sql_Close();
    return -1;
  }
  // Copied out before the cursor is closed, so that host does not depend on what the SQL layer
  // keeps afterwards.
  memcpy(host, value, strlen(value) + 1);
  sql_Close();
  return 0;
}

}  // namespace

// The result stays -1 until an fs_copy has returned 0. Each early break leaves the one-pass block,
// so every path writes the closing trace line.
int xck_RecoverFileStoreCookie(const char* store_name, const char* service, const char* cookie) {
  int result = -1;
  _DBGLog("> xck_RecoverFileStoreCookie, %s, %s", store_name, cookie);
  char store_host[XCK_HOST_MAX + 1];
  do {
    if (StoreHost(store_name, true, store_host) != 0) break;
    if (!xck_Quotable("Cookie", cookie)) break;
    // One value after the other, so that their trace lines come in this order.
    const char* quoted_store = du_AddQuotes(store_name);
    const char* quoted_cookie = du_AddQuotes(cookie);
    // The condition on the store name keeps the checked store itself out of the sources, since it
    // is the one that lacks the file. One row comes back per other store with a recorded copy.
    if (xck_QueryOpen("SELECT fst.hostname, fst.filestorename "
                      "FROM st_filestore fst, st_file_copy fc "
                      "WHERE fst.filestoreid = fc.filestoreid "
                      "AND fst.filestorename <> %s AND fc.cookie = %s",
                      quoted_store, quoted_cookie) != 0) {
      break;
    }
    int status;
    // The status outlives the loop: it is 0 after a break on success and non-zero when the
    // fetching ended. With three rows, where the first lacks the file, the second fails to copy
    // and the third succeeds, one failure is reported and the loop stops with result 0.
    while ((status = sql_Fetch()) == 0) {
      // A copy source whose names arrived cut is passed over: they would
      // name another host or store.
      const char* value = xck_WholeColumn(0, "Host name of a copy source");
      if (value == nullptr) continue;
      std::string source_host = value;
      value = xck_WholeColumn(1, "Name of a copy source filestore");
      if (value == nullptr) continue;
      std::string source_store = value;
      // The database only says that a copy should be there, so the source host is asked first. Any
      // non-zero answer moves on to the next row without counting as a failed copy.
      if (fs_exists(service, source_host.c_str(), FS_OBJ_COOKIE, cookie) != 0) continue;
      _DBGLog("Cookie found in filestore %s\n", source_store.c_str());
      int copied = fs_copy(service, source_host.c_str(), FS_OBJ_COOKIE, cookie, store_host,
                           FS_OBJ_COOKIE, cookie, nullptr);
      if (copied == 0) {
        printf("Cookie [%s] restored to Filestore [%s] on host [%s]\n", cookie, store_name,
               store_host);
        result = 0;
        break;
      }
      ERRLog("Copy of cookie [%s] from %s to %s failed with error %d\n", cookie,
             source_host.c_str(), store_host, copied);
      printf("Copy of cookie [%s] from %s on %s to %s on %s failed with error %d\n", cookie,
             source_store.c_str(), source_host.c_str(), store_name, store_host, copied);
    }
    // Success must leave here, or the message below would contradict the one already printed.
    if (result == 0) break;
    // Running out of rows is the normal end of the search; any other status means that further
    // sources may have gone untried.
    if (status != SQL_NO_MORE_ROWS) {
      ERRLog("SQL fetch err %d sqlcode %d", status, sql_Sqlcode());
      printf("SQL Error %d sqlcode %d", status, sql_Sqlcode());
    }
    printf("Cookie [%s] was not restored to FileStore\n", cookie);
  } while (false);
  _DBGLog("<xck_RecoverFileStoreCookie, %d", result);
  return result;
}

int xck_MoveFile(const char* store_name, const char* service, const char* safe_dir,
                 const char* cookie) {
  int result = -1;
  _DBGLog("> xck_MoveFile, %s, %s, %s", store_name, safe_dir, cookie);
  char store_host[XCK_HOST_MAX + 1];
  do {
    if (StoreHost(store_name, false, store_host) != 0) break;
    std::string target = std::string(safe_dir) + "/" + cookie;
    // The size leaves out the terminator. With a cookie of 8 characters, a safe directory of 502
    // gives 502 + 1 + 8 = 511 and passes; one of 503 is refused before the file is touched.
    if (target.size() > XCK_TARGET_MAX) {
      ERRLog("move target for cookie \"%s\" longer than %d characters", cookie, XCK_TARGET_MAX);
      break;
    }
    // The whole text, blanks and all: the file lies where the report says.
    int status = fs_move(service, store_host, FS_OBJ_COOKIE, cookie, store_host, FS_OBJ_PATH,
                         target.c_str());
    if (status != 0) {
      ERRLog("failed to copy cookie \"%s\" to file \"%s\", status %d", cookie, target.c_str(),
             status);
      break;
    }
    _DBGLog("Cookie %s, on HostName %s, move to file %s", cookie, store_host, target.c_str());
    result = 0;
  } while (false);
  _DBGLog("< xck_MoveFile, %d", result);
  return result;
}
