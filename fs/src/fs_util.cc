#include "fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "fs_part.h"
#include "trace_file.h"

namespace {

constexpr int kIndentStep = 4;
constexpr int kCopyChunk = 8192;

// Indentation of this process's trace lines in blanks.
int indent = 0;

// The library's trace file, held open from line to line, and the line being
// built (its storage is kept for the next line).
Trace_file trace;
std::string trace_line;

// Result buffer of get_host_name.
char host[256];

// The one copy buffer of the process.
char copy_buffer[kCopyChunk];

// A file that fs_open_source reads from its descriptor, not by its path.
std::string kept_path;
int kept_fd = -1;

// Makes sure the directory of path exists, creating no level within the
// first keep characters; see fs_prepare_path and fs_prepare_path_below.
int prepare(const char* path, size_t keep) {
  size_t len = strlen(path);
  if (len > static_cast<size_t>(FS_MAX_PATH)) return -1;
  char copy[FS_MAX_PATH + 1];
  memcpy(copy, path, len + 1);
  struct stat st;
  if (keep > 0 && !fs_root_present(std::string(path, keep < len ? keep : len).c_str())) return -1;
  // The last '/', searched backwards and never taking the first character.
  size_t slash = len > 0 ? len - 1 : 0;
  while (slash > 0 && copy[slash] != '/') --slash;
  if (slash == 0) {
    fs_log("root directory\n");
    return 0;
  }
  copy[slash] = '\0';
  if (stat(copy, &st) == 0) return 0;
  // Create each missing level, outermost first; a level that exists is fine.
  for (size_t i = 1; i <= slash; ++i) {
    if (copy[i] != '/' && copy[i] != '\0') continue;
    if (i <= keep) continue;  // the root and what lies above it are never made
    char saved = copy[i];
    copy[i] = '\0';
    if (mkdir(copy, 0777) != 0 && errno != EEXIST) {
      copy[i] = saved;
      return -1;
    }
    copy[i] = saved;
  }
  return stat(copy, &st) == 0 ? 0 : -1;
}

// Reads up to len bytes, repeating an interrupted read.
ssize_t read_retry(int fd, char* buf, size_t len) {
  for (;;) {
    ssize_t r = read(fd, buf, len);
    if (r >= 0 || errno != EINTR) return r;
  }
}

enum class CopyFault { kNone, kRead, kWrite };

// Copies the rest of in to out, tracing a failure. A regular file is first
// copied inside the kernel (no user buffer, no allocation); whatever that
// cannot do (another kind of file system, an error part of the way) goes on
// from the offsets reached in chunks of 8192 bytes through the copy buffer,
// which also finds and reports the failing read or write.
CopyFault copy_fd(int in, int out) {
  struct stat st;
  if (fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    for (;;) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      break;  // the end of the source, or an error the chunked copy meets again
    }
  }
  for (;;) {
    ssize_t r = read_retry(in, copy_buffer, sizeof copy_buffer);
    if (r == 0) return CopyFault::kNone;
    if (r < 0) {
      fs_log("error reading source: errno=%d\n", errno);
      return CopyFault::kRead;
    }
    if (!fs_write_all(out, copy_buffer, static_cast<size_t>(r))) {
      fs_log("error writing target: errno=%d\n", errno);
      return CopyFault::kWrite;
    }
  }
}

