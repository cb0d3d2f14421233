#include "shape.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "write_all.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

int maxBlankLines;
int maxCharactersPerWord;
int maxWordsPerSentence;
int maxSentencesPerParagraph;
int maxParagraphsPerDocument;
int maxCharactersPerParagraph;
char sentenceSeparator[32];
char paragraphSeparator[32];
char programName[64];

namespace {

// ---- Character classes (POSIX locale) --------------------------------------

enum : unsigned char {
  kKeep = 1,   // reaches the scanner
  kWord = 2,   // letter, digit, underscore, tilde
  kLabel = 4,  // letter, digit, hyphen, underscore
  kLetter = 8,
  kWordTail = 16,  // may continue a word: a word character or a period
};

struct Class_table {
  unsigned char c[256] = {};
  constexpr Class_table() {
    for (int i = 0x20; i <= 0x7E; ++i) c[i] |= kKeep;
    for (int i : {'\t', '\n', '\v', '\f', '\r'}) c[i] |= kKeep;
    for (int i = 'A'; i <= 'Z'; ++i) c[i] |= kWord | kLabel | kLetter;
    for (int i = 'a'; i <= 'z'; ++i) c[i] |= kWord | kLabel | kLetter;
    for (int i = '0'; i <= '9'; ++i) c[i] |= kWord | kLabel;
    c[static_cast<unsigned char>('_')] |= kWord | kLabel;
    c[static_cast<unsigned char>('~')] |= kWord;
    c[static_cast<unsigned char>('-')] |= kLabel;
    for (int i = 0; i < 256; ++i)
      if (c[i] & kWord) c[i] |= kWordTail;
    c[static_cast<unsigned char>('.')] |= kWordTail;
  }
};
constexpr Class_table kClass;

// c is a character from input (0 to 0x7E) or -1 after the length limit.
inline bool is(int c, unsigned char cls) { return c >= 0 && (kClass.c[c] & cls); }
inline bool isTerminator(int c) { return c == '.' || c == '!' || c == '?'; }

// ---- Output -----------------------------------------------------------------

constexpr std::size_t kOutSize = 64 * 1024;
char outBuf[kOutSize + 128];  // the slack takes fixed-size copies
std::size_t outLen;
int outFd = 1;
int errFd = 2;
std::string* outText;  // when set, the output is collected here instead
std::string* errText;  // when set, the warnings are collected here instead
bool fastPath = true;

void writeOut(const char* p, std::size_t n) {
  if (outText)
    outText->append(p, n);
  else
    filter_WriteAll(outFd, p, n);
}

inline void put(const char* p, std::size_t n) {
  if (n > kOutSize - outLen) {
    shape_Flush();
    if (n > kOutSize) {
      writeOut(p, n);
      return;
    }
  }
  std::memcpy(outBuf + outLen, p, n);
  outLen += n;
}

inline void putChar(char c) {
  if (outLen == kOutSize) shape_Flush();
  outBuf[outLen++] = c;
}

// Writes a warning line: the program name, then the text.
void warn(const char* fmt, const char* word, int wordLen, int limit) {
  char line[shape_kTokenLimit + 256];
  int n = std::snprintf(line, sizeof line, "%s: warning: ", programName);
  if (n < 0) return;
  std::size_t len = static_cast<std::size_t>(n);
  if (word) {
    int m = std::snprintf(line + len, sizeof line - len, fmt, wordLen, word, limit);
    if (m > 0) len += static_cast<std::size_t>(m);
  } else {
    int m = std::snprintf(line + len, sizeof line - len, "%s", fmt);
    if (m > 0) len += static_cast<std::size_t>(m);
  }
  if (len > sizeof line - 1) len = sizeof line - 1;
  if (errText)
    errText->append(line, len);
  else
    filter_WriteAll(errFd, line, len);
}

// ---- Character source -------------------------------------------------------

constexpr std::size_t kInSize = 128 * 1024;
unsigned char inBuf[kInSize];
const unsigned char* inPos;
const unsigned char* inEnd;
int inFd = 0;
bool inDone;  // end of input, a byte 0 or a read failure seen
bool lastFromBuffer;  // the last character read came from inPos[-1]

// The pushback store: the last character given back is read first.
char pushback[shape_kTokenLimit];
int pushed;

// Reads the next block of standard input; false at its end.
bool refill() {
  if (inDone || inFd < 0) return false;
  for (;;) {
    ssize_t r = read(inFd, inBuf, kInSize);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    inPos = inBuf;
    inEnd = inBuf + r;
    return true;
  }
}

// The character source: a character given back, else the next byte of input
// that reaches the scanner; 0 at the end.
inline int readChar() {
  if (pushed > 0) {
    lastFromBuffer = false;
    return static_cast<unsigned char>(pushback[--pushed]);
  }
  for (;;) {
    while (inPos < inEnd) {
      unsigned char b = *inPos++;
      if (kClass.c[b] & kKeep) {
        lastFromBuffer = true;
        return b;
      }
      if (b == 0) {
        inDone = true;
        inPos = inEnd;
        lastFromBuffer = false;
        return 0;
      }
    }
    if (!refill()) {
      inDone = true;
      lastFromBuffer = false;
      return 0;
    }
  }
}

// When the one character in the pushback store is the last character read
// and it came from the input buffer, it is read again from the buffer
// instead, which lets the direct scan go on.
inline void unreadIntoBuffer() {
  if (pushed == 1 && lastFromBuffer && pushback[0] == static_cast<char>(inPos[-1])) {
    --inPos;
    pushed = 0;
    lastFromBuffer = false;
  }
}

inline void giveBackChar(char c) {
  // Each attempt gives back fewer characters than it read, so the store
  // never fills; the check only keeps the bound in sight.
  if (pushed < shape_kTokenLimit) pushback[pushed++] = c;
}

// ---- Scanner state ----------------------------------------------------------

Start_condition state;
bool atLineStart;

// Counters. They are kept wide so that no input, however long, can make them
// wrap; below 2^31 they count exactly as 32-bit counters would.
long long blankCount;
long long wordCount;
long long sentenceCount;
long long paragraphLength;
long long paragraphCount;

// The characters read by the current match attempt.
char token[shape_kTokenLimit];
int tokenLen;
bool tooLong;  // the current attempt wanted a character beyond the limit

// Reads one character for the current attempt; -1 once the attempt would
// exceed the limit.
inline int get() {
  if (tokenLen == shape_kTokenLimit) {
    tooLong = true;
    return -1;
  }
  int c = readChar();
  token[tokenLen++] = static_cast<char>(c);
  return c;
}

// Gives back every character of the attempt after the first n.
inline void keep(int n) {
  for (int i = tokenLen - 1; i >= n; --i) giveBackChar(token[i]);
  tokenLen = n;
}

void nextParagraph(const char* label, std::size_t len);

void nextSentence(const char* text, std::size_t len) {
  put(text, len);
  wordCount = 0;
  blankCount = 0;
  paragraphLength += static_cast<long long>(len);
  ++sentenceCount;
  if (sentenceCount >= maxSentencesPerParagraph || paragraphLength >= maxCharactersPerParagraph)
    nextParagraph(paragraphSeparator, std::strlen(paragraphSeparator));
}

void nextParagraph(const char* label, std::size_t len) {
  put(label, len);
  putChar('\n');
  blankCount = 0;
  wordCount = 0;
  sentenceCount = 0;
  paragraphLength = 0;
  ++paragraphCount;
  if (paragraphCount >= maxParagraphsPerDocument) {
    warn("document truncated, too many paragraphs\n", nullptr, 0, 0);
    state = skipState;
  }
}

// word is the token of the attempt: after a cut its rest is given back.
void nextWord(const char* word, int len) {
  blankCount = 0;
  if (len > maxCharactersPerWord) {
    warn("\"%.*s\" truncated to %d characters\n", word, len, maxCharactersPerWord);
    for (int i = len - 1; i >= maxCharactersPerWord; --i) giveBackChar(word[i]);
    len = maxCharactersPerWord;
  }
  if (paragraphLength + len + 1 >= maxCharactersPerParagraph) {
    sentenceCount = maxSentencesPerParagraph;
    nextSentence(".  ", 3);
  }
  paragraphLength += len + 1;
  put(word, static_cast<std::size_t>(len));
  ++wordCount;
  if (wordCount >= maxWordsPerSentence) nextSentence(sentenceSeparator, std::strlen(sentenceSeparator));
}

inline void nextChar(char c) {
  ++paragraphLength;
  putChar(c);
  if (paragraphLength >= maxCharactersPerParagraph)
    nextParagraph(paragraphSeparator, std::strlen(paragraphSeparator));
}

// ---- Matching ---------------------------------------------------------------
//
// Each match routine goes on with the attempt whose first character is
// token[0], reads while its rule can still grow and tells whether the rule
// matched; the caller keeps the match and gives back what was read beyond it.

constexpr char kBoundary[] = "*** BRS DOCUMENT BOUNDARY ***";
constexpr int kBoundaryLen = sizeof kBoundary - 1;
constexpr char kTextLabel[] = "..TEXT:";
constexpr int kTextLabelLen = sizeof kTextLabel - 1;

// After '*' at line start: true when the whole boundary line follows.
bool matchBoundary() {
  for (int i = 1; i < kBoundaryLen; ++i)
    if (get() != kBoundary[i]) return false;
  return true;
}

// After '.' at line start in copyState: true when the rest of "..TEXT:"
// follows.
bool matchTextLabel() {
  for (int i = 1; i < kTextLabelLen; ++i)
    if (get() != kTextLabel[i]) return false;
  return true;
}

// After ".." at line start: true when a letter, label characters and a colon
// follow.
bool matchLabelRest() {
  if (!is(get(), kLetter)) return false;
  int c;
  do c = get();
  while (is(c, kLabel));
  return c == ':';
}

// After '.' at line start: true when a second period and the rest of a label
// follow.
bool matchLabel() { return get() == '.' && matchLabelRest(); }

// After ' ', '\t' or '\n' at line start: true when the line holds only blanks
// and tabs up to its newline (the whole attempt).
bool matchBlankLine() {
  int c = static_cast<unsigned char>(token[0]);
  while (c == ' ' || c == '\t') c = get();
  return c == '\n';
}

// The action of rule 2, a blank line.
void blankLine() {
  if (blankCount < maxBlankLines) putChar('\n');
  ++blankCount;
}

// The action of rules 1, 4 and 11: the line is written, then copyState.
void labelLine() {
  put(token, static_cast<std::size_t>(tokenLen));
  putChar('\n');
  state = copyState;
}

// Rules 1 and 2, candidates at line start in every start condition, for the
// attempt whose first character is c: true when one of them matched and its
// action ran; false leaves what was read in the token.
bool boundaryOrBlankLine(int c) {
  if (c == '*') {
    if (matchBoundary()) {
      labelLine();
      atLineStart = false;
      return true;
    }
  } else if (c == ' ' || c == '\t' || c == '\n') {
    if (matchBlankLine()) {
      blankLine();
      atLineStart = true;
      return true;
    }
  }
  return false;
}

// The rules of the body text that begin with a terminator (in token[0]):
// 5 (blanks and a newline), 6 (exactly two blanks) or else the single
// character of rule 8.
void terminator() {
  // Rule 5 can grow through every blank; rule 6 matches after two of them.
  int c;
  do c = get();
  while (c == ' ');
  if (tooLong) return;
  if (c == '\n') {
    char text[2] = {token[0], '\n'};
    tokenLen = 0;
    nextSentence(text, 2);
    atLineStart = true;
    return;
  }
  if (tokenLen - 2 >= 2) {
    keep(3);
    nextSentence(token, 3);
  } else {
    keep(1);
    nextChar(token[0]);
  }
  atLineStart = false;
}

void attemptShape(int c, bool bol) {
  if (is(c, kWord)) {
    if (pushed == 0) {
      // Fast path: the word characters that follow stand in the input
      // buffer as they are; take them in one scan, within the limit. The
      // loop below reads on from where the scan stopped.
      const unsigned char* p = inPos;
      std::size_t room = static_cast<std::size_t>(shape_kTokenLimit - tokenLen);
      const unsigned char* lim = static_cast<std::size_t>(inEnd - p) < room ? inEnd : p + room;
      while (p < lim && (kClass.c[*p] & kWordTail)) ++p;
      std::size_t n = static_cast<std::size_t>(p - inPos);
      std::memcpy(token + tokenLen, inPos, n);
      tokenLen += static_cast<int>(n);
      inPos = p;
    }
    int d;
    do d = get();
    while (is(d, kWordTail));
    if (tooLong) return;
    int len = tokenLen - 1;
    keep(len);
    nextWord(token, len);
    atLineStart = false;
    return;
  }
  if (bol) {
    if (boundaryOrBlankLine(c)) return;
    if (c == '.') {
      if (get() == '.') {
        // Rules 3 and 4; rules 5 and 6 cannot grow from two periods.
        if (matchLabelRest()) {
          atLineStart = false;
          if (tokenLen == kTextLabelLen && std::memcmp(token, kTextLabel, kTextLabelLen) == 0) {
            tokenLen = 0;
            nextParagraph(kTextLabel, kTextLabelLen);
          } else {
            labelLine();
          }
          return;
        }
        if (tooLong) return;
        keep(1);
        nextChar('.');
        atLineStart = false;
        return;
      }
      keep(1);
      terminator();
      return;
    }
    if (tooLong) return;
    if (isTerminator(c)) {
      keep(1);
      terminator();
      return;
    }
    keep(1);
  } else if (isTerminator(c)) {
    terminator();
    return;
  }
  if (c == '\n') {
    // No rule matches a newline that is not at line start: it is copied.
    putChar('\n');
    atLineStart = true;
    return;
  }
  nextChar(static_cast<char>(c));
  atLineStart = false;
}

void attemptCopy(int c, bool bol) {
  if (bol) {
    if (boundaryOrBlankLine(c)) return;
    if (c == '.') {
      if (matchTextLabel()) {
        paragraphCount = 0;
        state = shapeState;
        nextParagraph(kTextLabel, kTextLabelLen);
        atLineStart = false;
        return;
      }
    }
    if (tooLong) return;
    keep(1);
  }
  putChar(static_cast<char>(c));
  atLineStart = c == '\n';
}

void attemptSkip(int c, bool bol) {
  if (bol) {
    if (boundaryOrBlankLine(c)) return;
    if (c == '.') {
      if (matchLabel()) {
        labelLine();
        atLineStart = false;
        return;
      }
    }
    if (tooLong) return;
    keep(1);
  }
  // Rules 12 and 13: dropped.
  atLineStart = c == '\n';
}

#ifdef __SSE2__
// Classes of 64 bytes at p, one bit per byte: word characters or periods
// (tail), word characters (start), single characters of rule 8 that are
// neither newlines nor terminators (single), what reaches the scanner
// (kept) and newlines.
struct Block_masks {
  std::uint64_t tail, start, single, kept, newline;
};

inline Block_masks blockMasks(const unsigned char* p) {
  const __m128i lowerCase = _mm_set1_epi8(0x20);
  const __m128i letterShift = _mm_set1_epi8(0x80 - 'a');
  const __m128i letterLimit = _mm_set1_epi8(-128 + 26);
  const __m128i digitShift = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i digitLimit = _mm_set1_epi8(-128 + 10);
  const __m128i printShift = _mm_set1_epi8(0x80 - 0x20);  // 0x20..0x7E onto -128..-34
  const __m128i printLimit = _mm_set1_epi8(-128 + 0x5F);
  const __m128i spaceShift = _mm_set1_epi8(0x80 - '\t');  // tab, vt, ff, cr onto -128..-124
  const __m128i spaceLimit = _mm_set1_epi8(-128 + 5);
  const __m128i newline = _mm_set1_epi8('\n');
  Block_masks m{0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, lowerCase), letterShift), letterLimit);
    __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, digitShift), digitLimit);
    __m128i word = _mm_or_si128(_mm_or_si128(letter, digit),
                                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmpeq_epi8(v, _mm_set1_epi8('~'))));
    __m128i period = _mm_cmpeq_epi8(v, _mm_set1_epi8('.'));
    __m128i terminator = _mm_or_si128(period, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('!')),
                                                           _mm_cmpeq_epi8(v, _mm_set1_epi8('?'))));
    __m128i kept = _mm_or_si128(_mm_cmplt_epi8(_mm_add_epi8(v, printShift), printLimit),
                                _mm_cmplt_epi8(_mm_add_epi8(v, spaceShift), spaceLimit));
    // kept includes the newline (0x0A lies in tab..cr); single excludes it.
    __m128i single = _mm_andnot_si128(_mm_or_si128(_mm_or_si128(word, terminator), _mm_cmpeq_epi8(v, newline)), kept);
    m.tail |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(word, period)))) << (16 * i);
    m.start |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(word))) << (16 * i);
    m.single |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(single))) << (16 * i);
    m.kept |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(kept))) << (16 * i);
    m.newline |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline))))
                 << (16 * i);
  }
  return m;
}
#endif

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#define SHAPE_HAVE_AVX2 1
#define SHAPE_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))

