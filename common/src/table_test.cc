/*
 * Checks the row table through its public calls, reading allocRows directly where growth matters.
 * The fixture holds one table per test: Create makes it, Append copies rows in, and TearDown
 * destroys whatever table_ still points to. A test that destroys its table early must therefore
 * set table_ to null. Calls of the free function are observed through one shared vector, which
 * SetUp empties so that no test sees the calls of the one before.
 */
#include "table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The key must stay first: the default order reads a string at the start of the row, and the
// integer test stores its int over the same bytes.
struct Entry {
  char key[12];
  int value;
};

Entry Make(const char* key, int value) {
  Entry e{};
  // Copies at most 11 characters; the zeroed last byte remains as the terminator.
  strncpy(e.key, key, sizeof e.key - 1);
  e.value = value;
  return e;
}

// Records every call of the free function, by the row's value.
std::vector<int> freed;
// Reads the value while the row is still intact, so the vector shows both which rows were released
// and in what order.
void RecordFree(void* row) { freed.push_back(static_cast<Entry*>(row)->value); }

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override { freed.clear(); }
  // A null table_ is accepted here, which covers tests that have already destroyed their table.
  void TearDown() override { tbl_Destroy(table_); }
  void Create(uint32_t initial, tbl_CompareFn compare = nullptr, tbl_FreeRowFn free_fn = nullptr) {
    // Overwrites table_, so a test that creates several tables must destroy the current one first.
    ASSERT_EQ(0, tbl_Create(&table_, initial, sizeof(Entry), compare, free_fn));
  }
  int Append(const char* key, int value) {
    Entry e = Make(key, value);
    // The local entry may go out of scope afterwards because the table keeps its own copy of the
    // bytes.
    return tbl_SetEntry(table_, -1, &e);
  }
  Row_table* table_ = nullptr;
};

TEST_F(TableTest, GrowsOneRowAtATime) {
  static const struct {
    uint32_t initial;
    int appends;
    uint32_t capacity_after_each[4];  // after the last four appends
  } cases[] = {
      {0, 4, {1, 2, 3, 4}},
      {10, 13, {10, 11, 12, 13}},
      {3, 4, {3, 3, 3, 4}},
  };
  for (const auto& c : cases) {
    Create(c.initial);
    EXPECT_EQ(c.initial == 0 ? 1u : c.initial, table_->allocRows);
    for (int i = 0; i < c.appends; ++i) {
      ASSERT_EQ(0, Append("k", i));
      // Maps the last four appends to slots 0 to 3. With 13 appends, i = 9 gives 0 and i = 12
      // gives 3; earlier appends give a negative tail and are not checked.
      int tail = i - (c.appends - 4);
      if (tail >= 0) {
        EXPECT_EQ(c.capacity_after_each[tail], table_->allocRows) << i;
      }
    }
    EXPECT_EQ(static_cast<uint32_t>(c.appends), tbl_Rows(table_));
    for (int i = 0; i < c.appends; ++i)
      EXPECT_EQ(i, static_cast<Entry*>(tbl_GetEntry(table_, static_cast<uint32_t>(i)))->value);
    tbl_Destroy(table_);
    table_ = nullptr;
  }
}

TEST_F(TableTest, IndexLimits) {
  Create(4);
  ASSERT_EQ(0, Append("a", 1));
  ASSERT_EQ(0, Append("b", 2));
  EXPECT_EQ(2, static_cast<Entry*>(tbl_GetEntry(table_, 1))->value);
  // The limit is the row count, not the capacity: slot 2 lies inside the four-row buffer but holds
  // no row.
  EXPECT_EQ(nullptr, tbl_GetEntry(table_, 2));
  // As an unsigned index this is 4294967295; the append marker -1 has a meaning only in
  // tbl_SetEntry.
  EXPECT_EQ(nullptr, tbl_GetEntry(table_, static_cast<uint32_t>(-1)));
  Entry e = Make("z", 9);
  EXPECT_EQ(TBL_ERR_REFUSED, tbl_SetEntry(table_, 2, &e));
  EXPECT_EQ(TBL_ERR_REFUSED, tbl_SetEntry(table_, -2, &e));
  EXPECT_EQ(TBL_ERR_REFUSED, tbl_Swap(table_, 0, 2));
  EXPECT_EQ(2u, tbl_Rows(table_));
  Row_table* none = nullptr;
  EXPECT_EQ(TBL_ERR_NOMEM, tbl_Create(&none, 1, 0, nullptr, nullptr));
  EXPECT_EQ(nullptr, none);
}

