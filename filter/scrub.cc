#include "scrub.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "write_all.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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

#ifdef __SSE2__
// Sixteen bytes at [p, p + 16). In a chunk every graphic character, blank and
// junk byte that begins its separator run (where it stands for one blank)
// takes one output column; the other bytes (newlines, tabs, junk after a
// separator) split the chunk into pieces. Each piece is copied with its junk
// turned into blanks up to its last graphic character, and the separators
// after that character join the pending blanks. While no run can reach its
// limit of 128 within the chunk this is exactly the byte rules; chunks that
// might reach it go through the byte rules themselves.
inline char* scrubChunk16(const unsigned char* p, char* o, unsigned& col, unsigned& pending,
                          unsigned& run) {
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i shift = _mm_set1_epi8(0x5F);  // maps 0x21..0x7E onto -128..-35
  const __m128i limit = _mm_set1_epi8(-34);
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i isGraphicV = _mm_cmplt_epi8(_mm_add_epi8(v, shift), limit);
  const unsigned g = static_cast<unsigned>(_mm_movemask_epi8(isGraphicV));
  if (g == 0xFFFF && run <= kMaxRun - 16) {
    // Sixteen graphic characters.
    if (pending) o = putBlanks(o, pending), pending = 0;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    col += 16;
    run += 16;
    return o + 16;
  }
  const unsigned b = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, blank)));
  const unsigned nl =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
  const unsigned t =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
  const unsigned junk = 0xFFFF & ~(g | b | nl | t);
  const unsigned lone = ((g | nl) << 1) | (pending == 0 ? 1u : 0u);
  if (run > kMaxRun - 16 || pending > kMaxRun - 16 ||
      (t && pending + 16 + 8 * static_cast<unsigned>(__builtin_popcount(t)) > kMaxRun))
    return scrubBytes(p, p + 16, o, col, pending, run);
  unsigned breaks = nl | t | (junk & ~lone);
  if (junk) v = _mm_or_si128(_mm_and_si128(isGraphicV, v), _mm_andnot_si128(isGraphicV, blank));
  alignas(16) char piece[32] = {};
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
  return o;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
#define SCRUB_HAVE_WIDE 1
// The top bits of the bytes of lo and hi, as one 64-bit mask.
__attribute__((target("avx2"))) inline unsigned long long mask64(__m256i lo, __m256i hi) {
  return static_cast<unsigned long long>(static_cast<unsigned>(_mm256_movemask_epi8(lo))) |
         static_cast<unsigned long long>(static_cast<unsigned>(_mm256_movemask_epi8(hi))) << 32;
}

