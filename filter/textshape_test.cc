// textshape through the real binary: command line, byte filter, the scanner's
// rules under its three start conditions, the limits and the length limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using kvwtest::ProgramPath;
using kvwtest::RunProgram;
using namespace std::string_literals;

// Starts the textshape binary with arguments and standard input, then checks standard output,
// standard error and exit status. Tables of Case go through RunCases, with the expected warnings
// put together by Trunc and CutWarnings; tests that need a partial match or another program name
// call RunProgram themselves. Usage and the length message are expected on standard output,
// warnings on standard error. The last test feeds random text and checks general properties
// instead of exact output.
const std::string kUsage =
    "Usage: textshape [-l] [-b <max-blank-lines>] [-w <characters-per-word>] [-s <words-per-sentence>] "
    "[-p <sentences-per-paragraph>] [-d <paragraphs-per-document>] [-c <characters-per-paragraph>] "
    "[-S <sentence-separator>] [-P <paragraph-separator>]\n";
// Expected at the end of standard output, together with status 1; the text of the failed match
// attempt is not written before it.
const std::string kTooLong = "Input string too long, limit 1024\n";
const std::string kBoundary = "*** BRS DOCUMENT BOUNDARY ***";
// Holds for runs started under the name textshape, since the program takes the name in its
// warnings from argv[0].
const std::string kTruncDoc = "textshape: warning: document truncated, too many paragraphs\n";

std::string Rep(char c, size_t n) { return std::string(n, c); }
// The word is the whole text still uncut when the limit strikes, not the piece that is kept:
// "abcdefgh" at limit 3 is reported as "abcdefgh" and then as "defgh"; the rest "gh" fits.
std::string Trunc(const std::string& word, int n) {
  return "textshape: warning: \"" + word + "\" truncated to " + std::to_string(n) + " characters\n";
}
// The warnings for a word of n characters cut into pieces of 50.
std::string CutWarnings(char c, size_t n) {
  std::string w;
  // For n = 1023 this gives 20 warnings, naming 1023, 973 and so on down to 73 characters; the
  // last 23 fit. A word of exactly 50 gives none.
  for (; n > 50; n -= 50) w += Trunc(Rep(c, n), 50);
  return w;
}

// The args leave out the program path, which RunCases puts in front. The fields out, err and
// status must match exactly.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string in, out, err;
  int status;
};

