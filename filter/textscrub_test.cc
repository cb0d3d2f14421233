// textscrub through the real binary: byte rules, run limits, tab stops.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "scrub_model.h"
#include "test_support.h"

namespace {

using kvwtest::ProgramPath;
using kvwtest::RunProgram;
using scrubmodel::Model;

// Starts the real textscrub binary with prepared standard input and compares output, error text
// and exit status. A table pins down single rules on short inputs, and a random test sets the
// program against Model, which gets the same bytes. Rep builds the long runs that reach the limit
// of 128, in the inputs as well as in the expected texts.
std::string Rep(char c, size_t n) { return std::string(n, c); }

TEST(Textscrub, ByteRules) {
  using namespace std::string_literals;
  // The column decides what a tab adds: after "ab" it is 2, so six blanks lead to the stop at 8.
  // Blanks still pending count too: in "a \t b" the tab goes from column 2 to 8, and the next
  // blank makes eight in all. The s suffix keeps the byte 0 inside its string, and splitting
  // "\x01" "b" stops the escape from taking the b as a hex digit.
  static const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"empty", "", ""},
      {"tab after text", "a  b\tc\n", "a  b    c\n"},
      {"tab counts pending blanks", "a \t b\n", "a" + Rep(' ', 8) + "b\n"},
      {"tab at line start", "\tx", Rep(' ', 8) + "x"},
      {"tab mid column", "ab\tc", "ab" + Rep(' ', 6) + "c"},
      {"tab on a stop adds eight", "abcdefgh\tx", "abcdefgh" + Rep(' ', 8) + "x"},
      {"tab stop after newline", "abc\n\tx", "abc\n" + Rep(' ', 8) + "x"},
      {"blanks before newline dropped", "a  \n  b", "a\n  b"},
      {"carriage return", "a\r\nb", "a\nb"},
      {"high bytes", "caf\xE9 na\xEFve\r\n", "caf  na ve\n"},
      {"controls", "x\x01\x02y\x0Cz", "x y z"},
      {"byte zero", "a\0b"s, "a b"},
      {"junk then blank", "a\x01 b", "a  b"},
      {"blank then junk", "a \x01" "b", "a b"},
      {"trailing blanks kept at end", "a  ", "a  "},
      {"only junk", "\x7f\x80\xff", " "},
      {"empty lines stay", "one\n\n\ntwo", "one\n\n\ntwo"},
      {"graphic run cut", Rep('g', 200) + " x", Rep('g', 128) + " x"},
      {"graphic run of 128", Rep('g', 128) + "\n", Rep('g', 128) + "\n"},
      {"blank run cut", Rep(' ', 130) + "x", Rep(' ', 128) + "x"},
      {"tab stops at 128 pending", "abcd" + Rep(' ', 125) + "\tx", "abcd" + Rep(' ', 128) + "x"},
      {"junk at 128 pending", Rep(' ', 128) + "\x01\t x", Rep(' ', 128) + "x"},
      {"tab after long run keeps column", Rep('g', 200) + "\tx", Rep('g', 128) + "        x"},
  };
  for (const auto& c : cases) {
    auto r = RunProgram({ProgramPath("textscrub")}, c.in);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    EXPECT_EQ(r.status, 0) << c.name;
  }
}

// The output must still come from standard input: "file" is not opened and "--help" prints
// nothing. The tab at column 1 gives seven blanks.
TEST(Textscrub, ArgumentsChangeNothing) {
  auto r = RunProgram({ProgramPath("textscrub"), "-x", "--help", "file"}, "a\tb\n");
  EXPECT_EQ(r.out, "a       b\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Random input across the block boundaries of the program, biased towards the
// bytes that matter: blanks, tabs, newlines, junk and long graphic runs.
TEST(Textscrub, RandomInputMatchesModel) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 6; ++round) {
    std::string in;
    // The first three rounds have at least 1000 to 5999 bytes, the others 300000 to 304999; the
    // last piece may run past that.
    size_t size = (round < 3 ? 1000 : 300000) + rng() % 5000;
    while (in.size() < size) {
      switch (rng() % 7) {
        // Up to 299 equal characters, so that runs fall on both sides of the cut at 128.
        case 0: in.append(rng() % 300, "abcXYZ09"[rng() % 8]); break;
        case 1: in.append(rng() % 200, ' '); break;
        case 2: in.append(rng() % 20, '\t'); break;
        case 3: in += '\n'; break;
        case 4: in += static_cast<char>(rng() % 256); break;
        case 5: in += "word. "; break;
        default: in += "te\xE9xt\x01 "; break;
      }
    }
    auto r = RunProgram({ProgramPath("textscrub")}, in);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of some 300000 bytes.
    EXPECT_TRUE(r.out == Model(in)) << "round " << round << " differs from the model";
  }
}

}  // namespace
