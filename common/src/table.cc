#include "table.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

char* RowAt(const Row_table* table, uint32_t i) {
  return table->data + static_cast<size_t>(i) * static_cast<size_t>(table->rowSize);
}

// Bytes for n rows, or 0 when that does not fit a size_t.
size_t BytesFor(uint32_t n, int32_t rowSize) {
  size_t size = static_cast<size_t>(rowSize);
  if (n != 0 && size > SIZE_MAX / n) return 0;
  return size * n;
}

// The default order: the NUL-terminated string at the start of each item,
// read no further than one row.
int CompareStrings(const void* first, const void* second, void* rowSizeArg) {
  size_t limit = *static_cast<const size_t*>(rowSizeArg);
  return strncmp(static_cast<const char*>(first), static_cast<const char*>(second), limit);
}

// The default order for a search key: the key is a whole string, the row is
// read no further than its size.
int CompareKeyWithRow(const char* key, const char* row, size_t rowSize) {
  size_t len = strnlen(row, rowSize);
  int c = strncmp(key, row, len);
  if (c != 0) return c;
  // The key holds the row's len characters; it matches when it ends there.
  return key[len] == '\0' ? 0 : 1;
}

int UserCompare(const void* first, const void* second, void* fnArg) {
  return (*static_cast<tbl_CompareFn*>(fnArg))(first, second);
}

// Calls freeRowFn, when set, on every row from 0 upwards.
void tbl_DestroyRows(Row_table* table) {
  if (table->freeRowFn == nullptr) return;
  for (uint32_t i = 0; i < table->rows; ++i) table->freeRowFn(RowAt(table, i));
}

// Brings the capacity to exactly n rows, keeping the rows' contents.
// Returns 0, or TBL_ERR_NOMEM with the old buffer kept.
int tbl_Resize(Row_table* table, uint32_t n) {
  if (n == table->allocRows) return 0;
  size_t bytes = BytesFor(n, table->rowSize);
  if (bytes == 0) return TBL_ERR_NOMEM;
  void* data = realloc(table->data, bytes);
  if (data == nullptr) return TBL_ERR_NOMEM;
  table->data = static_cast<char*>(data);
  table->allocRows = n;
  return 0;
}

// Makes room for the slot at index rows. Returns 0 or a failure status. A
// static table is refused whatever its allocRows says: the caller's buffer
// may end at its last row.
int RoomForOneMore(Row_table* table) {
  if (table->isStatic) return TBL_ERR_REFUSED;
  if (table->rows < table->allocRows) return 0;
  if (table->allocRows == UINT32_MAX) return TBL_ERR_NOMEM;
  return tbl_Resize(table, table->allocRows + 1);
}

}  // namespace

int tbl_Create(Row_table** table, uint32_t initialRows, int32_t rowSize, tbl_CompareFn compareFn,
               tbl_FreeRowFn freeRowFn) {
  if (table == nullptr || rowSize < 1) return TBL_ERR_NOMEM;
  if (initialRows == 0) initialRows = 1;
  size_t bytes = BytesFor(initialRows, rowSize);
  if (bytes == 0) return TBL_ERR_NOMEM;
  auto* created = static_cast<Row_table*>(calloc(1, sizeof(Row_table)));
  if (created == nullptr) return TBL_ERR_NOMEM;
  created->data = static_cast<char*>(malloc(bytes));
  if (created->data == nullptr) {
    free(created);
    return TBL_ERR_NOMEM;
  }
  created->rows = 0;
  created->allocRows = initialRows;
  created->rowSize = rowSize;
  created->compareFn = compareFn;
  created->freeRowFn = freeRowFn;
  created->isStatic = 0;
  *table = created;
  return 0;
}

void tbl_SetStatic(Row_table* table, void* buffer, uint32_t rows) {
  if (!table->isStatic) free(table->data);
  table->data = static_cast<char*>(buffer);
  table->rows = rows;
  table->isStatic = 1;
}

int tbl_ReInit(Row_table* table, uint32_t rows) {
  if (table->isStatic) return TBL_ERR_REFUSED;
  if (rows == 0) rows = 1;
  tbl_DestroyRows(table);
  int status = tbl_Resize(table, rows);
  table->rows = 0;
  return status;
}

