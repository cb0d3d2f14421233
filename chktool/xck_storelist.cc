// The file store cookie list of a check: the store host's cookie list
// fetched through the checking host's file server, then sorted.
#include "xck_storelist.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fs.h"
#include "fsclient.h"
#include "kvwutils.h"
#include "log.h"
#include "sql_ora.h"
#include "util.h"
#include "xck_proc.h"
#include "xck_query.h"
#include "xck_reason.h"

namespace {

// Removes the intermediate file, which the checking host's file server wrote:
// when this process may not (a sticky temporary directory and another user),
// that file server is asked to. A removal that fails all the same is traced.
void RemoveIntermediate(const char* service, const char* own_host, const char* path) {
  if (unlink(path) == 0 || errno == ENOENT) return;
  int unlink_errno = errno;
  int status = fs_delete(service, own_host, FS_OBJ_PATH, path);
  if (status != 0) {
    _DBGLog("intermediate file [%s] not removed, errno %d, fs_delete status %d", path,
            unlink_errno, status);
  }
}

}  // namespace

int xck_getFileStoreCookieList(const char* store_name, const char* service,
                               const char* list_name) {
  static char tmpFileName[1024];
  int result = -1;
  _DBGLog("> xck_getFileStoreCookieList");
  do {
    int n = snprintf(tmpFileName, sizeof tmpFileName, "%s.tmp", list_name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmpFileName) {
      ERRLog("file store list name too long [%s]", list_name);
      xck_Reason("File store list name too long [%s]", list_name);
      tmpFileName[0] = '\0';
      break;
    }
    char own_host[256];
    if (gethostname(own_host, sizeof own_host) != 0) {
      int name_errno = errno;
      ERRLog("cannot get own hostname, errno %d", name_errno);
      xck_Reason("Cannot get the name of this host: %s", strerror(name_errno));
      break;
    }
    own_host[sizeof own_host - 1] = '\0';

    std::string reading = std::string("Cannot read the host of filestore [") + store_name + "]";
    int status = sql_BeginTransaction(0);
    if (status != 0) {
      ERRLog("SQL error on begin transaction, status %d sqlcode %d", status, sql_Sqlcode());
      xck_ReasonDatabase(reading.c_str());
      break;
    }
    if (!xck_StoreNameQuotable(store_name)) break;
    status = sql_ExecSql(nullptr, nullptr,
                         "SELECT hostname FROM st_filestore WHERE filestorename=%s",
                         du_AddQuotes(store_name));
    if (status != 0) {
      xck_ReasonDatabase(reading.c_str());
      break;
    }
    status = sql_Open();
    if (status != 0) {
      ERRLog("SQL error on open getting host name %d,  %d", status, sql_Sqlcode());
      xck_ReasonDatabase(reading.c_str());
      break;
    }
    status = sql_Fetch();
    if (status != 0) {
      ERRLog("SQL error on fetch getting host name %d,  %d", status, sql_Sqlcode());
      if (status != SQL_NO_MORE_ROWS) {
        xck_ReasonDatabase(reading.c_str());
      } else if (store_name[0] == '-') {
        // Most likely an option mistyped: say which ones there are.
        xck_Reason("No host for filestore [%s] in database %s: no filestore of that name (the "
                   "options are -v and -FIX, in this order)", store_name, sql_DatabaseName());
      } else {
        xck_Reason("No host for filestore [%s] in database %s: no filestore of that name",
                   store_name, sql_DatabaseName());
      }
      break;
    }
    std::string what = std::string("Host name of filestore ") + store_name;
    const char* host = xck_WholeColumn(0, what.c_str());
    if (host == nullptr) {
      xck_Reason("Host name of filestore [%s] in database %s is longer than %d characters",
                 store_name, sql_DatabaseName(), SQL_VALUE_MAX);
      break;
    }
    if (host[0] == '\0') {
      // An empty host name: no file server to ask.
      ERRLog("Filestore %s has no host name", store_name);
      xck_Reason("Filestore [%s] has no host in database %s", store_name, sql_DatabaseName());
      break;
    }
    char store_host[256];
    KVWStrncpy(store_host, host, sizeof store_host);
    sql_Close();
    sql_Rollback();

    _DBGLog("calling fs_copy(%s,%s,%d,%s,%s,%d,%s)", service, store_host, FS_OBJ_COOKIE_LIST, "",
            own_host, FS_OBJ_PATH, tmpFileName);
    status = fs_copy(service, store_host, FS_OBJ_COOKIE_LIST, "", own_host, FS_OBJ_PATH,
                     tmpFileName, nullptr);
    if (status != 0) {
      _DBGLog("fs_copy failed with return code %d", status);
      xck_Reason("Cannot get the cookie list of host [%s] through the file server of [%s]: %s "
                 "(status %d)", store_host, own_host, fs_error_str(status), status);
      break;
    }

    // -u: a cookie whose file lies under two roots is listed once per root;
    // one line must stand for it, or its recorded file would look unrecorded.
    char sort_word[] = "sort";
    char unique_flag[] = "-u";
    char* argv[] = {sort_word, unique_flag, tmpFileName, nullptr};
    Xck_ExitInfo sort = xck_RunToFile(argv, list_name);
    int sort_errno = errno;
    if (!sort.started || !sort.exited || sort.code != 0) {
      // A sort that did not run, or ended by a signal, left no complete list:
      // that fails the step as a non-zero exit does.
      int code = !sort.started ? -1 : (sort.exited ? sort.code : 128 + sort.code);
      char command[2200];
      xck_CommandText(argv, command, sizeof command);
      _DBGLog("system command [%s > %s] failed with return code %d", command, list_name, code);
      if (!sort.started) {
        xck_Reason("Cannot run [%s > %s]: %s", command, list_name, strerror(sort_errno));
      } else if (sort.exited) {
        xck_Reason("[%s > %s] failed, exit status %d", command, list_name, sort.code);
      } else {
        xck_Reason("[%s > %s] ended by signal %d", command, list_name, sort.code);
      }
      break;
    }
    RemoveIntermediate(service, own_host, tmpFileName);
    result = 0;
  } while (false);
  _DBGLog("< xck_getFileStoreCookieList, %d", result);
  return result;
}
