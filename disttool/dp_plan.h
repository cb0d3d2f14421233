// Copy planning of copyspread: for every top-level distribution entry, one
// read-only pass over every existing copy of every content file of every
// current version of the documents under the entry's path. The rows are
// grouped by cookie; each group is judged against the entry that governs its
// document, and every target file store of that entry that holds no copy of
// the cookie yet gets one plan line on standard output:
//   Create FileCopy FileStoreId=<id>, Cookie='<cookie>'
// Only the current cookie's rows are held, so memory does not grow with the
// number of documents.
#ifndef KVW_DISTTOOL_DP_PLAN_H
#define KVW_DISTTOOL_DP_PLAN_H

#include <cstdint>

#include "dp_entries.h"

// The rows of the current cookie: the columns of the document query, in
// order, each cut to its field, and the stores that hold a copy of it.
struct DocCopyRow {
  char docid[11];
  char docPath[513];
  char Version[17];
  char AuthoriseDate[15];
  char cookie[9];
  char attachtype[17];
  char verFormatname[17];
  char attFormatname[17];
  char filestoreid[11];
  char copyOnStore[MAX_FILESTORES + 1];  // [i] = 1: a row shows a copy on store i
};

extern DocCopyRow dp_CurrRow;           // the current cookie's rows
extern std::int32_t dp_DocId;           // id of the current document
extern char dp_DocPath[513];            // path of the current document
extern DistParams* g_DistParams;        // entry governing the current document
extern int dp_FailedPasses;             // passes that ended in a failure

// Runs one pass per row of dp_TopDistParameters. Returns their number.
// REQUIRES: dp_LoadDistributionParameters returned 0.
int dp_ProcessTopParams();

// One pass: reads every copy under the entry's path and prints the missing
// ones. Failures are written to standard error and counted in dp_FailedPasses.
void dp_ProcessDocs(const DistParams* top);

// Takes the document of the current row as the current one and looks up the
// entry that governs it.
void dp_NewDocId();

// Adds the current row to dp_CurrRow.
void dp_EveryRow();

// Judges the cookie in dp_CurrRow, prints its missing copies, clears it.
void dp_NewCookie();

#endif  // KVW_DISTTOOL_DP_PLAN_H