// blockMasks with 32-byte vectors.
SHAPE_AVX2_TARGET inline Block_masks blockMasksAvx2(const unsigned char* p) {
  const __m256i lowerCase = _mm256_set1_epi8(0x20);
  const __m256i letterShift = _mm256_set1_epi8(0x80 - 'a');
  const __m256i letterLimit = _mm256_set1_epi8(-128 + 26);
  const __m256i digitShift = _mm256_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m256i digitLimit = _mm256_set1_epi8(-128 + 10);
  const __m256i printShift = _mm256_set1_epi8(0x80 - 0x20);
  const __m256i printLimit = _mm256_set1_epi8(-128 + 0x5F);
  const __m256i spaceShift = _mm256_set1_epi8(0x80 - '\t');
  const __m256i spaceLimit = _mm256_set1_epi8(-128 + 5);
  const __m256i newline = _mm256_set1_epi8('\n');
  Block_masks m{0, 0, 0, 0, 0};
  for (int i = 0; i < 2; ++i) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
    // a < limit, signed, as limit > a.
    __m256i letter = _mm256_cmpgt_epi8(letterLimit, _mm256_add_epi8(_mm256_or_si256(v, lowerCase), letterShift));
    __m256i digit = _mm256_cmpgt_epi8(digitLimit, _mm256_add_epi8(v, digitShift));
    __m256i word = _mm256_or_si256(_mm256_or_si256(letter, digit),
                                   _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('_')),
                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8('~'))));
    __m256i period = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('.'));
    __m256i terminator = _mm256_or_si256(period, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('!')),
                                                                 _mm256_cmpeq_epi8(v, _mm256_set1_epi8('?'))));
    __m256i kept = _mm256_or_si256(_mm256_cmpgt_epi8(printLimit, _mm256_add_epi8(v, printShift)),
                                   _mm256_cmpgt_epi8(spaceLimit, _mm256_add_epi8(v, spaceShift)));
    __m256i nl = _mm256_cmpeq_epi8(v, newline);
    __m256i single = _mm256_andnot_si256(_mm256_or_si256(_mm256_or_si256(word, terminator), nl), kept);
    const unsigned shift = 32 * static_cast<unsigned>(i);
    m.tail |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(word, period)))} << shift;
    m.start |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(word))} << shift;
    m.single |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(single))} << shift;
    m.kept |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(kept))} << shift;
    m.newline |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(nl))} << shift;
  }
  return m;
}
#endif