// EXPECT rather than ASSERT lets the remaining cases run after a failure; the case name tells
// which one it was.
void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    std::vector<std::string> argv = {ProgramPath("textshape")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(argv, c.in);
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

// Limits are checked after all options are parsed, so a refused value leads to usage on standard
// output, status 1 and no shaped text. The "-b 0" after an operand or "--" shows that parsing has
// ended: were it read, the run would be refused.
TEST(Textshape, CommandLine) {
  // With "-s 1" the separator follows the word directly and the blank of the input comes after it,
  // hence three blanks in "a.   b.  ". With "-c -5" the limit is already passed before the first
  // word, so separator and label precede "ab". In "grouped flags", -l leaves "one two" unshaped
  // until "..TEXT:" begins body text. A newline follows the paragraph separator, also when -P
  // replaces it.
  RunCases({
      {"empty input", {}, "", "", "", 0},
      {"defaults keep plain text", {}, "One two.  Three\n", "One two.  Three\n", "", 0},
      {"-b 0 refused", {"-b", "0"}, "x", kUsage, "", 1},
      {"-w without digits refused", {"-w", "abc"}, "x", kUsage, "", 1},
      {"-s negative refused", {"-s", "-1"}, "x", kUsage, "", 1},
      {"-p 0 refused", {"-p", "0"}, "x", kUsage, "", 1},
      {"-d 0 accepted", {"-d", "0"}, "x", "x", "", 0},
      {"-c negative accepted", {"-c", "-5"}, "ab", ".  \n\n..TEXT:\nab", "", 0},
      {"later option wins", {"-b", "5", "-b", "7"}, "a\n" + Rep('\n', 10) + "b", "a\n" + Rep('\n', 7) + "b", "", 0},
      {"digits then text", {"-b", "12abc"}, Rep('\n', 15), Rep('\n', 12), "", 0},
      {"blank and sign before digits", {"-b", " +2"}, Rep('\n', 5), Rep('\n', 2), "", 0},
      {"argument joined", {"-b3"}, Rep('\n', 5), Rep('\n', 3), "", 0},
      {"huge count held at the bound", {"-b", "99999999999"}, Rep('\n', 5), Rep('\n', 5), "", 0},
      {"huge negative count refused", {"-b", "-99999999999"}, "x", kUsage, "", 1},
      {"grouped flags", {"-lb", "3", "-s", "1"}, "one two\n\n\n\n\n..TEXT:\nx", "one two\n\n\n\n..TEXT:\n\nx.  ", "", 0},
      {"operand ends options", {"-s", "1", "file.txt", "-b", "0"}, "a b", "a.   b.  ", "", 0},
      {"double dash ends options", {"-s", "1", "--", "-b", "0"}, "a b", "a.   b.  ", "", 0},
      {"empty sentence separator", {"-S", "", "-s", "2", "-p", "1"}, "a b c", "a b\n\n..TEXT:\n c", "", 0},
      {"separators taken literally", {"-S", "\\n", "-s", "1", "-P", "<P>", "-p", "1"}, "a", "a\\n<P>\n", "", 0},
      {"separator of 31 characters", {"-S", Rep('#', 31), "-s", "1"}, "a", "a" + Rep('#', 31), "", 0},
      {"separator of 32 characters refused", {"-P", Rep('#', 32)}, "a", kUsage, "", 1},
  });
}

// Without options every limit stands at its default: 20 blank lines, 50
// characters per word, 120 words per sentence, 120 sentences per paragraph,
// 40000 characters per paragraph and 45000 paragraphs per document.
TEST(Textshape, DefaultLimits) {
  auto repeat = [](const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  };
  // Each input goes just past one default. The character case raises -s and -p to a million, as
  // 6667 words would otherwise get sentence separators after every 120. In the paragraph case the
  // labels themselves count: the 45000th is still written, then the rest is skipped with a
  // warning.
  RunCases({
      {"blank lines", {}, Rep('\n', 25), Rep('\n', 20), "", 0},
      {"characters per word", {}, Rep('w', 51), Rep('w', 51), Trunc(Rep('w', 51), 50), 0},
      {"words per sentence", {}, repeat("a ", 120) + "b", repeat("a ", 119) + "a.   b", "", 0},
      {"sentences per paragraph", {}, repeat("x!  ", 120) + "y", repeat("x!  ", 120) + "\n\n..TEXT:\ny", "", 0},
      // Each word and its blank count six: the 6667th word would pass 40000.
      {"characters per paragraph", {"-s", "1000000", "-p", "1000000"}, repeat("abcd ", 6667),
       repeat("abcd ", 6666) + ".  \n\n..TEXT:\nabcd ", "", 0},
      {"paragraphs per document", {}, repeat("..TEXT:\n", 45000) + "x",
       repeat("..TEXT:\n\n", 44999) + "..TEXT:\n", kTruncDoc, 0},
  });
}

// getopt writes these diagnostics itself, in the wording of the C library, here that of glibc. The
// test therefore searches for fragments instead of comparing the whole error text.
TEST(Textshape, OptionParserDiagnostics) {
  static const struct {
    std::vector<std::string> args;
    const char* diagnostic;
    const char* absent;  // what a parser that went on would also report
  } cases[] = {
      {{"-x"}, "invalid option", "requires"},
      {{"-s", "2", "-b"}, "requires an argument", "invalid"},
      {{"-x", "-y", "-b"}, "invalid option -- 'x'", "'y'"},  // parsing stops at the bad option
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {ProgramPath("textshape")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(argv, "text");
    EXPECT_EQ(r.out, kUsage) << c.args[0];
    EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1);
  }
}

// Warnings and the usage text name the program by the last part of its path.
TEST(Textshape, ProgramNameFromInvocation) {
  kvwtest::ScopedTempDir dir;
  std::string link = dir.Join("shaper");
  // A link target is resolved from the directory of the link, so the program path has to be
  // absolute here.
  ASSERT_EQ(symlink(ProgramPath("textshape").c_str(), link.c_str()), 0);
  auto r = RunProgram({link, "-w", "2"}, "abc");
  // The whole word is still written: cutting affects how it is counted and brings a warning, but
  // drops no characters.
  EXPECT_EQ(r.out, "abc");
  EXPECT_EQ(r.err, "shaper: warning: \"abc\" truncated to 2 characters\n");
  r = RunProgram({link, "-b", "0"});
  EXPECT_EQ(r.out, "Usage: shaper" + kUsage.substr(std::string("Usage: textshape").size()));
  // A name longer than 63 characters is cut.
  std::string longName = std::string(63, 'n') + "tail";
  // programName has room for 63 characters and the closing 0, so "tail" must be missing from the
  // warning.
  ASSERT_EQ(symlink(ProgramPath("textshape").c_str(), dir.Join(longName).c_str()), 0);
  r = RunProgram({dir.Join(longName), "-w", "2"}, "abc");
  EXPECT_EQ(r.err, std::string(63, 'n') + ": warning: \"abc\" truncated to 2 characters\n");
}

// Dropped bytes do not separate words: "a", "bc" and "d" join to "abcd", which is then too long
// for "-w 3". The carriage return is kept, and it keeps "!" from ending a sentence; otherwise "-p
// 1" would insert a label before "b".
TEST(Textshape, ByteFilterAndEndOfInput) {
  RunCases({
      {"junk bytes vanish inside a word", {"-w", "3"}, "a\x01" "bc\x80" "d", "abcd", Trunc("abcd", 3), 0},
      {"high bytes and controls dropped", {}, "x\xff\x7f\x1b y\n", "x y\n", "", 0},
      {"byte 0 ends the run", {}, "ab\0cd\n"s, "ab", "", 0},
      {"byte 0 at line start", {"-l"}, "copy\n\0..TEXT:\n"s, "copy\n", "", 0},
      {"carriage return is a single character", {"-p", "1"}, "a!\r\nb", "a!\r\nb", "", 0},
  });
}

// With "-s 2 -p 2", "a b" fills the first sentence and "c d" the second, which also fills the
// paragraph, so separator and label follow d and counting starts anew at e. In the last case the
// "..TEXT:" of the input is paragraph 1 and the inserted label is paragraph 2, which reaches "-d
// 2": the body is skipped up to "..AU:".
TEST(Textshape, WorkedExamples) {
  RunCases({
      {"sentence limit", {"-s", "3"}, "one two three four", "one two three.   four", "", 0},
      {"character limit forces a break", {"-c", "20"}, "aaaa bbbb cccc dddd",
       "aaaa bbbb cccc .  \n\n..TEXT:\ndddd", "", 0},
      {"sentence and paragraph limits", {"-s", "2", "-p", "2"}, "a b c d e f g\n",
       "a b.   c d.  \n\n..TEXT:\n e f.   g\n", "", 0},
      {"long words cut", {"-w", "3"}, "abcdefgh ij", "abcdefgh ij", Trunc("abcdefgh", 3) + Trunc("defgh", 3), 0},
      {"cut rest begins with a period", {"-w", "3"}, "abc.def", "abc.def", Trunc("abc.def", 3), 0},
      {"sentence ends kept", {}, "Hello world!  How are you?\nFine.\n", "Hello world!  How are you?\nFine.\n", "", 0},
      {"blanks before a newline dropped", {}, "Why? Because.  Yes!  \n", "Why? Because.  Yes!\n", "", 0},
      {"load stream", {"-l"},
       kBoundary + "\n..TI:\nTitle line\n..TEXT:\nOne two.  Three!\n\n\n\nFour\n",
       kBoundary + "\n\n..TI:\nTitle line\n..TEXT:\n\nOne two.  Three!\n\n\n\nFour\n", "", 0},
      {"paragraph limit of a document", {"-l", "-d", "2", "-s", "2", "-p", "1"},
       kBoundary + "\n..TEXT:\na b c d e f\n..AU:\nSmith\n",
       kBoundary + "\n\n..TEXT:\n\na b.  \n\n..TEXT:\n..AU:\n\nSmith\n", kTruncDoc, 0},
  });
}

// Many cases set a limit to 1 so that an otherwise invisible decision shows in the output. With
// "-p 1" a recognised sentence end brings a label: "(end).  " does, while in "pi.  " the period
// belongs to the word and nothing is inserted. With "-s 1" a separator marks what was counted as a
// word, so the text after "..Label-1:" or after a skipped body can be seen to be copied unshaped.
// "-d 0" takes effect when a paragraph is started, not before.
TEST(Textshape, ScannerRules) {
  RunCases({
      {"word of exactly the limit", {"-w", "3"}, "abc", "abc", "", 0},
      {"one character over the limit", {"-w", "4"}, "abcde", "abcde", Trunc("abcde", 4), 0},
      {"cut leaves a period", {"-w", "4"}, "abcd.", "abcd.", Trunc("abcd.", 4), 0},
      {"cut words count as words", {"-w", "2", "-s", "2"}, "abcde", "abcd.  e", Trunc("abcde", 2) + Trunc("cde", 2), 0},
      {"blank line limit", {"-b", "1"}, "a\n\n\n\nb\n", "a\n\nb\n", "", 0},
      {"blank count runs on across copied fields", {"-b", "2", "-l"},
       kBoundary + "\n\n\n\n..TI:\n\n\nx\n", kBoundary + "\n\n\n\n..TI:\nx\n", "", 0},
      {"blanks and tabs make an empty line", {}, "a\n \t \nb", "a\n\nb", "", 0},
      {"blanks and tabs in copyState", {"-l"}, "a\n \t \nb", "a\n\nb", "", 0},
      {"blank lines in skipState", {"-d", "1"}, "..TEXT:\nx\n \t\ny\n..AU:\nz", "..TEXT:\n\n..AU:\n\nz", kTruncDoc, 0},
      {"label line", {"-s", "1"}, "..Label-1:rest\na b\n..TEXT:\nc d",
       "..Label-1:\nrest\na b\n..TEXT:\n\nc.   d.  ", "", 0},
      {"label-like texts", {"-l"}, "..TEXTS:\n..text:\n", "..TEXTS:\n..text:\n", "", 0},
      {"label needs a letter first", {}, "..1a:\n...\n", "..1a:\n...\n", "", 0},
      {"label only at line start", {"-s", "1"}, "x ..AB:\n", "x.   ..AB.  :\n", "", 0},
      {"sentence end after a parenthesis", {"-p", "1"}, "x (end).  Next", "x (end).  \n\n..TEXT:\nNext", "", 0},
      {"period inside a word", {"-p", "1"}, "It is pi.  Next", "It is pi.  Next", "", 0},
      {"terminator and one blank", {"-p", "1"}, "a ! b", "a ! b", "", 0},
      {"terminator and three blanks", {"-p", "1"}, "a !   b", "a !  \n\n..TEXT:\n b", "", 0},
      {"terminator, blanks, newline", {"-p", "1"}, "a ?   \nb", "a ?\n\n\n..TEXT:\nb", "", 0},
      {"terminator at line start", {"-p", "1"}, "a\n.  b", "a\n.  \n\n..TEXT:\nb", "", 0},
      {"one-character word", {"-s", "1"}, "a", "a.  ", "", 0},
      {"boundary line", {}, kBoundary + "\nx y\n..TEXT:\na", kBoundary + "\n\nx y\n..TEXT:\n\na", "", 0},
      {"boundary only at line start", {"-l"}, "x " + kBoundary + "\n", "x " + kBoundary + "\n", "", 0},
      {"almost a boundary", {"-s", "1"}, "*** BRS DOC\n", "*** BRS.   DOC.  \n", "", 0},
      {"paragraph limit at a label", {"-d", "2"}, "a\n..TEXT:\nb\n..TEXT:\nc d\n..AU:\ne",
       "a\n..TEXT:\n\nb\n..TEXT:\n..AU:\n\ne", kTruncDoc, 0},
      {"TEXT in skipState leads to copyState", {"-d", "1", "-s", "1"}, "..TEXT:\nx\n..TEXT:\ny z\n",
       "..TEXT:\n..TEXT:\n\ny z\n", kTruncDoc, 0},
      {"every document truncated", {"-l", "-d", "1"},
       kBoundary + "\n..TEXT:\nbody one\n" + kBoundary + "\n..TEXT:\nbody two\n",
       kBoundary + "\n\n..TEXT:\n" + kBoundary + "\n\n..TEXT:\n", kTruncDoc + kTruncDoc, 0},
      {"character limit on single characters", {"-c", "3"}, "(((((", "(((\n\n..TEXT:\n((", "", 0},
      {"paragraph limit of 0", {"-d", "0", "-p", "1"}, "a !  b !  c", "a !  \n\n..TEXT:\n", kTruncDoc, 0},
      {"byte 0 inside a word", {}, "wo\0rd"s, "wo", "", 0},
  });
}

// A match attempt may read 1024 characters, including the one that shows where the match ends. A
// word of 1023 therefore passes, and one of 1024 fails even at the end of input. A label ends at
// its colon and needs no further character, so it may fill all 1024: two periods, 1021 letters and
// the colon. Copied text is not matched as one piece, so 5000 characters on a line are accepted.
TEST(Textshape, LengthLimit) {
  std::string w1023 = Rep('w', 1023), w1024 = Rep('w', 1024);
  std::string label1024 = ".." + Rep('L', 1021) + ":";
  RunCases({
      {"word of 1023 characters", {}, w1023 + " x", w1023 + " x", CutWarnings('w', 1023), 0},
      {"word of 1023 at the end", {"-w", "1023"}, w1023, w1023, "", 0},
      {"word of 1024 characters", {}, "x " + w1024 + " y", "x " + kTooLong, "", 1},
      {"word of 1024 at the end", {}, w1024, kTooLong, "", 1},
      {"blank line of 1023 blanks", {}, "a\n" + Rep(' ', 1023) + "\nb", "a\n\nb", "", 0},
      {"line beginning with 1024 blanks", {}, "a\n" + Rep(' ', 1024) + "x", "a\n" + kTooLong, "", 1},
      {"tabs count too", {"-l"}, Rep('\t', 1024) + "\n", kTooLong, "", 1},
      {"terminator and 1022 blanks", {}, "a !" + Rep(' ', 1022) + "b", "a !" + Rep(' ', 1022) + "b", "", 0},
      {"terminator and 1023 blanks", {}, "a !" + Rep(' ', 1023) + "b", "a " + kTooLong, "", 1},
      {"label of 1024 characters", {}, label1024 + "\nx", label1024 + "\n\nx", "", 0},
      {"label text of 1024 characters", {}, ".." + Rep('L', 1022) + ":", kTooLong, "", 1},
      {"label in skipState", {"-d", "1"}, "..TEXT:\n.." + Rep('L', 1022), "..TEXT:\n" + kTooLong, kTruncDoc, 1},
      {"long copied line is fine", {"-l"}, Rep('c', 5000) + "\n", Rep('c', 5000) + "\n", "", 0},
  });
}

// Random and adversarial input: the program ends normally with status 0, or
// with status 1 after the length-limit message, and writes only characters the
// scanner can see. Under the sanitizer build any memory or UB fault fails here.
TEST(Textshape, RandomAndAdversarialInput) {
  std::mt19937 rng(20261226);
  // All sets pass the option checks, so status 1 can come from the length limit alone. They cover
  // the smallest limits, zero and negative values, empty separators, and the largest int, where a
  // counter or sum could overflow.
  const std::vector<std::vector<std::string>> option_sets = {
      {},
      {"-l"},
      {"-w", "1", "-s", "1", "-p", "1", "-b", "1"},
      {"-l", "-d", "1", "-c", "0"},
      {"-d", "-3", "-c", "-1", "-S", "", "-P", ""},
      {"-w", "2147483647", "-c", "2147483647", "-d", "2147483647"},
  };
  const char* pieces[] = {"..TEXT:\n", "..AU:", "..", "*** BRS DOCUMENT BOUNDARY ***\n", ".  ", "!\n",
                          "? ", "\t", "\n", "\n\n\n", "U.S.", "word", " ", "\r\n", "~_", "-", ":"};
  for (int round = 0; round < 60; ++round) {
    std::string in;
    size_t size = 200 + rng() % 6000;
    while (in.size() < size) {
      switch (rng() % 8) {
        // Runs of up to 1099 characters can pass the limit of 1024, so both exit statuses are
        // within reach.
        case 0: in.append(rng() % 1100, "w. \t"[rng() % 4]); break;  // long words, blank runs
        case 1: in += static_cast<char>(rng() % 256); break;
        case 2: in += ".." + std::string(rng() % 1100, 'L'); break;  // long label-like text
        default: in += pieces[rng() % (sizeof pieces / sizeof pieces[0])]; break;
      }
    }
    // Every tenth round gets a byte 0 in the middle, which ends the input there for the scanner.
    if (round % 10 == 9) in.insert(in.size() / 2, 1, '\0');
    // Sixty rounds over six sets give each set ten runs.
    const auto& opts = option_sets[round % option_sets.size()];
    std::vector<std::string> argv = {ProgramPath("textshape")};
    argv.insert(argv.end(), opts.begin(), opts.end());
    auto r = RunProgram(argv, in);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << "round " << round << " status " << r.status << "\n"
                                                 << r.err.substr(0, 2000);
    if (r.status == 1) {
      // Without this check a shorter output would make the unsigned subtraction below wrap around.
      ASSERT_GE(r.out.size(), kTooLong.size());
      EXPECT_EQ(r.out.substr(r.out.size() - kTooLong.size()), kTooLong) << "round " << round;
    }
    // The undefined-behaviour sanitizer by default reports and carries on, so the exit status
    // alone would not reveal its findings.
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err.substr(0, 2000);
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err.substr(0, 2000);
    // As unsigned char, a byte from 0x80 up stays positive and is shown as 128 to 255 in the
    // failure message.
    for (unsigned char c : r.out) {
      ASSERT_TRUE(c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || (c >= 0x20 && c < 0x7F))
          << "round " << round << " wrote byte " << int(c);
    }
  }
}

}  // namespace
