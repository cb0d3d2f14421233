/*
 * Checks quoting and unquoting through their results, their trace lines and the addresses they
 * return. The fixture sends the trace to a temporary file, which TakeTrace reads and empties, so
 * that a test sees just the messages since its last look. Slot use is tested by comparing pointers
 * and by rereading old results after further calls, which makes the number of calls in each test
 * significant.
 */
#include "kvwutils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log.h"
#include "test_support.h"

namespace {

class QuoteTest : public ::testing::Test {
 protected:
  void SetUp() override { KVWLogFileName(trace_.c_str()); }
  // The messages of the trace lines written so far; then empties the file.
  std::vector<std::string> TakeTrace() {
    std::vector<std::string> messages;
    std::string text = kvwtest::ReadFile(trace_);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      // Without a final newline end is npos; the count is then huge and substr stops at the end of
      // the text.
      std::string line = text.substr(pos, end - pos);
      size_t bar = line.find(" | ");
      messages.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
      pos = end == std::string::npos ? text.size() : end + 1;
    }
    // Emptied, not removed: it stays the file that the trace holds open.
    kvwtest::WriteFile(trace_, "");
    return messages;
  }
  // Must be declared before trace_, whose initialiser uses it.
  kvwtest::ScopedTempDir dir_;
  std::string trace_ = dir_.Join("trace");
};

TEST_F(QuoteTest, QuotingAndRoundTrips) {
  // The last two cases sit exactly on the limit: 252 plain characters, and 126 quotes that count
  // as 126 + 126 = 252.
  static const struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", "'it''s'"},
      {"'", "''''"},
      {"''", "''''''"},
      {"' OR '1'='1", "''' OR ''1''=''1'"},
      {"a;b--c\\", "'a;b--c\\'"},
      {std::string(252, 'x'), "'" + std::string(252, 'x') + "'"},
      {std::string(126, '\''), std::string(254, '\'')},
  };
  for (const auto& c : cases) {
    // Drops whatever was traced earlier, so that the count of two below belongs to this call
    // alone.
    TakeTrace();
    char* quoted = du_AddQuotes(c.text.c_str());
    ASSERT_NE(nullptr, quoted) << c.text;
    EXPECT_EQ(c.quoted, quoted);
    auto trace = TakeTrace();
    ASSERT_EQ(2u, trace.size());
    EXPECT_EQ("du_AddQuotes: >" + c.text + "<", trace[0]);
    EXPECT_EQ("du_AddQuotes: >" + c.quoted + "<", trace[1]);
    char* plain = du_RemoveQuotes(quoted);
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(c.text, plain) << "round trip";
    // Two char pointers are compared here, so this is about addresses, not text.
    EXPECT_NE(quoted, plain) << "each call takes its own slot";
    EXPECT_TRUE(TakeTrace().empty()) << "unquoting is not traced";
  }
}

TEST_F(QuoteTest, TooLongIsRefusedNotCut) {
  // These count as 253, 127 + 127 = 254, 253 + 53 = 306 and 100000, all above 252.
  static const std::string cases[] = {
      std::string(253, 'x'),
      std::string(127, '\''),
      std::string(200, 'x') + std::string(53, '\''),
      std::string(100000, 'y'),
  };
  char* before = du_AddQuotes("kept");
  for (const auto& text : cases) {
    EXPECT_EQ(nullptr, du_AddQuotes(text.c_str())) << text.size();
  }
  EXPECT_EQ(nullptr, du_AddQuotes(nullptr));
  EXPECT_STREQ("'kept'", before) << "a refusal takes no slot";
  // Eight successes leave the first slot alone. Had the five refusals taken slots too, the ring
  // would have moved 13 places and overwritten it.
  for (int i = 0; i < 8; ++i) du_AddQuotes("other");
  EXPECT_STREQ("'kept'", before);
  auto trace = TakeTrace();
  EXPECT_NE(std::string::npos, trace.back().find("du_AddQuotes"));
}

TEST_F(QuoteTest, TenSlotsRotate) {
  char* results[11];
  for (int i = 0; i < 10; ++i) results[i] = du_AddQuotes(std::to_string(i).c_str());
  // Compared only after all ten calls, which shows that none overwrote another.
  for (int i = 0; i < 10; ++i) EXPECT_EQ("'" + std::to_string(i) + "'", results[i]);
  results[10] = du_RemoveQuotes("'ten'");  // either routine takes the next slot
  EXPECT_EQ(results[0], results[10]) << "the eleventh lands in the slot of the first";
  EXPECT_STREQ("ten", results[0]);
  EXPECT_STREQ("'1'", results[1]);
}

TEST_F(QuoteTest, Unquoting) {
  // In "a'bc" the inner quote is kept and the b after it skipped, whatever that character is. A
  // lone quote is both first and last and gives an empty text.
  static const struct {
    std::string text;
    bool refused;
    std::string plain;
  } cases[] = {
      {"'", false, ""},
      {"''", false, ""},
      {"abc", false, "abc"},
      {"'abc'", false, "abc"},
      {"a'bc", false, "a'c"},
      {"'it''s'", false, "it's"},
      {"abc'", false, "abc"},
      {std::string(254, 'q'), false, std::string(254, 'q')},
      {std::string(255, 'q'), true, ""},
  };
  for (const auto& c : cases) {
    char* plain = du_RemoveQuotes(c.text.c_str());
    if (c.refused) {
      EXPECT_EQ(nullptr, plain) << c.text.size();
      continue;
    }
    ASSERT_NE(nullptr, plain) << c.text;
    EXPECT_EQ(c.plain, plain) << c.text;
  }
  EXPECT_EQ(nullptr, du_RemoveQuotes(nullptr));
}

}  // namespace
