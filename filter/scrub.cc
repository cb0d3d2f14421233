#include "scrub.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "write_all.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned kMaxRun = 128;  // graphic characters kept per run, blanks per separator run
constexpr std::size_t kBlock = 128 * 1024;

inline bool isGraphic(unsigned c) { return c - 0x21u < 0x5Eu; }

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
  // Sixteen bytes at a time. In a chunk every graphic character, blank and
  // junk byte that begins its separator run (where it stands for one blank)
  // takes one output column; the other bytes (newlines, tabs, junk after a
  // separator) split the chunk into pieces. Each piece is copied with its
  // junk turned into blanks up to its last graphic character, and the
  // separators after that character join the pending blanks. While no run can
  // reach its limit of 128 within the chunk this is exactly the byte rules;
  // chunks that might reach it go through the byte rules themselves.
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i shift = _mm_set1_epi8(0x5F);  // maps 0x21..0x7E onto -128..-35
  const __m128i limit = _mm_set1_epi8(-34);
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i newline = _mm_set1_epi8('\n');
  alignas(16) char piece[32] = {};
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i isGraphicV = _mm_cmplt_epi8(_mm_add_epi8(v, shift), limit);
    const unsigned g = static_cast<unsigned>(_mm_movemask_epi8(isGraphicV));
    if (g == 0xFFFF && run <= kMaxRun - 16) {
      // Sixteen graphic characters.
      if (pending) o = putBlanks(o, pending), pending = 0;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      p += 16;
      o += 16;
      col += 16;
      run += 16;
      continue;
    }
    const unsigned b = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)));
    const unsigned nl = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
    const unsigned t = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, tab)));
    const unsigned junk = 0xFFFF & ~(g | b | nl | t);
    const unsigned lone = ((g | nl) << 1) | (pending == 0 ? 1u : 0u);
    if (run > kMaxRun - 16 || pending > kMaxRun - 16 ||
        (t && pending + 16 + 8 * static_cast<unsigned>(__builtin_popcount(t)) > kMaxRun)) {
      o = scrubBytes(p, p + 16, o, col, pending, run);
      p += 16;
      continue;
    }
    p += 16;
    unsigned breaks = nl | t | (junk & ~lone);
    if (junk) v = _mm_or_si128(_mm_and_si128(isGraphicV, v), _mm_andnot_si128(isGraphicV, blank));
    _mm_store_si128(reinterpret_cast<__m128i*>(piece), v);
    unsigned pos = 0;
    for (;;) {
      unsigned at = breaks ? static_cast<unsigned>(__builtin_ctz(breaks)) : 16;
      unsigned gs = g & ((1u << at) - 1) & ~((1u << pos) - 1);  // graphic characters of the piece
      if (gs) {
        if (pending) o = putBlanks(o, pending);
        unsigned last = 31u - static_cast<unsigned>(__builtin_clz(gs));
        std::memcpy(o, piece + pos, 16);
        o += last + 1 - pos;
        pending = at - 1 - last;
      } else {
        pending += at - pos;
      }
      col += at - pos;
      if (at == 16) break;
      breaks &= breaks - 1;
      unsigned bit = 1u << at;
      if (nl & bit) {
        *o++ = '\n';
        pending = 0;
        col = 0;
      } else if (t & bit) {
        unsigned k = 8 - (col & 7);
        pending += k;
        col += k;
      }
      // A junk byte after a separator adds nothing.
      pos = at + 1;
    }
    run = g == 0xFFFF ? run + 16 : static_cast<unsigned>(__builtin_clz((~g & 0xFFFF) << 16));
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
    filter_WriteAll(out_fd, out.get(), w);
  }
  filter_WriteAll(out_fd, out.get(), scrub_Finish(&st, out.get()));
  return 0;
}