// The number of bits set in x.
inline unsigned bitCount(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<unsigned>((x * 0x0101010101010101ull) >> 56);
}

// True when x holds a run of more than n consecutive bits set.
// REQUIRES: 1 <= n < 64.
inline bool hasRunLongerThan(std::uint64_t x, unsigned n) {
  // A run of 33 or more bits covers bits 31 and 32.
  if (n >= 32 && ((x >> 31) & 3) != 3) return false;
  unsigned want = n + 1, have = 1;
  while (have * 2 <= want) {
    x &= x >> have;
    have *= 2;
  }
  if (have < want) x &= x >> (want - have);
  return x != 0;
}

// The first position in [q, lim) that holds no word character or period,
// else lim.
inline const unsigned char* wordEnd(const unsigned char* q, const unsigned char* lim) {
#ifdef __SSE2__
  const __m128i lowerCase = _mm_set1_epi8(0x20);
  const __m128i letterShift = _mm_set1_epi8(0x80 - 'a');
  const __m128i letterLimit = _mm_set1_epi8(-128 + 26);
  const __m128i digitShift = _mm_set1_epi8(static_cast<char>(0x80 - '0'));
  const __m128i digitLimit = _mm_set1_epi8(-128 + 10);
  const __m128i underscore = _mm_set1_epi8('_');
  const __m128i tilde = _mm_set1_epi8('~');
  const __m128i period = _mm_set1_epi8('.');
  while (lim - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, lowerCase), letterShift), letterLimit);
    __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(v, digitShift), digitLimit);
    __m128i other = _mm_or_si128(_mm_cmpeq_epi8(v, underscore),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, tilde), _mm_cmpeq_epi8(v, period)));
    unsigned tail = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), other)));
    if (tail != 0xFFFF) return q + __builtin_ctz(~tail);
    q += 16;
  }
