// Comparison of the two cookie lists through diff, and the report lines.
#include "xck_compare.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "kvwutils.h"
#include "log.h"
#include "sql_ora.h"
#include "xck_fix.h"
#include "xck_proc.h"
#include "xck_query.h"
#include "xck_reason.h"
#include "xck_run.h"

// Starts diff, then hands each piece that begins with "<" or ">" to the matching report function
// while diff is still running, and ends the reader once its output is used up. result begins as -1
// and becomes 0 on one path only, after a full read and an acceptable exit status.
int xck_PerformCompare(const char* relational_list, const char* filestore_list,
                       char corrective, const char* safe_dir, const char* store_name,
                       const char* service) {
  int result = -1;
  _DBGLog("> xck_PerformCompare");
  _DBGLog("Relational [%s], Filestore [%s]", relational_list, filestore_list);

  char diff_word[] = "diff";
  char* argv[] = {diff_word, const_cast<char*>(relational_list),
                  const_cast<char*>(filestore_list), nullptr};
  char command[2200];
  xck_CommandText(argv, command, sizeof command);

  Xck_Reader diff;
  if (xck_StartReader(argv, &diff) != 0) {
    // errno is copied first because the logging call below may change it before strerror needs it.
    int start_errno = errno;
    ERRLog("Unable to popen %s", command);
    xck_Reason("Cannot run [%s]: %s", command, strerror(start_errno));
  } else {
    char piece[XCK_PIECE_SIZE];
    while (fgets(piece, sizeof piece, diff.out) != nullptr) {
      // Drops diff's own lines, such as the position "3d2" and the separator "---".
      if (piece[0] != '<' && piece[0] != '>') continue;
      size_t len = strlen(piece);
      if (len > 0 && piece[len - 1] == '\n') piece[len - 1] = '\0';
      // For "< AB12" the pointer starts at the blank after the marker and the loop moves it on to
      // "AB12".
      const char* cookie = piece + 1;
      while (*cookie == ' ') ++cookie;
      if (piece[0] == '<') {
        xck_RelationalNotInFileStore(store_name, service, cookie, corrective);
      } else {
        // The return value is not used, so a failed move shows in the printed report but leaves
        // result to diff's outcome alone.
        xck_FileStoreNotInRelational(store_name, service, cookie, safe_dir, corrective);
      }
    }
    // The stream's error flag and errno have to be taken before xck_EndReader, which closes the
    // stream and waits for the child.
    bool read_failed = ferror(diff.out) != 0;
    int read_errno = errno;
    Xck_ExitInfo ended = xck_EndReader(&diff);
    // A read failure is tested before the exit status: closing the pipe early can itself end diff
    // by a signal, which would then be reported in place of the real cause.
    if (read_failed) {
      ERRLog("Failed to read from diff command, errno %d", read_errno);
      xck_Reason("Cannot read the output of [%s]: %s", command, strerror(read_errno));
    } else if (!ended.exited || ended.code > 1) {
      // Exit status 2 means diff could not compare the files: its output is
      // no report of the differences.
      ERRLog("diff command [%s] failed, %s %d", command,
             ended.exited ? "exit status" : "signal", ended.code);
      if (ended.exited) {
        xck_Reason("[%s] could not compare the lists, exit status %d", command, ended.code);
      } else {
        xck_Reason("[%s] ended by signal %d", command, ended.code);
      }
    } else {
      // Exit status 0 (lists alike) and 1 (differences found) both arrive here.
      result = 0;
    }
  }
  _DBGLog("< xck_PerformCompare %d", result);
  return result;
}

// Prints one report line in two parts, the cookie first and then a hint chosen by the main copy
// lookup. That lookup runs in report mode too, and since it also returns -1 when its query fails,
// such a cookie is shown as a cache copy.
int xck_RelationalNotInFileStore(const char* store_name, const char* service,
                                 const char* cookie, char corrective) {
  _DBGLog("> xck_RelationalNotInFileStore");
  printf("Cookie [%s] in Database is NOT in Filestore", cookie);
  bool main_copy = xck_CheckMainCopy(store_name, service, cookie) == 0;
  printf(main_copy ? "  - Main copy,run in FIX mode\n" : "  - Cache copy,run in FIX mode\n");
  // The && keeps recovery from being tried in report mode. A successful recovery prints nothing
  // further here; the two messages below are for failure, and main_copy picks between them.
  if (corrective && xck_RecoverFileStoreCookie(store_name, service, cookie) != 0) {
    if (main_copy) {
      printf("## Unable to recover from cache copies, delete & resubmit\n");
    } else {
      printf("** Unable to recover, Manually correct and resubmit\n");
      if (DebugRun) printf("                            R NOT IN FS\n");
    }
  }
  _DBGLog("< xck_RelationalNotInFileStore");
  return 0;
}

int xck_FileStoreNotInRelational(const char* store_name, const char* service,
                                 const char* cookie, const char* safe_dir, char corrective) {
  int result = -1;
  _DBGLog("> xck_FileStoreNotInRelational");
  printf("Cookie [%s] in Filestore is NOT in Database", cookie);
  printf("  - Run in FIX mode\n");
  if (DebugRun) printf("FS [%s]\n", cookie);
  // In report mode the printed lines are the whole job, so safe_dir is not touched and the result
  // is 0.
  if (!corrective) {
    result = 0;
  } else if (xck_MoveFile(store_name, service, safe_dir, cookie) != 0) {
    printf("**** Failed to Move Cookie %s to %s ****\n", cookie, safe_dir);
  } else {
    printf("Cookie [%s] moved from filestore to [%s]\n", cookie, safe_dir);
    result = 0;
  }
  _DBGLog("< xck_FileStoreNotInRelational, %d", result);
  return result;
}

int xck_CheckMainCopy(const char* store_name, const char* /*service*/, const char* cookie) {
  int result = -1;
  _DBGLog("> xck_IsMainCopy");
  // The loop body runs once; it lets every break reach the closing trace line with result still
  // -1.
  do {
    // Both values are checked before either is quoted. When the store name is refused, the cookie
    // is not examined.
    if (!xck_Quotable("Filestore name", store_name) || !xck_Quotable("Cookie", cookie)) break;
    // One value after the other, so that their trace lines come in this order.
    const char* quoted_store = du_AddQuotes(store_name);
    const char* quoted_cookie = du_AddQuotes(cookie);
    if (xck_QueryOpen("SELECT MainCopy FROM sv_file_copy WHERE FileStoreName = %s "
                      "AND Cookie = %s",
                      quoted_store, quoted_cookie) != 0) {
      // The cursor did not open, so there is nothing to close here, unlike the exit after a failed
      // fetch.
      break;
    }
    int status = sql_Fetch();
    // Finding no row also gives a non-zero status, so a cookie without a record for this store
    // ends as -1.
    if (status != 0) {
      ERRLog("SQL fetch err %d sqlcode %d", status, sql_Sqlcode());
      sql_Close();
      break;
    }
    const char* value = sql_ColumnValue(0);
    _DBGLog("MainCopy %s", value);
    // Only the first character counts: "Y" and "Yes" give 0, while "y", "N" and an empty value
    // leave -1. The value is examined before the cursor is closed.
    if (value[0] == 'Y') result = 0;
    sql_Close();
  } while (false);
  _DBGLog("< xck_IsMainCopy, %d", result);
  return result;
}
