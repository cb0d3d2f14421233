#include "dp_plan.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kvwutils.h"
#include "log.h"
#include "sql_ora.h"
#include "util.h"

// Zero at program start, so its cookie is empty; an empty cookie means that no rows are gathered
// yet.
DocCopyRow dp_CurrRow;
std::int32_t dp_DocId = -1;
char dp_DocPath[513] = "";
DistParams* g_DistParams = nullptr;
// Adds up over all passes and is not reset; main turns any value but 0 into exit status 1.
int dp_FailedPasses = 0;

namespace {

// The pattern of the current pass: the top-level entry's path and "%".
char buf[513];

// Whether the pass has met its first document yet: dp_DocId starts each pass
// at -1, which a document may have as its id too.
bool dp_HaveDoc = false;


// The document query: one row per existing copy of each content file of each
// current version of each document whose path matches the pattern (%s, a
// quoted value), by document, version, cookie and file store.
const char kDocumentQuery[] =
    "SELECT doc.docid, doc.docPath,"
    "       \t\t\t      "
    "ver.Version, ver.AuthoriseDate,"
    "                               "
    "fil.cookie, att.attachtype,"
    "                               "
    "ver.formatname, att.formatname,"
    "                               "
    "fc.filestoreid"
    "     "
    "FROM"
    "     "
    "st_file fil, st_file_copy fc, st_attachment att,"
    "              "
    "st_version ver, st_docobj doc"
    "     "
    "WHERE"
    "        "
    "fil.cookie = fc.cookie "
    "\t     "
    "and att.attachid = fil.attachid "
    "\t     "
    "and ver.version = att.version"
    "              "
    "and ver.docid = att.docid"
    "              "
    "and doc.docid = ver.docid"
    "              "
    "and doc.docPath like %s"
    "              "
    "and ver.archivedate is NULL"
    "     "
    "ORDER BY doc.docid,"
    "              "
    "ver.Version,"
    "              "
    "fil.cookie,"
    "              "
    "fc.filestoreid ";

}  // namespace

// The result counts the rows of the table, not the passes that succeeded; failures show only in
// dp_FailedPasses.
int dp_ProcessTopParams() {
  _DBGLog("> dp_ProcessTopParams");
  int n = static_cast<int>(tbl_Rows(dp_TopDistParameters));
  for (int i = 0; i < n; ++i) {
    const auto* top =
        static_cast<const DistParams*>(tbl_GetEntry(dp_TopDistParameters, static_cast<unsigned>(i)));
    if (top != nullptr) dp_ProcessDocs(top);
  }
  _DBGLog("< dp_ProcessTopParams, rows = %d", n);
  return n;
}

void dp_ProcessDocs(const DistParams* top) {
  int status;

  _DBGLog("> dp_ProcessDocs");
  dp_DocId = -1;
  dp_HaveDoc = false;
  if ((status = sql_BeginTransaction(0)) != 0) {
    std::fprintf(stderr, "SQL error on begin transaction, status %d sqlcode %d\n", status,
                 sql_Sqlcode());
    dp_DatabaseReason(status);
    ++dp_FailedPasses;
  } else {
    _DBGLog("Top Level Path (%s)", top->docPath);
    std::size_t len = std::strlen(top->docPath);
    const char* quoted = nullptr;
    if (len + 1 < sizeof buf) {
      std::memcpy(buf, top->docPath, len);
      buf[len] = '%';
      buf[len + 1] = '\0';
      quoted = du_AddQuotes(buf);  // NULL when the quoted pattern does not fit
    } else {
      buf[0] = '\0';
    }
    if (quoted == nullptr) {
      // The path cannot stand in the query whole: no pass for this entry.
      std::fprintf(stderr, "Top level path too long for the document query, skipped: %s\n",
                   top->docPath);
      ++dp_FailedPasses;
    } else if ((status = sql_ExecSql(nullptr, nullptr, kDocumentQuery, quoted)) != 0) {
      std::fprintf(stderr, "SQL selecting documents, status %d sqlcode %d\n", status,
                   sql_Sqlcode());
      dp_DatabaseReason(status);
      ++dp_FailedPasses;
    } else if ((status = sql_Open()) != 0) {
      std::fprintf(stderr,
                   "SQL error on open getting document/version info, status %d sqlcode %d\n",
                   status, sql_Sqlcode());
      dp_DatabaseReason(status);
      ++dp_FailedPasses;
    } else {
      char cookie[sizeof dp_CurrRow.cookie];
      while ((status = sql_Fetch()) == 0) {
        // A cookie longer than its field is taken cut, alike on every row.
        KVWStrncpy(cookie, sql_ColumnValue(4), sizeof cookie);
        if (std::strcmp(cookie, dp_CurrRow.cookie) != 0) dp_NewCookie();
        if (!dp_HaveDoc || dp_DecimalValue(sql_ColumnValue(0)) != dp_DocId) dp_NewDocId();
        dp_EveryRow();
      }
      dp_NewCookie();
      if (status != SQL_NO_MORE_ROWS) {
        std::fprintf(stderr,
                     "SQL error on fetch getting document/version info, status %d sqlcode %d\n",
                     status, sql_Sqlcode());
        dp_DatabaseReason(status);
        ++dp_FailedPasses;
      }
    }
  }
  sql_Rollback();
  _DBGLog("< dp_ProcessDocs");
}

