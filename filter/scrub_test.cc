// scrub_Block against a byte-at-a-time model, on both the 16-byte and the
// 64-byte path, with the input cut into blocks at random places.
#include "scrub.h"
#include "scrub_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using scrubmodel::Model;

// Scrubs in through scrub_Block in blocks whose sizes come from rng (0 for
// one block), then scrub_Finish.
std::string Scrub(const std::string& in, std::mt19937* rng) {
  Scrub_state st;
  std::string out;
  std::vector<char> buf;
  size_t at = 0;
  while (at < in.size()) {
    size_t n = rng ? std::min<size_t>(in.size() - at, 1 + (*rng)() % 300) : in.size();
    buf.assign(scrub_OutputBound(n), '\x7f');
    size_t w = scrub_Block(&st, reinterpret_cast<const unsigned char*>(in.data()) + at, n,
                           buf.data());
    out.append(buf.data(), w);
    at += n;
  }
  buf.assign(128, '\x7f');
  out.append(buf.data(), scrub_Finish(&st, buf.data()));
  return out;
}

// Random input made of the pieces that matter to the chunked paths: graphic
// and blank runs around the limit of 128, tabs at every column, junk before
// and after separators, newlines after blanks and carriage returns.
std::string RandomInput(std::mt19937& rng, size_t size) {
  static const char* const kBits[] = {"\r\n", " \xA0", "\x01 ", "\xC3\xAF", " \n", "\t\n",
                                      "\n\t", "\t\t", " \t", "\x7f\x80", "\n\n", ", "};
  std::string in;
  while (in.size() < size) {
    switch (rng() % 9) {
      case 0: in.append(rng() % 2 ? 90 + rng() % 50 : rng() % 40, "abXY09.,"[rng() % 8]); break;
      case 1: in.append(rng() % 2 ? 90 + rng() % 50 : rng() % 12, ' '); break;
      case 2: in.append(1 + rng() % 3, '\t'); break;
      case 3: in.append(1 + rng() % 9, 'w'); break;
      case 4: in += static_cast<char>(rng() % 256); break;
      case 5: in += kBits[rng() % (sizeof kBits / sizeof kBits[0])]; break;
      case 6: in += ' '; break;
      case 7: in.append(rng() % 40, "\x01\t \x90"[rng() % 4]); break;
      default: in += "word "; break;
    }
  }
  return in;
}

class ScrubPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // A processor without the instructions is no component to be started:
    // its path cannot be tested on it, and that is no fault of the tree.
    if (!scrub_UseWidePath(GetParam())) GTEST_SKIP() << "this processor has no 64-byte path";
  }
  void TearDown() override { scrub_UseWidePath(true); }
};

TEST_P(ScrubPaths, RandomInputMatchesModel) {
  std::mt19937 rng(GetParam() ? 777 : 555);
  for (int round = 0; round < 400; ++round) {
    std::string in = RandomInput(rng, round < 200 ? 1 + rng() % 200 : 1000 + rng() % 3000);
    std::string want = Model(in);
    ASSERT_EQ(Scrub(in, nullptr), want) << "round " << round << " in one block";
    ASSERT_EQ(Scrub(in, &rng), want) << "round " << round << " in random blocks";
  }
}

// Every offset of a tab, a newline after blanks and a long run against the
// 64-byte chunk grid.
TEST_P(ScrubPaths, SpecialBytesAtEveryOffset) {
  static const std::string kTails[] = {"\tx", "  \nx", "\x01\x02y", std::string(130, 'g') + " z",
                                       std::string(127, ' ') + "\t\tq", "\r\n"};
  for (const auto& tail : kTails) {
    for (size_t lead = 0; lead < 140; ++lead) {
      for (const char* head : {"", "ab ", " ", "\xE9", "\t"}) {
        std::string in = head + std::string(lead, lead % 3 ? 'k' : ' ') + tail + "end";
        ASSERT_EQ(Scrub(in, nullptr), Model(in)) << "lead " << lead;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Both, ScrubPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Wide" : "Narrow"; });

}  // namespace
