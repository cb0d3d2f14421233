// An append-only trace file held open between lines.
//
// Both traces of the system (the database tools' trace log and the file store
// library's /tmp/dbg) append whole lines to a file that other processes append
// to as well. A Trace_file keeps one descriptor on that file, so a line costs
// one write: the file is opened for appending, without following a symbolic
// link and without waiting on a FIFO, and only a regular file is taken; the
// descriptor is closed on exec and never takes the place of standard input,
// output or error. Every line goes out in one write on it (O_APPEND: lines of
// other processes never cut into it) and is in the file when the call returns.
//
// The descriptor is given up, and the path opened anew, when the path changes,
// when the path no longer names the open file (deleted, renamed away by a
// rotation, replaced), which is looked at once per clock second and in every
// new process, and when the descriptor was closed behind the trace's back. So
// a trace file that is removed or rotated is written anew within a second.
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
#include <cstddef>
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

// Opens path for appending as a trace takes it. Returns the descriptor, or
// -1 (errno set) when it cannot be opened or is no regular file.
inline int open_regular(const char* path, struct stat* st) {
  // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    close(fd);
    errno = EINVAL;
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

// True when path still names the file that t holds open.
inline bool still_names(const Trace_file* t, const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && st.st_dev == t->dev && st.st_ino == t->ino;
}

}  // namespace trace_detail

// Makes sure that t holds a descriptor on the regular file that path names,
// in the clock second now (trace_second(), or another clock in seconds).
// Returns 0 when a line can be written, -1 when the file cannot be opened
// (missing directory, no permission, a symbolic link, FIFO or other
// non-regular file at the path); nothing stays open then.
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

#endif  // KVW_TRACE_TRACE_FILE_H