int tbl_Destroy(Row_table* table) {
  if (table == nullptr) return 0;
  tbl_DestroyRows(table);
  if (!table->isStatic) free(table->data);
  free(table);
  return 0;
}

int tbl_SetEntry(Row_table* table, int64_t index, const void* record) {
  size_t size = static_cast<size_t>(table->rowSize);
  if (index == -1) {
    int status = RoomForOneMore(table);
    if (status != 0) return status;
    memcpy(RowAt(table, table->rows), record, size);
    ++table->rows;
    return 0;
  }
  if (index < 0 || index >= static_cast<int64_t>(table->rows)) return TBL_ERR_REFUSED;
  char* row = RowAt(table, static_cast<uint32_t>(index));
  if (table->freeRowFn != nullptr) table->freeRowFn(row);
  memmove(row, record, size);
  return 0;
}

void* tbl_GetEntry(Row_table* table, uint32_t index) {
  if (index >= table->rows) return nullptr;
  return RowAt(table, index);
}

uint32_t tbl_Rows(const Row_table* table) { return table->rows; }

void tbl_Sort(Row_table* table) {
  if (table->rows < 2) return;
  size_t size = static_cast<size_t>(table->rowSize);
  if (table->compareFn == nullptr)
    qsort_r(table->data, table->rows, size, CompareStrings, &size);
  else
    qsort_r(table->data, table->rows, size, UserCompare, &table->compareFn);
}

int tbl_Swap(Row_table* table, uint32_t i, uint32_t j) {
  if (i >= table->rows || j >= table->rows) return TBL_ERR_REFUSED;
  size_t size = static_cast<size_t>(table->rowSize);
  if (table->isStatic) {
    // The caller's buffer may have no room after its last row.
    if (i == j) return 0;
    std::vector<char> scratch(RowAt(table, i), RowAt(table, i) + size);
    memcpy(RowAt(table, i), RowAt(table, j), size);
    memcpy(RowAt(table, j), scratch.data(), size);
    return 0;
  }
  int status = RoomForOneMore(table);
  if (status != 0) return status;
  char* scratch = RowAt(table, table->rows);
  memcpy(scratch, RowAt(table, i), size);
  memmove(RowAt(table, i), RowAt(table, j), size);
  memcpy(RowAt(table, j), scratch, size);
  return 0;
}

void* tbl_Find(Row_table* table, const void* key) {
  size_t size = static_cast<size_t>(table->rowSize);
  uint32_t low = 0;
  uint32_t high = table->rows;
  while (low < high) {
    uint32_t mid = low + (high - low) / 2;
    char* row = RowAt(table, mid);
    int c = table->compareFn != nullptr
                ? table->compareFn(key, row)
                : CompareKeyWithRow(static_cast<const char*>(key), row, size);
    if (c == 0) return row;
    if (c < 0)
      high = mid;
    else
      low = mid + 1;
  }
  return nullptr;
}

void* tbl_Scan(Row_table* table, const void* key, tbl_CompareFn compare) {
  for (uint32_t i = 0; i < table->rows; ++i)
    if (compare(key, RowAt(table, i)) == 0) return RowAt(table, i);
  return nullptr;
}

void* tbl_Select(Row_table* table, uint32_t* cursor, void* argument, tbl_RowFn rowFn) {
  uint32_t privateCursor = 0;
  if (cursor == nullptr) cursor = &privateCursor;
  while (*cursor < table->rows) {
    char* row = RowAt(table, *cursor);
    void* candidate = rowFn != nullptr ? rowFn(row, argument) : row;
    ++*cursor;
    if (candidate != nullptr) return candidate;
  }
  return nullptr;
}

int tbl_IntCompare(const void* first, const void* second) {
  int32_t a;
  int32_t b;
  memcpy(&a, first, sizeof a);
  memcpy(&b, second, sizeof b);
  int64_t d = static_cast<int64_t>(a) - b;
  if (d > INT_MAX) return INT_MAX;
  if (d < INT_MIN) return INT_MIN;
  return static_cast<int>(d);
}
