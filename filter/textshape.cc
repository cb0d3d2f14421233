// textshape: the full-text load filter. Copies a BRS load stream from standard
// input to standard output and shapes the body text within the limits set on
// the command line (see shape.h and textshape(1)).
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shape.h"

namespace {

const char options[] = "lb:w:s:p:d:c:S:P:";
const char usage[] =
    "Usage: %s [-l] [-b <max-blank-lines>] [-w <characters-per-word>] [-s <words-per-sentence>] "
    "[-p <sentences-per-paragraph>] [-d <paragraphs-per-document>] [-c <characters-per-paragraph>] "
    "[-S <sentence-separator>] [-P <paragraph-separator>]\n";

// The decimal conversion of atoi: leading white space, an optional sign and
// the digits that follow; anything after them is ignored, no digits give 0.
// Values beyond the range of int are held at its bounds.
int toInt(const char* s) {
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  long long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) v = -v;
  if (v > INT_MAX) v = INT_MAX;
  return static_cast<int>(v);
}

// Copies a separator argument; false when it is longer than 31 characters.
bool setSeparator(char* to, const char* from) {
  std::size_t n = std::strlen(from);
  if (n > 31) return false;
  std::memcpy(to, from, n + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argc > 0 && argv[0] ? argv[0] : "";
  const char* slash = std::strrchr(name, '/');
  std::snprintf(programName, sizeof programName, "%s", slash ? slash + 1 : name);
  shape_DefaultSettings();

  // "+": options end at the first operand, as POSIX getopt does.
  char optionString[sizeof options + 1] = "+";
  std::strcat(optionString, options);
  bool failed = false;
  bool loadStream = false;
  int opt;
  while (!failed && (opt = getopt(argc, argv, optionString)) != -1) {
    switch (opt) {
      case 'l': loadStream = true; break;
      case 'b': maxBlankLines = toInt(optarg); break;
      case 'w': maxCharactersPerWord = toInt(optarg); break;
      case 's': maxWordsPerSentence = toInt(optarg); break;
      case 'p': maxSentencesPerParagraph = toInt(optarg); break;
      case 'd': maxParagraphsPerDocument = toInt(optarg); break;
      case 'c': maxCharactersPerParagraph = toInt(optarg); break;
      case 'S': failed = !setSeparator(sentenceSeparator, optarg); break;
      case 'P': failed = !setSeparator(paragraphSeparator, optarg); break;
      default: failed = true; break;  // getopt wrote its diagnostic
    }
  }
  if (maxBlankLines < 1 || maxWordsPerSentence < 1 || maxSentencesPerParagraph < 1 ||
      maxCharactersPerWord < 1)
    failed = true;
  if (failed) {
    std::printf(usage, programName);
    return 1;
  }

  shape_Begin(loadStream ? copyState : shapeState, 0, 1, 2);
  int status = yylex();
  shape_Flush();
  return status;
}
