#include "dp_entries.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ini.h"
#include "log.h"
#include "sql_ora.h"
#include "util.h"

// A null pointer means the table does not exist; dp_DeInit relies on this.
Row_table* dp_DistParameters = nullptr;
Row_table* dp_TopDistParameters = nullptr;
// While this is 0, the store loop in dp_NewCookie has no turns, so no plan line is printed.
std::int32_t dp_MaxFilestoreId = 0;
char gPathSeparatorChr = '\0';
char dp_CurrDate[15] = "";

namespace {

// The entry under construction while the entries are loaded.
DistParams params;

// The entries query: one row per entry document and target file store, in
// ascending docPath order.
const char kEntriesQuery[] =
    "SELECT doc.docPath,doc.DocId,dist.AllVersions, dist.AllRenditions, "
    "\t       "
    "dist.OtherAttach , dfs.FileStoreId"
    "         "
    "FROM"
    "   "
    "sv_DistParams dist, ST_Docobj doc, st_distfilestore dfs"
    "         "
    "WHERE"
    "  "
    "Doc.DocId = dfs.DocId and doc.DocId = dist.DocId"
    "         "
    "ORDER"
    "  "
    "by doc.docPath";

// Starts a new record in params from the current row.
void StartEntry(std::int32_t id) {
  // Clearing the whole record keeps the previous document's fileStores flags from passing to this
  // one.
  std::memset(&params, 0, sizeof params);
  KVWStrncpy(params.docPath, sql_ColumnValue(0), sizeof params.docPath);
  params.docId = id;
  // The three flags are 1 for exactly "Y"; any other text, a lower-case "y" included, gives 0.
  params.AllVersions = std::strcmp(sql_ColumnValue(2), "Y") == 0 ? 1 : 0;
  params.AllRenditions = std::strcmp(sql_ColumnValue(3), "Y") == 0 ? 1 : 0;
  params.OtherAttach = std::strcmp(sql_ColumnValue(4), "Y") == 0 ? 1 : 0;
}

}  // namespace

