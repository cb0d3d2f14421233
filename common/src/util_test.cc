/*
 * Checks the text, host name and date helpers against fixed expectations, most of them held in
 * tables of input and expected result that a loop runs through. The input or bound is mostly
 * streamed into the failure message, so a failing row can be told from its neighbours. The tests
 * stand alone, except that the last one needs a process in which the transaction date has not been
 * set yet.
 */
#include "util.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "date.h"

namespace {

TEST(UtilBasename, LastComponent) {
  static const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"/a/b", "b"}, {"/a/b/", "b/"}, {"abc", "abc"}, {"/", "/"},    {"a//", "/"},
      {"//", "/"},   {"a/", "a/"},    {"", ""},       {nullptr, ""}, {"/x/storecheck", "storecheck"},
  };
  for (const auto& c : cases) {
    const char* got = utl_Basename(c.path);
    EXPECT_STREQ(c.base, got) << (c.path ? c.path : "NULL");
    // The result must point into the argument: for "/a/b/" the base "b/" starts at offset 5 - 2 =
    // 3. Null and empty paths have no offset to check.
    if (c.path && *c.path) {
      EXPECT_EQ(strlen(c.path) - strlen(c.base), static_cast<size_t>(got - c.path))
          << "a pointer into the path";
    }
  }
}

// 0 means equal. Case is ignored, and a bare name equals the same name with a domain, but two
// different domains differ. ".alpha" has nothing before its dot, so it equals "".
TEST(UtilHostName, Equality) {
  static const struct {
    const char* a;
    const char* b;
    int result;
  } cases[] = {
      {"alpha", "ALPHA", 0},
      {"alpha", "alpha.example.com", 0},
      {"Alpha.Example.com", "alpha", 0},
      {"alpha", "alpha2", 1},
      {"alpha", "alphab.example.com", 1},
      {"alpha", "alphx", 1},
      {"alpha.example.com", "alpha.other.org", 1},
      {"", "", 0},
      {"", "alpha", 1},
      {"", ".alpha", 0},
      {"alpha", nullptr, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, hostNameCompare(c.a, c.b)) << c.a << " / " << (c.b ? c.b : "NULL");
    if (c.b) {
      EXPECT_EQ(c.result, hostNameCompare(c.b, c.a)) << "symmetric";
    }
  }
}

TEST(UtilHostName, OwnHost) {
  char expected[256] = "";
  ASSERT_EQ(0, gethostname(expected, sizeof expected));
  EXPECT_STREQ(expected, getHostName());
}

TEST(UtilText, InPlaceEdits) {
  static const struct {
    void (*edit)(char*);
    const char* in;
    const char* out;
  } cases[] = {
      {reverse, "abc", "cba"},
      {reverse, "ab", "ba"},
      {reverse, "", ""},
      {strToUpper, "aZ9-\xe4x", "AZ9-\xe4X"},
      {strToLower, "Az9-\xc4X", "az9-\xc4x"},
      {removeTrailingBlanks, "ab  ", "ab"},
      {removeTrailingBlanks, "ab\t", "ab\t"},
      {removeTrailingBlanks, "ab \t ", "ab \t"},
      {removeTrailingBlanks, "   ", ""},
      {removeTrailingBlanks, " a", " a"},
  };
  for (const auto& c : cases) {
    // The edits write into their argument, so each literal is copied first. Comparing through
    // c_str() stops at the new terminator, as the string's own size stays unchanged after blanks
    // are cut.
    std::string text = c.in;
    c.edit(text.data());
    EXPECT_STREQ(c.out, text.c_str()) << "[" << c.in << "]";
  }
}

TEST(UtilText, NumberToText) {
  static const struct {
    int32_t number;
    const char* text;
  } cases[] = {
      {0, "0"}, {7, "7"}, {-7, "-7"}, {1234567890, "1234567890"},
      {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"},
  };
  for (const auto& c : cases) {
    // The longest case, INT32_MIN, needs 12 bytes: 11 characters and the terminator.
    char buffer[UTL_LTOA_SIZE];
    utl_ltoa(c.number, buffer);
    EXPECT_STREQ(c.text, buffer);
  }
}

TEST(UtilText, BoundedCopies) {
  static const struct {
    const char* source;
    // The bound includes the terminator: 3 leaves room for "he".
    int n;
    const char* result;  // NULL: nothing written
  } cases[] = {
      {"hello", 1, ""}, {"hello", 3, "he"}, {"hello", 6, "hello"}, {"hello", 50, "hello"},
      {"hello", 0, nullptr}, {"hello", -5, nullptr}, {nullptr, 4, ""},
  };
  for (const auto& c : cases) {
    char target[16];
    // The filler makes any byte written by the copy visible.
    memset(target, '#', sizeof target);
    KVWStrncpy(target, c.source, c.n);
    if (c.result == nullptr) {
      EXPECT_EQ('#', target[0]) << c.n;
      continue;
    }
    EXPECT_STREQ(c.result, target) << c.n;
    // With bound 50 this also rules out zero padding, which would overrun the 16 bytes.
    EXPECT_EQ('#', target[strlen(c.result) + 1]) << "wrote past the terminator";
  }

  static const struct {
    const char* source;
    // 98 is the longest length accepted; 99 is refused even for a three-character source.
    int length;
    const char* result;  // NULL: refused
  } subs[] = {
      {"abcdef", 0, ""}, {"abcdef", 3, "abc"}, {"abc", 98, "abc"},
      {"abc", 99, nullptr}, {"abc", -1, nullptr}, {nullptr, 2, nullptr},
  };
  for (const auto& c : subs) {
    const char* got = substr(c.source, c.length);
    if (c.result == nullptr)
      EXPECT_EQ(nullptr, got) << c.length;
    else
      EXPECT_STREQ(c.result, got) << c.length;
  }
  std::string long_text(200, 'z');
  EXPECT_EQ(std::string(98, 'z'), substr(long_text.c_str(), 98));
}

TEST(UtilText, Concatenation) {
  char target[32] = "ab";
  // Only the null pointer ends the list; the empty string adds nothing and "ef" still follows.
  strcaat(target, "cd", "", "ef", nullptr);
  EXPECT_STREQ("abcdef", target);
  strcaat(target, nullptr);
  EXPECT_STREQ("abcdef", target);
}

TEST(UtilTransDate, SetOnceAndKept) {
  EXPECT_STREQ("", kvw_GetTransDate());
  kvw_NewTransDate();
  // Copied, since a kept pointer could end up compared with itself.
  std::string stamp = kvw_GetTransDate();
  EXPECT_EQ(0, date_IsValid(stamp.c_str())) << stamp;
  date_CurrDate()[0] = 'X';  // the run's date is a copy
  EXPECT_EQ(stamp, kvw_GetTransDate());
}

}  // namespace
