// An append-only trace file held open between lines.
//
// Both traces of the system (the database tools' trace log and the file store
// library's /tmp/dbg) append whole lines to a file that other processes append
// to as well. A Trace_file keeps one descriptor on that file, so a line costs
// one write: the file is opened for appending, without following a symbolic
// link and without waiting on a FIFO, and only a regular file with one link
// that belongs to the process's effective user or to root is taken (a trace
// file that someone else made beforehand in a shared folder such as /tmp, or
// a second name of another file, is never written); the descriptor is closed
// on exec and never takes the place of standard input, output or error.
// Every line goes out in one write on it (O_APPEND: lines of other processes
// never cut into it) and is in the file when the call returns.
//
// The descriptor is given up, and the path opened anew, when the path changes,
// when the path no longer names the open file (deleted, renamed away by a
// rotation, replaced) or the file got a second link, which is looked at once
// per clock second and in every new process, and when the descriptor was
// closed behind the trace's back. So a trace file that is removed or rotated
// is written anew within a second.
//
// Header only, so that both libraries take it without linking one another.
// One thread per process.
#ifndef KVW_TRACE_TRACE_FILE_H
#define KVW_TRACE_TRACE_FILE_H

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

// The state of one trace: the open descriptor and what it was opened as.
struct Trace_file {
  int fd = -1;              // -1: nothing open
  std::string path;         // the path fd was opened as
  dev_t dev = 0;            // the open file's identity
  ino_t ino = 0;
  long long checked = -1;   // clock second of the last look at the path
  pid_t checked_pid = 0;    // process that looked
};

// Returns the clock second (monotonic, coarse: a few nanoseconds per call)
// by which the trace decides when to look at its path again.
inline long long trace_second() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0) return 0;
  return static_cast<long long>(now.tv_sec);
}

// Returns this process's id. The id is kept in a page that the kernel
// clears in every child made by copying the address space (fork, _Fork or a
// raw clone alike), so a child asks the system anew without help from fork
// handlers; where that page cannot be had, every call asks the system. A
// child that shares the address space (vfork) must not trace.
inline pid_t trace_pid() {
  static pid_t* const cache = [] () -> pid_t* {
#ifdef MADV_WIPEONFORK
    long size = sysconf(_SC_PAGESIZE);
    if (size <= 0) return nullptr;
    void* page = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return nullptr;
    if (madvise(page, static_cast<size_t>(size), MADV_WIPEONFORK) != 0) {
      munmap(page, static_cast<size_t>(size));
      return nullptr;
    }
    return static_cast<pid_t*>(page);
#else
    return nullptr;
#endif
  }();
  if (cache == nullptr) return getpid();
  if (*cache == 0) *cache = getpid();
  return *cache;
}

// Closes the trace's descriptor, if any; the next line opens the path anew.
inline void trace_close(Trace_file* t) {
  if (t->fd >= 0) close(t->fd);
  t->fd = -1;
}

namespace trace_detail {

// True when a trace may write into the file: a regular file with one link,
// owned by the process's effective user or by root.
inline bool writable_as_trace(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && (st.st_uid == geteuid() || st.st_uid == 0);
}

// Opens path for appending as a trace takes it. Returns the descriptor, or
// -1 (errno set) when it cannot be opened or is not writable as a trace.
inline int open_regular(const char* path, struct stat* st) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !writable_as_trace(*st)) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  fcntl(fd, F_SETFL, O_APPEND);
  if (fd <= STDERR_FILENO) {
    // Standard streams closed at start: keep their numbers free, or the
    // program's own output would land in the trace.
    int high = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    if (high < 0) return -1;
    fd = high;
  }
  return fd;
}

// True when path still names the file that t holds open, and that file is
// still writable as a trace (no second link made meanwhile).
inline bool still_names(const Trace_file* t, const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && st.st_dev == t->dev && st.st_ino == t->ino && writable_as_trace(st);
}

}  // namespace trace_detail

// Makes sure that t holds a descriptor on the regular file that path names,
// in the clock second now (trace_second(), or another clock in seconds).
// Returns 0 when a line can be written, -1 when the file cannot be opened
// (missing directory, no permission, a symbolic link, FIFO or other
// non-regular file at the path, a file with a second link, a file of another
// user than the effective one or root); nothing stays open then.
// REQUIRES: path is NUL-terminated.
inline int trace_open(Trace_file* t, const char* path, long long now) {
  pid_t pid = trace_pid();
  if (t->fd >= 0 && t->path != path) trace_close(t);
  if (t->fd >= 0 && (now != t->checked || pid != t->checked_pid)) {
    if (!trace_detail::still_names(t, path)) trace_close(t);
  }
  t->checked = now;
  t->checked_pid = pid;
  if (t->fd >= 0) return 0;
  struct stat st;
  int fd = trace_detail::open_regular(path, &st);
  if (fd < 0) return -1;
  t->fd = fd;
  t->path = path;
  t->dev = st.st_dev;
  t->ino = st.st_ino;
  return 0;
}

