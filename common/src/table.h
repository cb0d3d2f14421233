// Growable table of fixed-size rows.
//
// A Row_table keeps records of one size side by side in one buffer: append,
// overwrite, read by index, sort, binary search, linear search, swap and a
// select with a cursor. Rows are copied in by value. A pointer to a row stays
// valid only until the buffer moves: an append or a swap at full capacity,
// tbl_ReInit or tbl_Destroy. The buffer grows by exactly one row per append
// at full capacity; callers that know their size give it at creation. A
// table may adopt a caller's buffer (tbl_SetStatic); such a static table is
// never grown, reinitialised or freed by the module. No module state.
#ifndef KVW_COMMON_TABLE_H
#define KVW_COMMON_TABLE_H

#include <cstdint>

// The row buffer cannot be allocated or grown.
constexpr int TBL_ERR_NOMEM = -10;
// Refused: an index not below the row count, an append to a static table or
// tbl_ReInit of one.
constexpr int TBL_ERR_REFUSED = -9;

// Order of two items: negative, 0 or positive.
using tbl_CompareFn = int (*)(const void* first, const void* second);
// Releases what a row owns, before the row is overwritten or dropped.
using tbl_FreeRowFn = void (*)(void* row);
// The candidate of tbl_Select for a row, or NULL.
using tbl_RowFn = void* (*)(void* row, void* argument);

struct Row_table {
  uint32_t rows;            // rows in use, row i at byte i * rowSize of data
  uint32_t allocRows;       // rows for which data has room
  int32_t rowSize;          // bytes per row
  tbl_CompareFn compareFn;  // NULL: rows begin with a NUL-terminated string key
  tbl_FreeRowFn freeRowFn;  // may be NULL
  char* data;               // the row buffer
  char isStatic;            // 1: data belongs to the caller
};

// Creates a table with room for initialRows rows (0 means 1) of rowSize
// bytes. compareFn orders rows for tbl_Sort and tbl_Find; without one, rows
// compare as strings held at their start (never read past the row).
// Returns 0 with *table set, or TBL_ERR_NOMEM (also for a rowSize below 1)
// with *table unchanged.
int tbl_Create(Row_table** table, uint32_t initialRows, int32_t rowSize, tbl_CompareFn compareFn,
               tbl_FreeRowFn freeRowFn);

// Makes buffer, holding rows rows, the table's rows; the module never frees
// or grows it. The table's own buffer is freed; no freeRowFn is called.
void tbl_SetStatic(Row_table* table, void* buffer, uint32_t rows);

// Drops every row (freeRowFn on each) and sets the capacity to rows (0 means
// 1). Returns 0, TBL_ERR_NOMEM when the buffer cannot be resized (the rows
// are dropped all the same), or TBL_ERR_REFUSED for a static table (nothing
// changes).
int tbl_ReInit(Row_table* table, uint32_t rows);

// Drops every row (freeRowFn on each), frees the buffer unless static, and
// the table. Returns 0; NULL is allowed.
int tbl_Destroy(Row_table* table);

// Appends (index -1) or overwrites row index with rowSize bytes of record;
// an overwritten row goes through freeRowFn first. Returns 0, TBL_ERR_NOMEM
// when an append cannot grow the buffer, or TBL_ERR_REFUSED for any other
// index not below the row count or any append to a static table; nothing
// changes on failure.
int tbl_SetEntry(Row_table* table, int64_t index, const void* record);

// Returns row index, or NULL when index is not below the row count.
void* tbl_GetEntry(Row_table* table, uint32_t index);

// Returns the number of rows in use.
uint32_t tbl_Rows(const Row_table* table);

// Sorts the rows in place by compareFn; equal rows in any order.
void tbl_Sort(Row_table* table);

// Swaps rows i and j through the slot after the last row, growing a full
// buffer by one row first. Returns 0, TBL_ERR_NOMEM when it cannot grow
// (nothing swapped), or TBL_ERR_REFUSED when i or j is not below the row
// count. A static table swaps through a scratch row of its own.
int tbl_Swap(Row_table* table, uint32_t i, uint32_t j);

// Binary search for key by compareFn (key first, row second) over rows sorted
// by tbl_Sort. Returns a matching row or NULL.
void* tbl_Find(Row_table* table, const void* key);

// Linear search from row 0 for the first row for which compare (key first,
// row second) gives 0. Returns it or NULL.
void* tbl_Scan(Row_table* table, const void* key, tbl_CompareFn compare);

// From *cursor (a private cursor from 0 when cursor is NULL), returns the
// first non-NULL rowFn(row, argument) (the row itself when rowFn is NULL),
// leaving *cursor just after that row; NULL when the rows run out, with
// *cursor equal to the row count.
void* tbl_Select(Row_table* table, uint32_t* cursor, void* argument, tbl_RowFn rowFn);

// For rows that begin with a 32-bit int: the first int minus the second,
// clamped to the range of int so that the sign is always right.
int tbl_IntCompare(const void* first, const void* second);

#endif  // KVW_COMMON_TABLE_H