#endif
  while (q < lim && (kClass.c[*q] & kWordTail)) ++q;
  return q;
}

// Ordinary text with nothing given back and the input buffer holding more
// than one attempt's worth of bytes is handled straight from the buffer
// (shape_lane.inc), with SSE2 and, where the processor has it, with AVX2.
#define SHAPE_LANE_NAME fastLaneBase
#define SHAPE_LANE_TARGET
#define SHAPE_LANE_MASKS blockMasks
#define SHAPE_LANE_BITCOUNT bitCount
#include "shape_lane.inc"
#undef SHAPE_LANE_NAME
#undef SHAPE_LANE_TARGET
#undef SHAPE_LANE_MASKS
#undef SHAPE_LANE_BITCOUNT

#ifdef SHAPE_HAVE_AVX2
#define SHAPE_LANE_NAME fastLaneAvx2
#define SHAPE_LANE_TARGET SHAPE_AVX2_TARGET
#define SHAPE_LANE_MASKS blockMasksAvx2
#define SHAPE_LANE_BITCOUNT __builtin_popcountll
#include "shape_lane.inc"
#undef SHAPE_LANE_NAME
#undef SHAPE_LANE_TARGET
#undef SHAPE_LANE_MASKS
#undef SHAPE_LANE_BITCOUNT
#endif