// Appends len bytes as one write on the descriptor that trace_open made
// ready, repeating an interrupted or partial write. When the descriptor was
// closed by someone else the path is opened anew once. Returns 0 when every
// byte went out, -1 when a write failed.
// REQUIRES: trace_open(t, ...) returned 0 just before.
inline int trace_write(Trace_file* t, const char* data, size_t len) {
  bool reopened = false;
  while (len > 0) {
    ssize_t w = write(t->fd, data, len);
    if (w > 0) {
      data += w;
      len -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EBADF && !reopened) {
      reopened = true;
      t->fd = -1;
      std::string path = t->path;
      if (trace_open(t, path.c_str(), t->checked) == 0) continue;
    }
    return -1;
  }
  return 0;
}

namespace trace_detail {

// Appends the decimal digits of v, with a minus sign when negative.
inline char* put_decimal(char* out, unsigned long long v, bool negative) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (negative) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// True when every conversion of format is one that trace_format does itself:
// %s %c %d %i %u with no, l, ll or z length, and %%, all without flags,
// width or precision.
inline bool plain_conversions(const char* format) {
  for (const char* p = format; (p = strchr(p, '%')) != nullptr;) {
    ++p;
    bool length = false;
    if (*p == 'l') {
      p += p[1] == 'l' ? 2 : 1;
      length = true;
    } else if (*p == 'z') {
      ++p;
      length = true;
    }
    bool number = *p == 'd' || *p == 'i' || *p == 'u';
    if (!number && (length || (*p != 's' && *p != 'c' && *p != '%'))) return false;
    ++p;
  }
  return true;
}

}  // namespace trace_detail

// Formats format with args as vsnprintf does into *buf from offset at on,
// growing *buf as needed, and returns the length of the text (a byte after
// it stays free). Trace lines are formatted by the million: formats with
// plain conversions only (see plain_conversions) are done here without the
// printf machinery, all others by vsnprintf.
inline size_t trace_format(std::string* buf, size_t at, const char* format, va_list args) {
  if (buf->size() < at + 256) buf->resize(at + 256);
  if (!trace_detail::plain_conversions(format)) {
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(buf->data() + at, buf->size() - at, format, copy);
    va_end(copy);
    if (n < 0) return 0;
    size_t len = static_cast<size_t>(n);
    if (at + len + 1 > buf->size()) {
      buf->resize(at + len + 1);
      va_copy(copy, args);
      vsnprintf(buf->data() + at, len + 1, format, copy);
      va_end(copy);
    }
    return len;
  }
  va_list ap;
  va_copy(ap, args);
  size_t pos = at;
  // Makes room for n more bytes and one after them.
  auto room = [&](size_t n) {
    if (pos + n + 1 > buf->size()) buf->resize(2 * (pos + n + 1));
  };
  for (const char* p = format; *p != '\0';) {
    const char* pct = strchr(p, '%');
    size_t plain = pct ? static_cast<size_t>(pct - p) : strlen(p);
    room(plain);
    memcpy(buf->data() + pos, p, plain);
    pos += plain;
    if (pct == nullptr) break;
    p = pct + 1;
    int longs = 0;
    bool size = false;
    if (*p == 'l') {
      longs = p[1] == 'l' ? 2 : 1;
      p += longs;
    } else if (*p == 'z') {
      size = true;
      ++p;
    }
    char conv = *p++;
    if (conv == '%') {
      room(1);
      (*buf)[pos++] = '%';
    } else if (conv == 's') {
      const char* text = va_arg(ap, const char*);
      if (text == nullptr) text = "(null)";
      size_t len = strlen(text);
      room(len);
      memcpy(buf->data() + pos, text, len);
      pos += len;
    } else if (conv == 'c') {
      room(1);
      (*buf)[pos++] = static_cast<char>(va_arg(ap, int));
    } else {
      room(24);
      char* out = buf->data() + pos;
      if (conv == 'u') {
        unsigned long long v = size ? va_arg(ap, size_t)
                               : longs == 2 ? va_arg(ap, unsigned long long)
                               : longs == 1 ? va_arg(ap, unsigned long)
                                            : va_arg(ap, unsigned int);
        out = trace_detail::put_decimal(out, v, false);
      } else {
        long long v = size ? static_cast<long long>(va_arg(ap, ssize_t))
                      : longs == 2 ? va_arg(ap, long long)
                      : longs == 1 ? va_arg(ap, long)
                                   : va_arg(ap, int);
        unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v)
                                       : static_cast<unsigned long long>(v);
        out = trace_detail::put_decimal(out, mag, v < 0);
      }
      pos = static_cast<size_t>(out - buf->data());
    }
  }
  va_end(ap);
  (*buf)[pos] = '\0';
  return pos - at;
}

#endif  // KVW_TRACE_TRACE_FILE_H