TEST_F(TableTest, FreeFunctionBeforeOverwriteAndOnDrop) {
  Create(2, nullptr, RecordFree);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, Append("r", 10 + i));
  Entry e = Make("new", 99);
  // Row 2 holds value 12 at this point, so that is the value the free function must see, not the
  // new 99.
  ASSERT_EQ(0, tbl_SetEntry(table_, 2, &e));
  EXPECT_EQ(std::vector<int>{12}, freed) << "only the old row 2";
  EXPECT_EQ(99, static_cast<Entry*>(tbl_GetEntry(table_, 2))->value);
  freed.clear();
  // Rows are released from index 0 upwards before the count drops to 0, and a request for 0 rows
  // leaves room for one.
  ASSERT_EQ(0, tbl_ReInit(table_, 0));
  EXPECT_EQ((std::vector<int>{10, 11, 99}), freed);
  EXPECT_EQ(0u, tbl_Rows(table_));
  EXPECT_EQ(1u, table_->allocRows);
  freed.clear();
  // Appending past the capacity moves the rows without releasing them, so the vector stays empty
  // until the destroy below.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, Append("r", i));
  tbl_Destroy(table_);
  table_ = nullptr;
  EXPECT_EQ((std::vector<int>{0, 1, 2}), freed);
}

TEST_F(TableTest, SwapAtFullCapacity) {
  Create(2);
  ASSERT_EQ(0, Append("a", 1));
  ASSERT_EQ(0, Append("b", 2));
  // Both slots are in use, so the swap adds a third as scratch space. Only the capacity rises; the
  // row count stays 2.
  ASSERT_EQ(0, tbl_Swap(table_, 0, 1));
  EXPECT_EQ(3u, table_->allocRows);
  EXPECT_EQ(2u, tbl_Rows(table_));
  EXPECT_EQ(2, static_cast<Entry*>(tbl_GetEntry(table_, 0))->value);
  EXPECT_EQ(1, static_cast<Entry*>(tbl_GetEntry(table_, 1))->value);
  ASSERT_EQ(0, tbl_Swap(table_, 1, 1));
  EXPECT_EQ(1, static_cast<Entry*>(tbl_GetEntry(table_, 1))->value);
  EXPECT_EQ(3u, table_->allocRows) << "room left: no growth";
}

TEST_F(TableTest, SortFindAndScan) {
  Create(1);
  static const char* const keys[] = {"pear", "apple", "fig", "kiwi", "date"};
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, Append(keys[i], i));
  // Runs before the sort because a linear search needs no order; "kiwi" was appended fourth and so
  // carries value 3.
  EXPECT_EQ(3, static_cast<Entry*>(tbl_Scan(table_, "kiwi", [](const void* k, const void* r) {
                                      return strcmp(static_cast<const char*>(k),
                                                    static_cast<const Entry*>(r)->key);
                                    }))->value);
  tbl_Sort(table_);
  std::string order;
  for (uint32_t i = 0; i < tbl_Rows(table_); ++i)
    order += static_cast<Entry*>(tbl_GetEntry(table_, i))->key + std::string(" ");
  EXPECT_EQ("apple date fig kiwi pear ", order);
  static const struct {
    const char* key;
    int value;  // -1: absent
  } cases[] = {{"apple", 1}, {"pear", 0}, {"fig", 2}, {"figs", -1}, {"fi", -1}, {"zz", -1}, {"", -1}};
  // "figs" and "fi" probe both sides of a prefix match: "figs" agrees with "fig" for three
  // characters but does not end there, while "fi" ends too early and compares as smaller.
  for (const auto& c : cases) {
    auto* row = static_cast<Entry*>(tbl_Find(table_, c.key));
    if (c.value < 0) {
      EXPECT_EQ(nullptr, row) << c.key;
    } else {
      ASSERT_NE(nullptr, row) << c.key;
      EXPECT_EQ(c.value, row->value);
    }
  }
}

TEST_F(TableTest, KeysFillingTheWholeRowAreReadNoFurther) {
  // Rows of 4 bytes without a terminator: the default order reads no further.
  ASSERT_EQ(0, tbl_Create(&table_, 1, 4, nullptr, nullptr));
  // Each literal has five bytes, but the row size of 4 copies only the letters and leaves the
  // terminator out.
  for (const char* key : {"dddd", "bbbb", "cccc"}) ASSERT_EQ(0, tbl_SetEntry(table_, -1, key));
  tbl_Sort(table_);
  EXPECT_EQ(0, memcmp("bbbbccccdddd", tbl_GetEntry(table_, 0), 12));
  EXPECT_EQ(tbl_GetEntry(table_, 1), tbl_Find(table_, "cccc"));
  // The first probe is row 1, "cccc": its four characters match, but the key goes on, so it counts
  // as greater. Against "dddd" it is smaller, and the search ends empty.
  EXPECT_EQ(nullptr, tbl_Find(table_, "ccccc"));
  EXPECT_EQ(nullptr, tbl_Find(table_, "ccc"));
}

