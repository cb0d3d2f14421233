// The scanner in process: the direct scan of ordinary body text from the input
// buffer must give exactly what the rules give one attempt at a time.
#include "shape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

struct Result {
  int status;
  std::string out, err;
};

Result Scan(const std::string& in, Start_condition start, bool fast) {
  Result r;
  shape_SetFastPath(fast);
  shape_BeginMemory(start, reinterpret_cast<const unsigned char*>(in.data()), in.size(), &r.out, &r.err);
  r.status = yylex();
  shape_Flush();
  shape_SetFastPath(true);
  return r;
}

TEST(ShapeScanner, DirectScanMatchesTheRules) {
  static const struct {
    int words, sentences, paragraphs, documents, chars, wordChars;
    const char* sentenceSep;
    Start_condition start;
  } settings[] = {
      {120, 120, 45000, 40000, 50, 50, ".  ", shapeState},
      {3, 2, 5, 200, 50, 6, ".  ", shapeState},
      {1, 1, 3, 30, 50, 1, "", copyState},
      {7, 3, 1000, 0, 50, 4, "#", shapeState},
      {120, 120, -1, -1, 50, 50, ".  ", copyState},
  };
  const char* pieces[] = {"word", "U.S.", "3.14", "e.g.", "x", " ", "  ", ", ", "\t", "(a)", "!  ", ".  ",
                          "? ", "\n", "\n\n", "\r\n", "..TEXT:\n", "..AU:\n", "*** BRS DOCUMENT BOUNDARY ***\n",
                          "\x01", "\xC3\xA9", "~_~", "-"};
  std::mt19937 rng(7);
  for (const auto& s : settings) {
    shape_DefaultSettings();
    std::strcpy(programName, "textshape");
    maxWordsPerSentence = s.words;
    maxSentencesPerParagraph = s.sentences;
    maxParagraphsPerDocument = s.documents;
    maxCharactersPerParagraph = s.chars;
    maxCharactersPerWord = s.wordChars;
    std::strcpy(sentenceSeparator, s.sentenceSep);
    for (int round = 0; round < 20; ++round) {
      std::string in;
      size_t size = 3000 + rng() % 20000;
      while (in.size() < size) {
        if (rng() % 50 == 0)
          in.append(rng() % 1100, 'w');  // long words, up to past the limit
        else
          in += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
      }
      Result slow = Scan(in, s.start, false), fast = Scan(in, s.start, true);
      ASSERT_EQ(fast.status, slow.status) << "round " << round;
      ASSERT_TRUE(fast.out == slow.out) << "round " << round << ": outputs differ";
      ASSERT_EQ(fast.err, slow.err) << "round " << round;
    }
  }
}

}  // namespace
