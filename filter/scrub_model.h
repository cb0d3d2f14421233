// The textscrub byte rules written the plain way, one byte at a time: the
// model that the scrubbing tests compare the block scrubber and the program
// against on random input.
#ifndef KVW_FILTER_SCRUB_MODEL_H
#define KVW_FILTER_SCRUB_MODEL_H

#include <string>

namespace scrubmodel {

// Returns in scrubbed by the byte rules, one byte at a time.
inline std::string Model(const std::string& in) {
  std::string out;
  long col = 0;
  int pending = 0, run = 0;
  for (unsigned char c : in) {
    if (c >= 0x21 && c <= 0x7E) {
      out.append(pending, ' ');
      pending = 0;
      if (run < 128) out += static_cast<char>(c), ++col;
      ++run;
      continue;
    }
    run = 0;
    if (c == '\n') {
      out += '\n', pending = 0, col = 0;
    } else if (c == ' ' && pending < 128) {
      ++pending, ++col;
    } else if (c == '\t' && pending < 128) {
      do ++pending, ++col;
      while (col % 8 && pending < 128);
    } else if (pending == 0) {
      pending = 1, ++col;
    }
  }
  out.append(pending, ' ');
  return out;
}

}  // namespace scrubmodel

#endif  // KVW_FILTER_SCRUB_MODEL_H