// Opens what source names, never through a link, for a move: a regular file
// for reading, or a directory; its status goes to *st. Returns the
// descriptor, or -1 (errno set; EINVAL for anything else, which is never
// moved).
int open_movable(const char* source, struct stat* st) {
  if (fstatat(AT_FDCWD, source, st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  int fd = -1;
  if (S_ISREG(st->st_mode)) {
    fd = fs_open_source(source);
  } else if (S_ISDIR(st->st_mode)) {
    fd = open(source, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } else {
    errno = EINVAL;  // a link, a pipe, a device: only a file's contents are ever moved
  }
  if (fd < 0) {
    if (errno == ELOOP) errno = EINVAL;  // a link by now
    return -1;
  }
  struct stat now;
  if (fstat(fd, &now) != 0 || !fs_same_file(now, *st)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  *st = now;
  return fd;
}

// Moves the regular file open as in (source, of status st) to target on
// another file system: its contents go to a part beside the target, which
// gets mode 0666 and its owner (the source's owner and group where the
// system allows, then owner when >= 0) and is put in place when whole; the
// source is then removed, if it is still that file. Returns 0, -11
// (FS_FILE_EXISTS) a file stands at target, or -1 (errno set); on any
// failure no part or copy is left, and the source stays unless another
// request took it meanwhile.
int move_across(int in, const struct stat& st, const char* source, const char* target, std::int32_t owner) {
  std::string part;
  int out = fs_open_part(target, &part);
  if (out < 0) return -1;
  bool ok = copy_fd(in, out) == CopyFault::kNone;
  int e = errno;
  if (ok) {
    if (fchown(out, st.st_uid, st.st_gid) != 0) {
      // Keeping the owner is a courtesy; not being allowed to is no failure.
    }
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    if (fchmod(out, 0666) != 0 ||
        (owner >= 0 && fchown(out, static_cast<uid_t>(owner), static_cast<gid_t>(-1)) != 0)) {
      ok = false;
      e = errno;
    }
  }
  struct stat placed;
  if (ok && fstat(out, &placed) != 0) {
    ok = false;
    e = errno;
  }
  if (close(out) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    fs_drop_part(part.c_str());
    errno = e;
    return -1;
  }
  int r = fs_place_part(part.c_str(), target);
  if (r != FS_OK) {
    e = errno;
    fs_drop_part(part.c_str());
    errno = e;
    return r == FS_FILE_EXISTS ? FS_FILE_EXISTS : -1;
  }
  // In place: the source goes, unless another file stands under its name by
  // now. One that cannot go, or is gone already (another request took it,
  // or removed it, meanwhile), leaves the move undone.
  struct stat now;
  const bool there = lstat(source, &now) == 0;
  if (there && !fs_same_file(now, st)) return 0;
  if (!there || unlink(source) != 0) {
    e = errno;
    if (fs_names_file(target, placed)) unlink(target);
    errno = e;
    return -1;
  }
  return 0;
}

}  // namespace

int fs_log(const char* format, ...) {
  // Root processes append here and /tmp is shared: only a regular file of
  // one link that is this user's or root's is written, never through a
  // symbolic link; a FIFO never holds the caller up.
  const long long now = trace_second();
  if (trace_open(&trace, FS_TRACE_FILE, now) != 0) {
    // Said once a clock second at most: a process that cannot trace would
    // otherwise say it for every line.
    static long long said = -1;
    static pid_t said_by = 0;
    const pid_t pid = trace_pid();
    if (now != said || pid != said_by) {
      fprintf(stderr, "ERROR: cannot open '%s'\n", FS_TRACE_FILE);
      said = now;
      said_by = pid;
    }
    return -1;
  }
  if (format[0] == '<') {
    indent -= kIndentStep;
    if (indent < 0) indent = 0;
  }
  // The prefix and the message go out together in one append, so lines of
  // processes writing at the same time do not mix.
  // The prefix ("%6d ") is made anew only when the process id changes.
  static int prefix_pid = 0;
  static char prefix[32];
  static int plen = 0;
  int pid = static_cast<int>(trace_pid());
  if (pid != prefix_pid || plen == 0) {
    plen = snprintf(prefix, sizeof prefix, "%6d ", pid);
    if (plen < 0) plen = 0;
    prefix_pid = pid;
  }
  int shown = indent;
  if (format[0] == '>') {
    // Without an upper bound in the rules, but the int must not wrap.
    if (indent <= INT_MAX - kIndentStep) indent += kIndentStep;
  }
  size_t head = static_cast<size_t>(plen) + static_cast<size_t>(shown);
  // A line traced from a signal handler (a request made there is refused as
  // busy) while another is being built here gets storage of its own.
  static bool building = false;
  std::string nested;
  std::string* line = building ? &nested : &trace_line;
  bool was_building = building;
  building = true;
  va_list ap;
  va_start(ap, format);
  size_t len = trace_format(line, head, format, ap);
  va_end(ap);
  memcpy(line->data(), prefix, static_cast<size_t>(plen));
  memset(line->data() + plen, ' ', static_cast<size_t>(shown));
  trace_write(&trace, line->data(), head + len);
  building = was_building;
  return 0;
}

int fs_log_indent() { return indent; }

std::string fs_trace_text(const char* text) {
  if (text == nullptr) return std::string();
  static const char hex[] = "0123456789abcdef";
  const size_t len = strnlen(text, static_cast<size_t>(FS_TRACE_TEXT_MAX) + 1);
  const size_t shown = len > static_cast<size_t>(FS_TRACE_TEXT_MAX) ? static_cast<size_t>(FS_TRACE_TEXT_MAX) : len;
  std::string out;
  out.reserve(shown + 8);
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (len > shown) out += "\\...";
  return out;
}

bool fs_write_all(int fd, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t w = write(fd, buf, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) return false;
    buf += w;
    len -= static_cast<size_t>(w);
  }
  return true;
}

char* get_host_name() {
  char name[sizeof host];
  if (gethostname(name, sizeof name) == 0) {
    name[sizeof name - 1] = '\0';
    memcpy(host, name, sizeof host);
  }
  return host;
}

int fs_host_compare(const char* a, const char* b) {
  size_t la = strlen(a), lb = strlen(b);
  const char* s = b;
  const char* l = a;
  size_t n = lb;
  if (la < lb) {
    s = a;
    l = b;
    n = la;
  }
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(s[i]);
    unsigned char y = static_cast<unsigned char>(l[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return 1;
  }
  return (l[n] == '\0' || l[n] == '.') ? 0 : 1;
}

std::string fs_name_suffix(std::size_t n) {
  static unsigned counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = (static_cast<std::uint64_t>(getpid()) << 32) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
                    (static_cast<std::uint64_t>(++counter) * 0x9E3779B97F4A7C15ull);
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    out += digits[x % 36];
  }
  return out;
}

bool fs_root_present(const char* root) {
  struct stat st;
  if (stat(root, &st) == 0 && S_ISDIR(st.st_mode)) return true;
  fs_log("file root %s is missing\n", root);
  return false;
}

bool fs_same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool fs_names_file(const char* path, const struct stat& mine) {
  struct stat st;
  return lstat(path, &st) == 0 && fs_same_file(st, mine);
}

int fs_open_regular(const char* path, int flags) {
  struct stat st;
  if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return -2;
  }
  int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ELOOP) return -1;
    errno = EINVAL;  // a link by now
    return -2;
  }
  struct stat now;
  if (fstat(fd, &now) != 0 || !fs_same_file(now, st)) {
    // Another file took its name in between.
    close(fd);
    errno = EINVAL;
    return -2;
  }
  return fd;
}