bool haveAvx2 = [] {
#ifdef SHAPE_HAVE_AVX2
  __builtin_cpu_init();  // this runs among the static constructors
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
         __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}();
bool useAvx2 = haveAvx2;

// Ordinary text with nothing given back and the input buffer holding more
// than one attempt's worth of bytes is handled straight from the buffer:
// dropped bytes are skipped; in shapeState words that need no cut, single
// characters other than terminators, and newlines that are not at line start;
// in copyState the characters of rule 10 and newlines that are not at line
// start. These are exactly the attempts whose match the first character (and
// for a word the word characters after it) decide. A line start is left to
// the rules, except before a word in shapeState. Anything else stops the lane
// and goes through the rules above.
void fastLane() {
#ifdef SHAPE_HAVE_AVX2
  if (useAvx2) return fastLaneAvx2();
#endif
  fastLaneBase();
}

}  // namespace

void shape_DefaultSettings() {
  maxBlankLines = 20;
  maxCharactersPerWord = 50;
  maxWordsPerSentence = 120;
  maxSentencesPerParagraph = 120;
  maxParagraphsPerDocument = 45000;
  maxCharactersPerParagraph = 40000;
  std::strcpy(sentenceSeparator, ".  ");
  std::strcpy(paragraphSeparator, "\n\n..TEXT:");
}