// Sixty-four bytes at a time over [p, end), returning the output position
// and leaving p at the first byte not done. Here the pending blanks are
// written ahead, as the last `pending` bytes of the output, and taken back
// when a newline drops them; so a chunk of graphic characters, newlines that
// follow a graphic character, blanks and junk bytes that begin their
// separator run is just the chunk with its junk turned into blanks. The other
// bytes (tabs, junk after a separator, newlines after a separator) split the
// chunk into such pieces; chunks where a run may reach its limit of 128 go
// through the byte rules.
__attribute__((target("avx2,bmi,bmi2,popcnt"))) char* scrubWide(const unsigned char*& pp,
                                                                 const unsigned char* end, char* o,
                                                                 unsigned& col, unsigned& pending,
                                                                 unsigned& run) {
  using u64 = unsigned long long;
  const unsigned char* p = pp;
  const __m256i blank = _mm256_set1_epi8(' ');
  const __m256i shift = _mm256_set1_epi8(0x5F);  // maps 0x21..0x7E onto -128..-35
  const __m256i limit = _mm256_set1_epi8(-34);
  const __m256i tab = _mm256_set1_epi8('\t');
  const __m256i newline = _mm256_set1_epi8('\n');
  unsigned c = col, pend = pending, r = run;
  o = putBlanks(o, pend);
  alignas(32) char piece[128];
  _mm256_store_si256(reinterpret_cast<__m256i*>(piece + 64), blank);
  _mm256_store_si256(reinterpret_cast<__m256i*>(piece + 96), blank);
  while (end - p >= 64) {
    __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    __m256i g0 = _mm256_cmpgt_epi8(limit, _mm256_add_epi8(v0, shift));
    __m256i g1 = _mm256_cmpgt_epi8(limit, _mm256_add_epi8(v1, shift));
    __m256i k0 = _mm256_or_si256(g0, _mm256_cmpeq_epi8(v0, newline));
    __m256i k1 = _mm256_or_si256(g1, _mm256_cmpeq_epi8(v1, newline));
    const u64 g = mask64(g0, g1);
    const u64 kept = mask64(k0, k1);  // graphic characters and newlines
    const u64 t = mask64(_mm256_cmpeq_epi8(v0, tab), _mm256_cmpeq_epi8(v1, tab));
    const u64 nb = mask64(_mm256_or_si256(_mm256_cmpeq_epi8(v0, blank), g0),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v1, blank), g1));
    // Junk and newlines are plain copies only after a graphic character or a newline.
    const u64 lone = (kept << 1) | (pend == 0 ? 1u : 0u);
    const u64 special = t | (~nb & ~lone);
    const __m256i w0 = _mm256_blendv_epi8(blank, v0, k0);
    const __m256i w1 = _mm256_blendv_epi8(blank, v1, k1);
    const bool runOk = r <= kMaxRun - 64 || !(g & 1);
    if (special == 0 && runOk && (pend <= kMaxRun - 64 || (kept & 1))) [[likely]] {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), w0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), w1);
      o += 64;
      const u64 nl = kept & ~g;
      c = nl ? static_cast<unsigned>(__builtin_clzll(nl)) : c + 64;
      pend = kept == 0 ? pend + 64 : static_cast<unsigned>(__builtin_clzll(kept));
      r = ~g == 0 ? r + 64 : static_cast<unsigned>(__builtin_clzll(~g));
      p += 64;
      continue;
    }
    if (!runOk || pend + 64 + 7 * static_cast<unsigned>(__builtin_popcountll(t)) > kMaxRun) {
      // A run may reach its limit: the byte rules.
      o -= pend;
      o = scrubBytes(p, p + 64, o, c, pend, r);
      o = putBlanks(o, pend);
      p += 64;
      continue;
    }
    // The chunk, junk turned into blanks, falls into pieces between the
    // special bytes; each piece is copied as it is.
    _mm256_store_si256(reinterpret_cast<__m256i*>(piece), w0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(piece + 32), w1);
    u64 breaks = special;
    unsigned pos = 0;
    for (;;) {
      const unsigned at = breaks ? static_cast<unsigned>(__builtin_ctzll(breaks)) : 64;
      const unsigned len = at - pos;
      std::memcpy(o, piece + pos, 64);
      o += len;
      const u64 km = _bzhi_u64(kept, at) & ~_bzhi_u64(~0ull, pos);
      const u64 nl = km & ~g;
      const unsigned afterKept = at - 64 + static_cast<unsigned>(__builtin_clzll(km | 1));
      const unsigned afterNl = at - 64 + static_cast<unsigned>(__builtin_clzll(nl | 1));
      pend = km ? afterKept : pend + len;
      c = nl ? afterNl : c + len;
      if (at == 64) break;
      breaks &= breaks - 1;
      // A tab adds blanks up to the next stop; a newline after separators
      // takes their blanks back; a junk byte after a separator adds nothing.
      const unsigned isTab = static_cast<unsigned>(t >> at & 1);
      const unsigned isNl = static_cast<unsigned>(kept >> at & 1);
      const unsigned k = (8 - (c & 7)) & (0u - isTab);
      std::memcpy(o, "        ", 8);
      o += k;
      pend += k;
      c += k;
      o -= pend & (0u - isNl);
      *o = '\n';
      o += isNl;
      pend &= isNl - 1;
      c &= isNl - 1;
      pos = at + 1;
    }
    r = ~g == 0 ? r + 64 : static_cast<unsigned>(__builtin_clzll(~g));
    p += 64;
  }
  pp = p;
  col = c;
  pending = pend;
  run = r;
  return o - pend;
}
#endif

#ifdef SCRUB_HAVE_WIDE
bool wideSupported() {
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

bool useWide = [] {
#ifdef SCRUB_HAVE_WIDE
  __builtin_cpu_init();  // this runs among the static constructors
  return wideSupported();
#else
  return false;
#endif
}();

}  // namespace

bool scrub_UseWidePath(bool on) {
#ifdef SCRUB_HAVE_WIDE
  if (on && !wideSupported()) return false;
  useWide = on;
  return true;
#else
  useWide = false;
  return !on;
#endif
}

std::size_t scrub_Block(Scrub_state* st, const unsigned char* in, std::size_t n, char* out) {
  const unsigned char* p = in;
  const unsigned char* const end = in + n;
  char* o = out;
  unsigned col = st->outputColumn;
  unsigned pending = st->pendingBlanks;
  unsigned run = st->graphicRun;
#ifdef SCRUB_HAVE_WIDE
  if (useWide && end - p >= 64) o = scrubWide(p, end, o, col, pending, run);
#endif
#ifdef __SSE2__
  for (; end - p >= 16; p += 16) o = scrubChunk16(p, o, col, pending, run);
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