int fs_open_source(const char* path) {
  int fd;
  if (kept_fd >= 0 && kept_path == path) {
    fd = fcntl(kept_fd, F_DUPFD_CLOEXEC, 0);
    if (fd >= 0 && lseek(fd, 0, SEEK_SET) != 0) {
      close(fd);
      fd = -1;
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      errno = EINVAL;
      return -2;
    }
    return fd;
  }
  return fs_open_regular(path, O_RDONLY);
}

void fs_keep_source(const char* path, int fd) {
  kept_path = path;
  kept_fd = fd;
}

void fs_forget_source() {
  kept_path.clear();
  kept_fd = -1;
}

int fs_file_exist(const char* path) {
  fs_log(">file_exist: ->%s<-\n", fs_trace_text(path).c_str());
  int result = 1;
  // The type first, without opening: only a regular file or a directory is
  // opened to see that it can be read. Anything else (a link, which is never
  // followed, a pipe, a device) exists by its name alone.
  struct stat st;
  int fd = -1;
  if (fstatat(AT_FDCWD, path, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    result = -1;
  } else if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    const int kind = S_ISDIR(st.st_mode) ? O_DIRECTORY : 0;
    fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | kind);
    if (fd < 0) result = -1;
  }
  if (result < 0) {
    if (errno == ENOENT) {
      fs_log("Does not exist: errno %d\n", errno);
      result = 0;
    } else {
      fs_log("Cannot open file: errno %d\n", errno);
    }
  } else {
    fs_log("Exists!\n");
    if (fd >= 0) close(fd);
  }
  fs_log("<file_exist: return=%d\n", result);
  return result;
}

int fs_file_delete(const char* path) {
  fs_log(">file_delete: ->%s<-\n", fs_trace_text(path).c_str());
  int result = unlink(path);
  if (result != 0) {
    result = -1;
    fs_log("failed to delete file, errno %d, NetWareErrno %d\n", errno, 0);
  }
  fs_log("<file_delete: return=%d\n", result);
  return result;
}

int fs_file_delete_same(const char* path, const struct stat& mine) {
  struct stat now;
  if (lstat(path, &now) == 0 && !fs_same_file(now, mine)) {
    fs_log("%s is another file by now: it stays\n", fs_trace_text(path).c_str());
    return 0;
  }
  return fs_file_delete(path);
}

int fs_delete_sent_source(const char* path) {
  struct stat sent;
  if (kept_fd >= 0 && kept_path == path && fstat(kept_fd, &sent) == 0) return fs_file_delete_same(path, sent);
  return fs_file_delete(path);
}

