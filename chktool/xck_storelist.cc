// The file store cookie list of a check: the store host's cookie list
// fetched through the checking host's file server, then sorted.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "fs.h"
#include "fsclient.h"
#include "kvwutils.h"
#include "log.h"
#include "sql_ora.h"
#include "util.h"
#include "xck_lists.h"
#include "xck_proc.h"

int xck_getFileStoreCookieList(const char* store_name, const char* service,
                               const char* list_name) {
  static char tmpFileName[1024];
  int result = -1;
  _DBGLog("> xck_getFileStoreCookieList");
  do {
    int n = snprintf(tmpFileName, sizeof tmpFileName, "%s.tmp", list_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmpFileName) {
      ERRLog("file store list name too long [%s]", list_name);
      tmpFileName[0] = '\0';
      break;
    }
    char own_host[256];
    if (gethostname(own_host, sizeof own_host) != 0) {
      ERRLog("cannot get own hostname, errno %d", errno);
      break;
    }
    own_host[sizeof own_host - 1] = '\0';

    int status = sql_BeginTransaction(0);
    if (status != 0) {
      ERRLog("SQL error on begin transaction, status %d sqlcode %d", status, sql_Sqlcode());
      break;
    }
    if (!xck_Quotable("Filestore name", store_name)) break;
    status = sql_ExecSql(nullptr, nullptr,
                         "SELECT hostname FROM st_filestore WHERE filestorename=%s",
                         du_AddQuotes(store_name));
    if (status != 0) break;
    status = sql_Open();
    if (status != 0) {
      ERRLog("SQL error on open getting host name %d,  %d", status, sql_Sqlcode());
      break;
    }
    status = sql_Fetch();
    if (status != 0) {
      ERRLog("SQL error on fetch getting host name %d,  %d", status, sql_Sqlcode());
      break;
    }
    char store_host[256];
    KVWStrncpy(store_host, sql_ColumnValue(0), sizeof store_host);
    sql_Close();
    sql_Rollback();

    _DBGLog("calling fs_copy(%s,%s,%d,%s,%s,%d,%s)", service, store_host, FS_OBJ_COOKIE_LIST, "",
            own_host, FS_OBJ_PATH, tmpFileName);
    status = fs_copy(service, store_host, FS_OBJ_COOKIE_LIST, "", own_host, FS_OBJ_PATH,
                     tmpFileName, nullptr);
    if (status != 0) {
      _DBGLog("fs_copy failed with return code %d", status);
      break;
    }

    char sort_word[] = "sort";
    char* argv[] = {sort_word, tmpFileName, nullptr};
    Xck_ExitInfo sort = xck_RunToFile(argv, list_name);
    if (!sort.started || !sort.exited || sort.code != 0) {
      // A sort that did not run, or ended by a signal, left no complete list:
      // that fails the step as a non-zero exit does.
      int code = !sort.started ? -1 : (sort.exited ? sort.code : 128 + sort.code);
      _DBGLog("system command [sort %s > %s] failed with return code %d", tmpFileName, list_name,
              code);
      break;
    }
    unlink(tmpFileName);
    result = 0;
  } while (false);
  _DBGLog("< xck_getFileStoreCookieList, %d", result);
  return result;
}
