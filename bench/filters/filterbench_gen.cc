// Writes a synthetic BRS load stream of the given size on standard output:
// documents with a boundary line, a few copied fields, and body text of words,
// sentences, blank lines, tabs, control bytes and bytes above 0x7F.
//   filterbench_gen <bytes> [seed]
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Rng {
  std::uint64_t s;
  std::uint32_t next() {  // splitmix64
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
  }
};

const char* const kWords[] = {"the",   "document", "of",   "store",  "Vantorel", "a",     "file",
                              "U.S.",  "3.14",     "copy", "index",  "text",     "load",  "and",
                              "is",    "version",  "in",   "to",     "server",   "cookie", "path",
                              "query", "e.g.",     "full", "record", "rendition", "field", "limit"};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];

void flush(std::string& buf) {
  const char* p = buf.data();
  std::size_t n = buf.size();
  while (n > 0) {
    ssize_t w = write(1, p, n);
    if (w <= 0) std::exit(1);
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  buf.clear();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    write(2, "usage: filterbench_gen <bytes> [seed]\n", 38);
    return 2;
  }
  std::uint64_t total = std::strtoull(argv[1], nullptr, 10);
  Rng rng{argc > 2 ? std::strtoull(argv[2], nullptr, 10) | 1 : 88172645463325252ull};
  std::string buf;
  std::uint64_t written = 0;
  std::uint64_t doc = 0;
  while (written < total) {
    buf += "*** BRS DOCUMENT BOUNDARY ***\n..DN:\n";
    buf += std::to_string(++doc);
    buf += "\n..TI:\nA title line for the document\n..AU:\nSmith, J.\n..TEXT:\n";
    int paragraphs = 1 + static_cast<int>(rng.next() % 6);
    for (int p = 0; p < paragraphs; ++p) {
      int sentences = 1 + static_cast<int>(rng.next() % 12);
      for (int s = 0; s < sentences; ++s) {
        int words = 3 + static_cast<int>(rng.next() % 18);
        for (int w = 0; w < words; ++w) {
          std::uint32_t r = rng.next();
          if (w > 0) {
            // Mostly one blank; now and then a tab, a comma, a control byte,
            // a byte above 0x7F, a carriage return line end or a remark.
            switch (r % 100) {
              case 0: case 1: buf += '\t'; break;
              case 2: case 3: case 4: buf += ", "; break;
              case 5: buf += "\x01 "; break;
              case 6: buf += " \xA0"; break;
              case 7: buf += " na\xC3\xAFve "; break;
              case 8: buf += "\r\n"; break;
              case 9: buf += " (note) "; break;
              case 10: buf += "\n"; break;
              default: buf += ' '; break;
            }
          }
          buf += kWords[(r >> 8) % kWordCount];
        }
        buf += (rng.next() % 4 == 0) ? "!  " : ".  ";
      }
      buf += "\n\n";
      if (p + 1 < paragraphs) buf += "..TEXT:\n";
    }
    if (buf.size() >= 1 << 20) {
      written += buf.size();
      flush(buf);
    }
  }
  written += buf.size();
  flush(buf);
  return 0;
}
