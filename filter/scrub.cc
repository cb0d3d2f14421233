#include "scrub.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned kMaxRun = 128;  // graphic characters kept per run, blanks per separator run
constexpr std::size_t kBlock = 128 * 1024;

inline bool isGraphic(unsigned c) { return c - 0x21u < 0x5Eu; }

// Writes all of buf, retrying short writes; gives up silently on an error.
void writeAll(int fd, const char* buf, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    buf += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace

namespace {

// Writes n blanks at o and returns the position after them; may write up to
// 16 bytes more, which later output overwrites.
inline char* putBlanks(char* o, unsigned n) {
  std::memcpy(o, "                ", 16);
  if (n > 16) std::memset(o + 16, ' ', n - 16);
  return o + n;
}

// The byte rules, one byte at a time, over [p, end).
inline char* scrubBytes(const unsigned char* p, const unsigned char* end, char* o, unsigned& col,
                        unsigned& pending, unsigned& run) {
  while (p < end) {
    unsigned c = *p++;
    if (isGraphic(c)) {
      // A separator run ends here: its blanks are written.
      if (pending) o = putBlanks(o, pending), pending = 0;
      unsigned keep = run < kMaxRun;
      *o = static_cast<char>(c);
      o += keep;
      col += keep;
      run += keep;
      continue;
    }
    run = 0;
    if (c == '\n') {
      *o++ = '\n';
      pending = 0;
      col = 0;
    } else if (c == ' ' && pending < kMaxRun) {
      ++pending;
      ++col;
    } else if (c == '\t' && pending < kMaxRun) {
      do {
        ++pending;
        ++col;
      } while (col % 8 != 0 && pending < kMaxRun);
    } else if (pending == 0) {
      pending = 1;
      ++col;
    }
  }
  return o;
}

}  // namespace

std::size_t scrub_Block(Scrub_state* st, const unsigned char* in, std::size_t n, char* out) {
  const unsigned char* p = in;
  const unsigned char* const end = in + n;
  char* o = out;
  unsigned col = st->outputColumn;
  unsigned pending = st->pendingBlanks;
  unsigned run = st->graphicRun;

#ifdef __SSE2__
  // Ordinary text comes in 16-byte chunks of graphic characters, blanks and
  // now and then a junk byte right after a graphic character, where it stands
  // for one blank. While no run can reach its limit within such a chunk, the
  // chunk is copied with its junk turned into blanks, up to its last graphic
  // character; its trailing blanks stay pending. Any other chunk (tabs,
  // newlines, runs of junk) goes through the byte rules.
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i shift = _mm_set1_epi8(0x5F);  // maps 0x21..0x7E onto -128..-35
  const __m128i limit = _mm_set1_epi8(-34);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i newline = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i isGraphicV = _mm_cmplt_epi8(_mm_add_epi8(v, shift), limit);
    __m128i isBlankV = _mm_cmpeq_epi8(v, blank);
    unsigned g = static_cast<unsigned>(_mm_movemask_epi8(isGraphicV));
    unsigned b = static_cast<unsigned>(_mm_movemask_epi8(isBlankV));
    unsigned special = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, newline))));
    unsigned junk = 0xFFFF & ~(g | b);
    unsigned lone = (g << 1) | (pending == 0 ? 1u : 0u);
    if (special || (junk & ~lone) || run > kMaxRun - 16 || pending > kMaxRun - 16) {
      o = scrubBytes(p, p + 16, o, col, pending, run);
      p += 16;
      continue;
    }
    p += 16;
    col += 16;
    b |= junk;
    if (b == 0xFFFF) {
      // Only possible as one junk byte (pending 0) and blanks.
      pending += 16;
      run = 0;
      continue;
    }
    if (pending) o = putBlanks(o, pending);
    if (junk) v = _mm_or_si128(_mm_and_si128(isGraphicV, v), _mm_andnot_si128(isGraphicV, blank));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    if (b == 0) {
      o += 16;
      pending = 0;
      run += 16;
      continue;
    }
    unsigned lastGraphic = 31u - static_cast<unsigned>(__builtin_clz(g));
    o += lastGraphic + 1;
    pending = 15 - lastGraphic;
    run = static_cast<unsigned>(__builtin_clz(b << 16));
  }
#endif
  o = scrubBytes(p, end, o, col, pending, run);
  st->outputColumn = col;
  st->pendingBlanks = pending;
  st->graphicRun = run;
  return static_cast<std::size_t>(o - out);
}

std::size_t scrub_Finish(Scrub_state* st, char* out) {
  std::size_t n = st->pendingBlanks;
  std::memset(out, ' ', n);
  st->pendingBlanks = 0;
  return n;
}

int scrub_Run(int in_fd, int out_fd) {
  auto in = std::make_unique<unsigned char[]>(kBlock);
  auto out = std::make_unique<char[]>(scrub_OutputBound(kBlock));
  Scrub_state st;
  for (;;) {
    ssize_t r = read(in_fd, in.get(), kBlock);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    std::size_t w = scrub_Block(&st, in.get(), static_cast<std::size_t>(r), out.get());
    writeAll(out_fd, out.get(), w);
  }
  writeAll(out_fd, out.get(), scrub_Finish(&st, out.get()));
  return 0;
}
