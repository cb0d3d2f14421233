// The scanner in process: the direct scan of ordinary body text from the input
// buffer must give exactly what the rules give one attempt at a time.
#include "shape.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "test_support.h"

namespace {

struct Result {
  int status;
  std::string out, err;
};

Result Scan(const std::string& in, Start_condition start, bool fast, bool wide = true) {
  Result r;
  shape_SetFastPath(fast);
  shape_SetWideScan(wide);
  shape_BeginMemory(start, reinterpret_cast<const unsigned char*>(in.data()), in.size(), &r.out, &r.err);
  r.status = yylex();
  shape_Flush();
  shape_SetFastPath(true);
  shape_SetWideScan(true);
  return r;
}

// Body text and load stream pieces of every kind, with now and then a long
// word of up to longest characters between blanks.
std::string RandomText(std::mt19937& rng, size_t size, unsigned longest) {
  static const char* const pieces[] = {
      "word", "U.S.", "3.14", "e.g.", "x", " ", "  ", ", ", "\t", "(a)", "!  ", ".  ", "? ", "\n", "\n\n", "\r\n",
      "..TEXT:\n", "..AU:\n", "*** BRS DOCUMENT BOUNDARY ***\n", "\x01", "\xC3\xA9", "~_~", "-"};
  std::string in;
  while (in.size() < size) {
    if (rng() % 50 == 0)
      in += ' ' + std::string(rng() % (longest + 1), 'w') + ' ';
    else
      in += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
  }
  return in;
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
      std::string in = RandomText(rng, 3000 + rng() % 20000, 1100);  // up to past the limit
      Result slow = Scan(in, s.start, false);
      for (bool wide : {false, true}) {
        Result fast = Scan(in, s.start, true, wide);
        ASSERT_EQ(fast.status, slow.status) << "round " << round << " wide " << wide;
        ASSERT_TRUE(fast.out == slow.out) << "round " << round << " wide " << wide << ": outputs differ";
        ASSERT_EQ(fast.err, slow.err) << "round " << round << " wide " << wide;
      }
    }
  }
}

// Short lines of words: newlines that a word follows are taken with the words
// around them, also where a word, sentence or paragraph limit falls among them.
TEST(ShapeScanner, DirectScanOfShortLinesMatchesTheRules) {
  static const char* const pieces[] = {"a", "load", "U.S.", "e.g.", "3.14", "x_y", " ", " ", ", ", "\n", "\n",
                                       "\n\n", "\n ", "\n.", ".  ", "\x01", "\n\x01w"};
  std::mt19937 rng(23);
  for (int round = 0; round < 200; ++round) {
    shape_DefaultSettings();
    std::strcpy(programName, "textshape");
    maxWordsPerSentence = 1 + static_cast<int>(rng() % 40);
    maxSentencesPerParagraph = 1 + static_cast<int>(rng() % 20);
    maxCharactersPerParagraph = 1 + static_cast<int>(rng() % 400);
    maxCharactersPerWord = 1 + static_cast<int>(rng() % 12);
    if (round % 4 == 0) maxCharactersPerParagraph = 40000, maxWordsPerSentence = 120;
    std::string in(rng() % 70, 'w');  // shifts the blocks against the text
    while (in.size() < 6000) in += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    Result slow = Scan(in, shapeState, false);
    for (bool wide : {false, true}) {
      Result fast = Scan(in, shapeState, true, wide);
      ASSERT_EQ(fast.status, slow.status) << "round " << round << " wide " << wide;
      ASSERT_TRUE(fast.out == slow.out) << "round " << round << " wide " << wide << ": outputs differ";
      ASSERT_EQ(fast.err, slow.err) << "round " << round << " wide " << wide;
    }
  }
}

// Read from a file the input arrives in blocks: the direct scan stops short
// of each block's end and the rules carry the attempts across it.
TEST(ShapeScanner, ReadingInBlocksMatchesTheRules) {
  kvwtest::ScopedTempDir dir;
  std::mt19937 rng(11);
  shape_DefaultSettings();
  std::strcpy(programName, "textshape");
  maxWordsPerSentence = 5;
  maxSentencesPerParagraph = 4;
  maxCharactersPerWord = 7;
  maxCharactersPerParagraph = 300;
  const std::string in = RandomText(rng, 600 * 1024, 900);
  const std::string inPath = dir.Join("in"), outPath = dir.Join("out"), errPath = dir.Join("err");
  ASSERT_TRUE(kvwtest::WriteFile(inPath, in));
  for (Start_condition start : {shapeState, copyState}) {
    int inFd = open(inPath.c_str(), O_RDONLY);
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_TRUE(inFd >= 0 && outFd >= 0 && errFd >= 0);
    shape_Begin(start, inFd, outFd, errFd);
    int status = yylex();
    shape_Flush();
    close(inFd);
    close(outFd);
    close(errFd);
    Result slow = Scan(in, start, false);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(status, slow.status);
    EXPECT_TRUE(kvwtest::ReadFile(outPath) == slow.out) << "outputs differ, start " << start;
    EXPECT_TRUE(kvwtest::ReadFile(errPath) == slow.err) << "warnings differ, start " << start;
  }
}

}  // namespace