TEST_F(TableTest, IntKeys) {
  Create(1, tbl_IntCompare);
  // The two extremes differ by 4294967295, more than an int can hold, so the sort comes out right
  // only if the comparison does not wrap.
  static const int values[] = {5, INT_MIN, 3, INT_MAX, -1};
  for (int v : values) {
    Entry e{};
    memcpy(&e, &v, sizeof v);
    ASSERT_EQ(0, tbl_SetEntry(table_, -1, &e));
  }
  tbl_Sort(table_);
  std::vector<int> sorted;
  for (uint32_t i = 0; i < tbl_Rows(table_); ++i) {
    int v;
    memcpy(&v, tbl_GetEntry(table_, i), sizeof v);
    sorted.push_back(v);
  }
  EXPECT_EQ((std::vector<int>{INT_MIN, -1, 3, 5, INT_MAX}), sorted);
  int key = 3;
  // A bare int serves as the key, since the comparison reads only the leading int of either side.
  EXPECT_EQ(tbl_GetEntry(table_, 2), tbl_Find(table_, &key));
  int a = 7, b = 2;
  EXPECT_EQ(5, tbl_IntCompare(&a, &b));
}

TEST_F(TableTest, SelectWithCursor) {
  Create(4);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, Append("s", i));
  uint32_t cursor = 0;
  std::vector<int> seen;
  // The cursor is moved past a row before that row is returned, so each call resumes at the next
  // one and NULL ends the loop.
  while (auto* row = static_cast<Entry*>(tbl_Select(table_, &cursor, nullptr, nullptr)))
    seen.push_back(row->value);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), seen);
  EXPECT_EQ(5u, cursor);

  int odd = 1;
  // Returns the row when its value modulo 2 equals the argument; NULL makes the select move on to
  // the next row.
  auto pick = [](void* row, void* arg) -> void* {
    return static_cast<Entry*>(row)->value % 2 == *static_cast<int*>(arg) ? row : nullptr;
  };
  cursor = 0;
  seen.clear();
  while (auto* row = static_cast<Entry*>(tbl_Select(table_, &cursor, &odd, pick)))
    seen.push_back(row->value);
  EXPECT_EQ((std::vector<int>{1, 3}), seen);
  EXPECT_EQ(5u, cursor);

  cursor = 0;
  EXPECT_EQ(nullptr, tbl_Select(table_, &cursor, nullptr, [](void*, void*) -> void* { return nullptr; }));
  EXPECT_EQ(5u, cursor);
  // The caller's cursor stands at 5, yet row 1 is found, because a null cursor starts again from
  // row 0.
  EXPECT_EQ(tbl_GetEntry(table_, 1), tbl_Select(table_, nullptr, &odd, pick)) << "private cursor from 0";
}

TEST_F(TableTest, StaticTableKeepsTheCallersBuffer) {
  Create(8, nullptr, RecordFree);
  ASSERT_EQ(0, Append("gone", 100));
  // Owned by the test, exactly three rows, nothing spare after them.
  auto* rows = new Entry[3]{Make("c", 1), Make("a", 2), Make("b", 3)};
  // The table's first buffer is dropped without a call of the free function, so value 100 is never
  // recorded.
  tbl_SetStatic(table_, rows, 3);
  EXPECT_TRUE(freed.empty());
  EXPECT_EQ(3u, tbl_Rows(table_));
  // With no spare slot behind row 2, the exchange has to go through separate memory.
  ASSERT_EQ(0, tbl_Swap(table_, 0, 2));
  EXPECT_STREQ("b", rows[0].key);
  EXPECT_STREQ("c", rows[2].key);
  EXPECT_EQ(TBL_ERR_REFUSED, Append("x", 4));
  EXPECT_EQ(TBL_ERR_REFUSED, tbl_ReInit(table_, 2));
  tbl_Sort(table_);
  EXPECT_STREQ("a", rows[0].key);
  // Destroying still calls the free function on the caller's rows but leaves their memory, so the
  // array must outlive this call and be deleted afterwards.
  tbl_Destroy(table_);
  table_ = nullptr;
  EXPECT_EQ((std::vector<int>{2, 3, 1}), freed) << "rows 0, 1, 2 after the sort";
  EXPECT_STREQ("a", rows[0].key) << "the caller's buffer is left alone";
  delete[] rows;
}

}  // namespace