void shape_Begin(Start_condition start, int in_fd, int out_fd, int err_fd) {
  state = start;
  atLineStart = true;
  blankCount = wordCount = sentenceCount = paragraphLength = paragraphCount = 0;
  pushed = 0;
  tokenLen = 0;
  tooLong = false;
  inFd = in_fd;
  inPos = inEnd = inBuf;
  inDone = false;
  lastFromBuffer = false;
  outFd = out_fd;
  errFd = err_fd;
  outText = nullptr;
  errText = nullptr;
  outLen = 0;
}

void shape_BeginMemory(Start_condition start, const unsigned char* data, std::size_t size,
                       std::string* out, std::string* err) {
  shape_Begin(start, -1, -1, -1);
  inPos = data;
  inEnd = data + size;
  outText = out;
  errText = err;
}

void shape_SetFastPath(bool on) { fastPath = on; }

void shape_SetWideScan(bool on) { useAvx2 = on && haveAvx2; }

int input() { return readChar(); }

int yylex() {
  for (;;) {
    if (fastPath && state != skipState) {
      unreadIntoBuffer();
      if (pushed == 0) fastLane();
    }
    tokenLen = 0;
    int c = get();
    if (c == 0) return 0;
    bool bol = atLineStart;
    switch (state) {
      case shapeState: attemptShape(c, bol); break;
      case copyState: attemptCopy(c, bol); break;
      case skipState: attemptSkip(c, bol); break;
    }
    if (tooLong) {
      char msg[64];
      int n = std::snprintf(msg, sizeof msg, "Input string too long, limit %d\n", shape_kTokenLimit);
      put(msg, static_cast<std::size_t>(n));
      return 1;
    }
  }
}

void shape_Flush() {
  writeOut(outBuf, outLen);
  outLen = 0;
}