std::int32_t fs_file_size(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  if (st.st_size < 0 || st.st_size > INT32_MAX) return -1;
  return static_cast<std::int32_t>(st.st_size);
}

int fs_file_copy(const char* source, const char* target, std::int32_t owner,
                 std::int32_t* size) {
  fs_log(">file_copy: %s %s %d\n", fs_trace_text(source).c_str(), fs_trace_text(target).c_str(), owner);
  int result = -1;
  int out = -1;
  std::string part;
  int in = fs_open_source(source);
  if (in == -2) {
    fs_log("source is not a regular file\n");
  } else if (in < 0) {
    fs_log("failed to open source file, errno %d, NetWareErrno %d\n", errno, 0);
  } else {
    bool sized = true;
    if (size != nullptr) {
      *size = fs_file_size(in);
      sized = *size >= 0;
    }
    struct stat st;
    // An existing target is never touched.
    const int absent = !sized ? 0 : lstat(target, &st) == 0 ? EEXIST : errno;
    if (!sized) {
      // no size: nothing is created
    } else if (absent != ENOENT) {
      fs_log("failed to open dest file, errno %d, NetWareErrno %d\n", absent, 0);
      if (absent == EEXIST) result = FS_FILE_EXISTS;
    } else if ((out = fs_open_part(target, &part)) < 0) {
      fs_log("failed to open dest file, errno %d, NetWareErrno %d\n", errno, 0);
    } else if (copy_fd(in, out) == CopyFault::kNone) {
      result = 0;
      if (owner >= 0) {
        if (fchown(out, static_cast<uid_t>(owner), static_cast<gid_t>(-1)) == 0) {
          fs_log("chown ok\n");
        } else {
          fs_log("chown error: errno=%d\n", errno);
          result = -2;
        }
      }
    }
  }
  if (in >= 0) close(in);
  if (out >= 0) {
    if (close(out) != 0 && result == 0) {
      fs_log("error writing target: errno=%d\n", errno);
      result = -1;
    }
    // Whole: in place now, unless a file appeared there meanwhile.
    if (result == 0) {
      int placed = fs_place_part(part.c_str(), target);
      if (placed == FS_FILE_EXISTS) {
        fs_log("failed to open dest file, errno %d, NetWareErrno %d\n", EEXIST, 0);
        result = FS_FILE_EXISTS;
      } else if (placed != FS_OK) {
        fs_log("failed to open dest file, errno %d, NetWareErrno %d\n", errno, 0);
        result = -1;
      }
    }
    if (result != 0) fs_drop_part(part.c_str());
  }
  fs_log("<file_copy: return=%d\n", result);
  return result;
}

int fs_file_move(const char* source, const char* target, std::int32_t owner) {
  fs_log(">file_move: %s %s %d\n", fs_trace_text(source).c_str(), fs_trace_text(target).c_str(), owner);
  int result = -1;
  struct stat st;
  const int fd = open_movable(source, &st);
  if (fd >= 0) {
    result = fs_place_file(source, target, st);
    if (result == FS_CANNOT_WRITE) {
      // Another file system: a regular file is copied there; a directory
      // moves only within its own.
      result = errno == EXDEV && S_ISREG(st.st_mode) ? move_across(fd, st, source, target, owner) : -1;
    } else if (result == FS_OK) {
      // Mode and owner of the file that was moved, through its descriptor;
      // a file that cannot get them goes back, unmoved.
      if ((!S_ISDIR(st.st_mode) && fchmod(fd, 0666) != 0) ||
          (owner >= 0 && fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(-1)) != 0)) {
        const int e = errno;
        fchmod(fd, st.st_mode & 07777);
        if (renameat2(AT_FDCWD, target, AT_FDCWD, source, RENAME_NOREPLACE) != 0) {
          fs_log("moved file left at target, errno %d\n", errno);
        }
        errno = e;
        result = -1;
      }
    }
    const int e = errno;
    close(fd);
    errno = e;
  }
  fs_log("<file_move: return=%d errno=%d\n", result, errno);
  return result;
}

int fs_create_file(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return FS_CANNOT_WRITE;
  close(fd);
  return FS_OK;
}

int fs_prepare_path(const char* path) { return prepare(path, 0); }

int fs_prepare_path_below(const char* path, size_t root_length) { return prepare(path, root_length); }

void Lowercase(char* text) {
  for (; *text; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

void Uppercase(char* text) {
  for (; *text; ++text)
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
}
