// Distribution entries of copyspread: the run's start (configuration, database
// connection, run date), the highest file store id in use, the loading of every
// distribution entry into two row tables (all entries, and the top-level ones
// that no earlier entry covers), and the longest-prefix search for the entry
// that governs a document path.
//
// A distribution entry is a document of the document tree whose distribution
// parameters name the file stores that must hold copies of the content files
// of the documents under it, and which of those files count.
#ifndef KVW_DISTTOOL_DP_ENTRIES_H
#define KVW_DISTTOOL_DP_ENTRIES_H

#include <cstdint>

#include "table.h"

// Highest file store id the tool handles; ids 1 to MAX_FILESTORES are valid.
constexpr int MAX_FILESTORES = 100;

// One distribution entry: the row type of both entry tables. docPath comes
// first, so the row table's default order (strcmp on the row) is path order.
struct DistParams {
  char docPath[513];                  // path of the entry's document
  std::int32_t docId;                 // DocId of the entry's document
  char AllVersions;                   // 1: every current version counts
  char AllRenditions;                 // 1: every rendition counts
  char OtherAttach;                   // 1: attachments other than renditions count
  char fileStores[MAX_FILESTORES + 1];  // [i] = 1: store i is a target; [0] unused
};

// Module state, one program run.
extern Row_table* dp_DistParameters;     // every entry, ascending docPath
extern Row_table* dp_TopDistParameters;  // the top-level entries, same order
extern std::int32_t dp_MaxFilestoreId;   // highest store id in use, <= MAX_FILESTORES
extern char gPathSeparatorChr;           // separator of document path levels
extern char dp_CurrDate[15];             // the run's date text

// Reads the configuration, takes the run date, creates both tables and
// connects. Returns 0; -1 when a setting is missing; the status of sql_Init
// when the connect fails; the table status when a table cannot be created.
// Each failure line on standard error is followed by one line that says why:
// the ini lookup's reason, or the database's name with the engine's message.
int dp_Init();

// Writes on standard error, after the failure line of an SQL operation that
// returned status, the line that says why: "Database <name>: <reason>", the
// database named without its account and password, the reason the engine's
// message or the SQL layer's own.
void dp_DatabaseReason(int status);

// Reads the highest file store id into dp_MaxFilestoreId (capped at
// MAX_FILESTORES). Returns 0, or -1 on any SQL failure.
// REQUIRES: dp_Init returned 0.
int dp_CountFileStores();

// Loads every distribution entry into dp_DistParameters and the top-level
// ones into dp_TopDistParameters. Returns 0, or -1 on any failure.
// REQUIRES: dp_Init returned 0.
int dp_LoadDistributionParameters();

// Appends the entry to dp_DistParameters and, when no top-level entry covers
// it yet, to dp_TopDistParameters. Returns 0, or -1 when a table cannot grow.
// REQUIRES: entries arrive in ascending docPath order.
int dp_LoadAddEntry(const DistParams* params);

// Returns the row of table that governs path (the last row in table order
// whose docPath covers it), or nullptr when none does.
// REQUIRES: table is in ascending byte order of docPath.
DistParams* dp_findDistParams(const char* path, Row_table* table);

// Destroys both entry tables, each only when it exists.
void dp_DeInit();

// The decimal value at the start of text, as the standard conversion reads it
// (leading blanks, optional sign, digits, the rest ignored), 0 when there is
// none; values beyond the 32-bit range are clamped to it.
std::int32_t dp_DecimalValue(const char* text);

#endif  // KVW_DISTTOOL_DP_ENTRIES_H