// Clamping before the cast keeps an oversized number from wrapping: where long has 64 bits,
// "3000000000" becomes 2147483647, not a negative id. "12ab" gives 12 and "ab" gives 0.
std::int32_t dp_DecimalValue(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

int dp_Init() {
  int result = -1;
  char value[80];

  _DBGLog("> dp_Init");
  ini_SetEnvVarName("KVWSERVER");
  kvw_NewTransDate();
  KVWStrncpy(dp_CurrDate, kvw_GetTransDate(), sizeof dp_CurrDate);
  _DBGLog("Time is %s", dp_CurrDate);

  int status = tbl_Create(&dp_DistParameters, 10, sizeof(DistParams), nullptr, nullptr);
  if (status == 0)
    status = tbl_Create(&dp_TopDistParameters, 10, sizeof(DistParams), nullptr, nullptr);
  if (status != 0) {
    // Both later steps need both tables.
    std::fprintf(stderr, "Could not create the distribution tables, status = %d\n", status);
    result = status;
  } else if (ini_KVWGetStr("RDBMS", "DatabaseId", value) != 0) {
    std::fprintf(stderr, "Could not get RDBMS Identification\n%s\n", ini_ErrorText());
  } else if ((status = sql_Init(value)) != 0) {
    std::fprintf(stderr, "sql_Init failed, status = %d, sqlcode = %d\n", status, sql_Sqlcode());
    std::fprintf(stderr, "Cannot connect to database %s: %s\n", sql_DatabaseName(),
                 sql_ErrorText());
    result = status;
  } else if (ini_KVWGetStr("KVWServer", "PathSeparator", value) != 0) {
    std::fprintf(stderr, "Could not get Path Separator\n%s\n", ini_ErrorText());
  } else {
    gPathSeparatorChr = value[0];
    result = 0;
  }
  // The connect string holds the account's password: keep it no longer.
  std::memset(value, 0, sizeof value);

  _DBGLog("< dp_Init");
  return result;
}

void dp_DatabaseReason(int status) {
  const char* reason = status == SQL_NO_MORE_ROWS ? "no row" : sql_ErrorText();
  std::fprintf(stderr, "Database %s: %s\n", sql_DatabaseName(), reason);
}

int dp_CountFileStores() {
  int result = -1;
  int status;

  _DBGLog("> dp_CountFileStores");
  if ((status = sql_BeginTransaction(0)) != 0) {
    std::fprintf(stderr, "SQL error on begin transaction, status %d sqlcode %d\n", status,
                 sql_Sqlcode());
    dp_DatabaseReason(status);
  } else if ((status = sql_ExecSql(nullptr, nullptr, "SELECT MAX(FilestoreId) FROM st_filestore")) !=
             0) {
    std::fprintf(stderr, "SQL error on filestore select, status %d sqlcode %d\n", status,
                 sql_Sqlcode());
    dp_DatabaseReason(status);
  } else if ((status = sql_Open()) != 0) {
    std::fprintf(stderr, "SQL error on open getting Max filestore id, status %d sqlcode %d\n",
                 status, sql_Sqlcode());
    dp_DatabaseReason(status);
  } else if ((status = sql_Fetch()) != 0) {
    std::fprintf(stderr, "SQL error on fetch, status %d sqlcode %d\n", status, sql_Sqlcode());
    dp_DatabaseReason(status);
  } else {
    dp_MaxFilestoreId = dp_DecimalValue(sql_ColumnValue(0));
    if (dp_MaxFilestoreId > MAX_FILESTORES) {
      _DBGLog("Number of Filestores %d, exceeded MAX_FILESTORES %d", dp_MaxFilestoreId,
              MAX_FILESTORES);
      dp_MaxFilestoreId = MAX_FILESTORES;
    }
    _DBGLog("Max FileStore ID in use [%d]", dp_MaxFilestoreId);
    result = 0;
  }
  sql_Rollback();
  _DBGLog("< dp_CountFileStores %d", result);
  return result;
}

int dp_LoadDistributionParameters() {
  int result = -1;
  int status;

  _DBGLog("> dp_LoadDistributionParameters");
  if ((status = sql_BeginTransaction(0)) != 0) {
    std::fprintf(stderr, "SQL error on begin transaction, status %d sqlcode %d\n", status,
                 sql_Sqlcode());
    dp_DatabaseReason(status);
  } else if ((status = sql_ExecSql(nullptr, nullptr, "%s", kEntriesQuery)) != 0) {
    std::fprintf(stderr, "SQL error selecting dist params, error %d sqlcode %d\n", status,
                 sql_Sqlcode());
    dp_DatabaseReason(status);
  } else if ((status = sql_Open()) != 0) {
    std::fprintf(stderr, "SQL error on open getting DistParameters info, status %d sqlcode %d\n",
                 status, sql_Sqlcode());
    dp_DatabaseReason(status);
  } else {
    // Any id, -1 included, can be a document's: whether there is an active
    // document is kept apart from its id.
    std::int32_t activeDoc = -1;
    bool haveActive = false;
    bool failed = false;
    _DBGLog("starting loop to fetch data");
    while ((status = sql_Fetch()) == 0) {
      std::int32_t id = dp_DecimalValue(sql_ColumnValue(1));
      _DBGLog("LOADLOOP DocId %d, ActiveDoc %d", id, activeDoc);
      if (!haveActive || id != activeDoc) {
        _DBGLog("New DocId found");
        if (haveActive && dp_LoadAddEntry(&params) != 0) {
          std::fprintf(stderr, "error on dp_LoadAddEntry\n");
          failed = true;
          break;
        }
        StartEntry(id);
        activeDoc = id;
        haveActive = true;
      }
      const char* storeText = sql_ColumnValue(5);
      std::int32_t n = dp_DecimalValue(storeText);
      if (n >= 1 && n <= MAX_FILESTORES) params.fileStores[n] = 1;
      _DBGLog("FileStoreId %s", storeText);
    }
    if (!failed) {
      if (haveActive && dp_LoadAddEntry(&params) != 0) {
        // dp_LoadAddEntry has written its own line.
      } else {
        _DBGLog("ended loop to fetch data");
        if (status != SQL_NO_MORE_ROWS) {
          std::fprintf(stderr,
                       "SQL error on fetch getting DistParameters info, status %d sqlcode %d\n",
                       status, sql_Sqlcode());
          dp_DatabaseReason(status);
        } else {
          result = 0;
        }
      }
    }
  }
  sql_Rollback();
  _DBGLog("< dp_LoadDistParameters %d", result);
  return result;
}

int dp_LoadAddEntry(const DistParams* entry) {
  int result = 0;

  _DBGLog(">dp_loadAddEntry");
  _DBGLog("Adding Entry %s", entry->docPath);
  if (tbl_SetEntry(dp_DistParameters, -1, entry) != 0) {
    std::fprintf(stderr, "Error creating table\n");
    result = -1;
  } else {
    _DBGLog("Setting top level entry ");
    // In path order a covering entry comes before those it covers, so searching the rows added so
    // far is enough. With "/a", "/a/b" and "/c" arriving in turn, "/a" and "/c" become top-level
    // and "/a/b" does not.
    if (dp_findDistParams(entry->docPath, dp_TopDistParameters) == nullptr) {
      _DBGLog("Adding TOPLEVEL Entry %s", entry->docPath);
      if (tbl_SetEntry(dp_TopDistParameters, -1, entry) != 0) {
        std::fprintf(stderr, "Error setting table entry\n");
        result = -1;
      }
    }
  }
  _DBGLog("<dp_loadAddEntry %d", result);
  return result;
}

// A path sorts before its own extensions, so the last covering row is also the longest. For
// "/a/b/c" and the rows "/", "/a", "/a-b", "/a/b", the first two match, "/a-b" is skipped and
// "/a/b" wins. The character after the match must end the path or be the separator, so "/a" does
// not cover "/ab"; a one-character row such as "/" needs no such check.
DistParams* dp_findDistParams(const char* path, Row_table* table) {
  // Signed, so that -1 can stand for no match beside the row indexes from 0 up.
  long best = -1;

  _DBGLog("> dp_findDistParams, docpPath= %s", path);
  _DBGLog("Searching for (%s) ", path);
  unsigned rows = tbl_Rows(table);
  for (unsigned i = 0; i < rows; ++i) {
    const auto* row = static_cast<const DistParams*>(tbl_GetEntry(table, i));
    std::size_t len = std::strlen(row->docPath);
    int cmp = std::strncmp(row->docPath, path, len);
    _DBGLog("Checking against (%s) ", row->docPath);
    // This row sorts after path, and so do all later ones. A row longer than path ends up here
    // too: "/a/b" against "/a" compares '/' with the terminator.
    if (cmp > 0) {
      _DBGLog("gone past so no more matches >");
      break;
    }
    // A smaller row may stand between two matches, as "/a-b" does between "/a" and "/a/b", so the
    // search has to go on.
    if (cmp < 0) {
      _DBGLog("no match so do nothing <");
      continue;
    }
    // The first len bytes are equal, so path holds at least len bytes.
    if (len == 1 || path[len] == '\0' || path[len] == gPathSeparatorChr) {
      best = i;
      _DBGLog("Matched");
    } else {
      _DBGLog("Matched part of path but no path separator found");
    }
  }
  if (best < 0) {
    _DBGLog("< dp_findDistParams, bsf = NULL");
    return nullptr;
  }
  _DBGLog("< dp_findDistParams, bsf = %ld", best);
  return static_cast<DistParams*>(tbl_GetEntry(table, static_cast<unsigned>(best)));
}

// Setting each pointer back to null makes a second call harmless.
void dp_DeInit() {
  _DBGLog("> dp_DeInit");
  if (dp_DistParameters != nullptr) {
    tbl_Destroy(dp_DistParameters);
    dp_DistParameters = nullptr;
  }
  if (dp_TopDistParameters != nullptr) {
    tbl_Destroy(dp_TopDistParameters);
    dp_TopDistParameters = nullptr;
  }
  _DBGLog("< dp_DeInit");
}
