// Output of the two filters: a whole buffer to a file descriptor. Neither
// filter reports a failed write, so an error ends the write silently.
#ifndef KVW_FILTER_WRITE_ALL_H
#define KVW_FILTER_WRITE_ALL_H

#include <unistd.h>

#include <cerrno>
#include <cstddef>

// Writes the n bytes at p to fd, going on after short and interrupted writes.
// Gives up at the first other error; a negative fd discards the bytes.
inline void filter_WriteAll(int fd, const char* p, std::size_t n) {
  if (fd < 0) return;
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

#endif  // KVW_FILTER_WRITE_ALL_H