void dp_NewDocId() {
  _DBGLog("> dp_NewDocId");
  dp_DocId = dp_DecimalValue(sql_ColumnValue(0));
  dp_HaveDoc = true;
  KVWStrncpy(dp_DocPath, sql_ColumnValue(1), sizeof dp_DocPath);
  // Searches the table of all entries, not just the top-level ones, so a nested entry such as
  // "/a/b" takes over from "/a" for the documents below it. The result may be null, and then
  // dp_NewCookie prints nothing for this document.
  g_DistParams = dp_findDistParams(dp_DocPath, dp_DistParameters);
  _DBGLog("DocId = %d, DocPath = %s", dp_DocId, dp_DocPath);
  _DBGLog("< dp_NewDocId");
}

// The text fields are overwritten by each row, while the copyOnStore flags add up until
// dp_NewCookie clears them: rows for stores 1 and 3 leave both flags set.
void dp_EveryRow() {
  _DBGLog("> dp_EveryRow");
  KVWStrncpy(dp_CurrRow.docid, sql_ColumnValue(0), sizeof dp_CurrRow.docid);
  KVWStrncpy(dp_CurrRow.docPath, sql_ColumnValue(1), sizeof dp_CurrRow.docPath);
  KVWStrncpy(dp_CurrRow.Version, sql_ColumnValue(2), sizeof dp_CurrRow.Version);
  KVWStrncpy(dp_CurrRow.AuthoriseDate, sql_ColumnValue(3), sizeof dp_CurrRow.AuthoriseDate);
  KVWStrncpy(dp_CurrRow.cookie, sql_ColumnValue(4), sizeof dp_CurrRow.cookie);
  KVWStrncpy(dp_CurrRow.attachtype, sql_ColumnValue(5), sizeof dp_CurrRow.attachtype);
  KVWStrncpy(dp_CurrRow.verFormatname, sql_ColumnValue(6), sizeof dp_CurrRow.verFormatname);
  KVWStrncpy(dp_CurrRow.attFormatname, sql_ColumnValue(7), sizeof dp_CurrRow.attFormatname);
  KVWStrncpy(dp_CurrRow.filestoreid, sql_ColumnValue(8), sizeof dp_CurrRow.filestoreid);
  std::int32_t n = dp_DecimalValue(dp_CurrRow.filestoreid);
  _DBGLog("filestoreId = [%d]", n);
  // Keeps the index inside copyOnStore. A copy on a store outside the range leaves no mark, and
  // dp_NewCookie does not look at such stores either.
  if (n >= 1 && n <= MAX_FILESTORES) {
    dp_CurrRow.copyOnStore[n] = 1;
    _DBGLog("filestoreId = [%d], Status = [%d]", n, 1);
  }
  _DBGLog("< dp_EveryRow");
}

// A cookie is planned when both its version and its attachment count under the governing entry.
// With targets 1, 2 and 3, a copy on store 2 and a highest store id of 3, it prints lines for
// stores 1 and 3.
void dp_NewCookie() {
  _DBGLog("> dp_NewCookie");
  if (g_DistParams == nullptr) {
    _DBGLog("*** No distribution parameters ***");
  } else if (dp_CurrRow.cookie[0] != '\0') {
    const DistParams* dist = g_DistParams;
    // Without AllVersions, a version counts only when it has an authorise date.
    bool versionCounts = dist->AllVersions == 1 || dp_CurrRow.AuthoriseDate[0] != '\0';
    bool attachCounts;
    // A rendition counts when all renditions do or when its format equals the version's own.
    // Attachments of any other type depend on OtherAttach alone.
    if (std::strcmp(dp_CurrRow.attachtype, "RENDITION") == 0)
      attachCounts = dist->AllRenditions == 1 ||
                     std::strcmp(dp_CurrRow.verFormatname, dp_CurrRow.attFormatname) == 0;
    else
      attachCounts = dist->OtherAttach == 1;
    int CreateCopy = (versionCounts && attachCounts) ? 1 : 0;

    _DBGLog("g_DistParams docPath       (%s)", dist->docPath);
    _DBGLog("g_DistParams docId         (%d)", dist->docId);
    _DBGLog("g_DistParams AllVersions   (%d)", dist->AllVersions);
    _DBGLog("g_DistParams AllRenditions (%d)", dist->AllRenditions);
    _DBGLog("g_DistParams OtherAttach   (%d)", dist->OtherAttach);
    _DBGLog("CreateCopy                 (%d)", CreateCopy);
    if (CreateCopy == 1) {
      // Starts at 1 because index 0 stands for no store. Targets above the highest id in use are
      // passed over.
      for (int i = 1; i <= dp_MaxFilestoreId; ++i) {
        _DBGLog("Filestore [%d] = g_DistParams - [%d], dp_CurrRow [%d]", i, dist->fileStores[i],
                dp_CurrRow.copyOnStore[i]);
        // The query joins files with their copies, so a cookie that has no copy anywhere never
        // gets this far.
        if (dist->fileStores[i] == 1 && dp_CurrRow.copyOnStore[i] == 0) {
          _DBGLog("Create FileCopy FileStoreId=%d, Cookie='%s'", i, dp_CurrRow.cookie);
          std::printf("Create FileCopy FileStoreId=%d, Cookie='%s'\n", i, dp_CurrRow.cookie);
        }
      }
    }
  }
  // Done on every path, also when no entry governs the document. Otherwise the store flags of this
  // cookie would hide missing copies of the next one.
  std::memset(&dp_CurrRow, 0, sizeof dp_CurrRow);
  _DBGLog("< dp_NewCookie");
}
