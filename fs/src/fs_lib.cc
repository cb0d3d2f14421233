// Cookies and file roots of a file store host.
#include "fs_lib.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fs_util.h"
#include "get_ini.h"

// ---- Cookies, file roots and cookie lists -----------------------------------

namespace {

constexpr int kMaxPath = 1023;         // a path on the host
constexpr int kMaxWorkCookie = 31;     // a cookie that the path rule takes
constexpr int kMaxWalkPath = 63;       // a directory or entry path in the walk
constexpr int kMaxListCookie = 8;      // a cookie in the list
constexpr long kMaxRoots = 9999999;    // root numbers of at most seven digits
const char kSection[] = "Directories";

char sCookieFile[kMaxPath + 1];
std::size_t sCookieRootLength = 0;  // the root's part of sCookieFile
char sCookieListFile[kMaxPath + 1];
int sCookieListFd = -1;             // the list as it was written, kept open
// The list's descriptor from its creation on, for a signal handler (it
// removes the list when the process is ended while the list stands).
volatile sig_atomic_t sPendingListFd = -1;

// Blocks the signals that end a server (SIGTERM, SIGINT) while it lives, so
// that a list is never created without being known as pending.
class EndSignalsBlocked {
 public:
  EndSignalsBlocked() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigprocmask(SIG_BLOCK, &ending, &old_);
  }
  ~EndSignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  EndSignalsBlocked(const EndSignalsBlocked&) = delete;
  EndSignalsBlocked& operator=(const EndSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// True when the list's name still names the open list fd.
bool ListStandsUnderItsName(int fd) {
  struct stat mine;
  return fstat(fd, &mine) == 0 && fs_names_file(sCookieListFile, mine);
}

int UpperOf(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }

// The number of roots read as a decimal integer (leading blanks skipped, what
// follows the digits ignored; no number gives 0), clamped to the long range.
long ReadRootCount(const char* text) {
  errno = 0;
  long n = std::strtol(text, nullptr, 10);
  if (errno == ERANGE) n = (n < 0) ? LONG_MIN : LONG_MAX;
  return n;
}

// A character that a cookie path can hold: a "/" would add levels of its
// own, a "." names "d." and "d.." levels, and control characters have no
// place in a name.
bool Placeable(unsigned char c) { return c != '/' && c != '.' && c >= 0x20 && c != 0x7F; }

// A valid walk entry: "d" or "f" and one or two lower-case letters.
bool ValidEntryName(const char* name) {
  if (name[0] != 'd' && name[0] != 'f') return false;
  std::size_t n = std::strlen(name);
  if (n < 2 || n > 3) return false;
  for (std::size_t i = 1; i < n; ++i) {
    if (!IsLower(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

constexpr std::size_t kListSuffix = 12;  // characters that name one list

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

}  // namespace

std::uint32_t fs_cookie2int(const char* cookie) {
  std::uint32_t value = 0;
  if (cookie[0] == '\0') return 0;
  value = static_cast<std::uint32_t>(UpperOf(static_cast<unsigned char>(cookie[0])) - 65);
  for (const char* p = cookie + 1; IsLetter(static_cast<unsigned char>(*p)); ++p) {
    value = value * 26u + static_cast<std::uint32_t>(UpperOf(static_cast<unsigned char>(*p)) - 65);
  }
  return value;
}

void fs_inc_cookie(char* cookie) {
  for (std::size_t i = std::strlen(cookie); i-- > 0;) {
    if (cookie[i] < 'A' || cookie[i] > 'Z') return;
    if (cookie[i] != 'Z') {
      ++cookie[i];
      return;
    }
    cookie[i] = 'A';
  }
}

int fs_cookie_to_file_map(const char* cookie, char* out) {
  fs_log(">fs_cookie_to_file:%s\n", fs_trace_text(cookie).c_str());
  std::strcpy(out, "/");
  const char* start = cookie;
  while (*start == '0' || *start == ' ') ++start;
  std::size_t n = std::strlen(start);
  while (n > 1 && start[n - 1] == ' ') --n;
  int result = 0;
  char work[kMaxWorkCookie + 1] = "";
  if (n > static_cast<std::size_t>(kMaxWorkCookie)) {
    fs_log("cookie too long, %zu characters\n", n);
    result = -1;
  } else {
    std::memcpy(work, start, n);
    work[n] = '\0';
    fs_log("Stripped cid=%s\n", fs_trace_text(work).c_str());
    if (n == 0) result = -1;
    for (std::size_t i = 0; i < n && result == 0; ++i) {
      if (!Placeable(static_cast<unsigned char>(work[i]))) {
        fs_log("cookie has no path: character %d at %zu\n", static_cast<unsigned char>(work[i]), i);
        result = -1;
      }
    }
  }
  if (result == 0) {
    char* p = out + 1;
    std::size_t i = 0;
    for (; n >= 2 && i < n - 2; i += 2) {
      *p++ = 'd';
      *p++ = work[i];
      *p++ = work[i + 1];
      *p++ = '/';
    }
    *p++ = 'f';
    for (; i < n; ++i) *p++ = work[i];
    *p = '\0';
    Lowercase(out);
  }
  fs_log("<fs_cookie_to_file:%s\n", fs_trace_text(out).c_str());
  return result;
}

const char* fs_cookie_to_file(const char* cookie) {
  fs_log(">fs_cookie_to_file: %s\n", fs_trace_text(cookie).c_str());
  const char* result = nullptr;
  const char* value = fs_ini(kSection, "NumFileRoots");
  long roots = value == nullptr ? 0 : ReadRootCount(value);
  if (roots < 0 || roots > kMaxRoots) {
    fs_log("invalid number of roots %ld\n", roots);
  } else if (roots > 0) {
    fs_log("num roots: %d\n", static_cast<int>(roots));
    char key[16];
    std::snprintf(key, sizeof key, "Fileroot%u",
                  static_cast<unsigned>(fs_cookie2int(cookie) % static_cast<std::uint32_t>(roots)) + 1u);
    fs_log("file root: %s\n", key);
    const char* dir = fs_ini(kSection, key);
    if (dir != nullptr) {
      fs_log("file root: %s\n", fs_trace_text(dir).c_str());
      std::size_t len = std::strlen(dir);
      char map[FS_COOKIE_PATH_SIZE];
      if (fs_cookie_to_file_map(cookie, map) == 0) {
        if (len + std::strlen(map) > static_cast<std::size_t>(kMaxPath)) {
          fs_log("path too long for root %s\n", fs_trace_text(dir).c_str());
        } else {
          std::memmove(sCookieFile, dir, len);
          std::strcpy(sCookieFile + len, map);
          sCookieRootLength = len;
          result = sCookieFile;
        }
      }
    }
  }
  fs_log("<fs_cookie_to_file: ret=%s\n", result == nullptr ? "NULL" : fs_trace_text(result).c_str());
  return result;
}

int fs_cookie_list(const char* directory, FILE* stream, const char* prefix) {
  fs_log(">fs_cookie_list %s\n", fs_trace_text(directory).c_str());
  int result = -1;
  std::size_t dir_len = std::strlen(directory);
  std::size_t prefix_len = std::strlen(prefix);
  std::unique_ptr<DIR, DirCloser> dir;
  if (dir_len > static_cast<std::size_t>(kMaxWalkPath)) {
    fs_log("Directory name too long %s\n", fs_trace_text(directory).c_str());
  } else {
    dir.reset(opendir(directory));
    if (!dir) fs_log("Cannot open %s\n", fs_trace_text(directory).c_str());
  }
  if (dir) {
    result = 0;
    while (struct dirent* entry = readdir(dir.get())) {
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      std::size_t name_len = std::strlen(name);
      if (dir_len + 1 + name_len > static_cast<std::size_t>(kMaxWalkPath)) {
        fs_log("Path too long, skipped %s/%s\n", fs_trace_text(directory).c_str(),
               fs_trace_text(std::string(name, strnlen(name, kMaxWalkPath)).c_str()).c_str());
        continue;
      }
      char path[kMaxWalkPath + 1];
      std::snprintf(path, sizeof path, "%s/%s", directory, name);
      fs_log("found %s\n", fs_trace_text(path).c_str());
      if (!ValidEntryName(name)) {
        fs_log("Invalid file found %s\n", fs_trace_text(path).c_str());
        continue;
      }
      if (prefix_len + name_len - 1 > static_cast<std::size_t>(kMaxListCookie)) {
        fs_log("Tree too deep, skipped %s\n", fs_trace_text(path).c_str());
        continue;
      }
      char cookie[kMaxListCookie + 1];
      std::snprintf(cookie, sizeof cookie, "%s%s", prefix, name + 1);
      if (name[0] == 'd') {
        if (fs_cookie_list(path, stream, cookie) != 0) {
          result = -1;
          break;
        }
      } else {
        Uppercase(cookie);
        std::fputs(cookie, stream);
        std::fputc('\n', stream);
        if (std::ferror(stream)) {
          result = -1;
          break;
        }
      }
    }
  }
  dir.reset();
  fs_log("<fs_cookie_list (%d) %s\n", result, fs_trace_text(directory).c_str());
  return result;
}

std::size_t fs_cookie_root_length() { return sCookieRootLength; }

const char* fs_create_cookie_list() {
  fs_log(">create_cookie_list\n");
  fs_remove_cookie_list();
  bool ok = false;
  FILE* out = nullptr;
  int fd = -1;
  do {
    const char* temp_dir = fs_ini(kSection, "TempDir");
    if (temp_dir == nullptr) {
      fs_log("Could not get [%s]%s from ini file\n", kSection, "TempDir");
      break;
    }
    if (std::strlen(temp_dir) + std::strlen("/cookie.lst.") + kListSuffix > static_cast<std::size_t>(kMaxPath)) {
      fs_log("TempDir too long %s\n", fs_trace_text(temp_dir).c_str());
      break;
    }
    // Every list has a file of its own, made for it alone: lists that
    // servers write at the same time never share one, and a link planted in
    // TempDir (a shared directory, file servers run as root) is never
    // followed.
    const std::string dir = temp_dir;
    int tries = 0;
    do {
      const std::string name = dir + "/cookie.lst." + fs_name_suffix(kListSuffix);
      EndSignalsBlocked blocked;
      fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      const int e = errno;
      std::snprintf(sCookieListFile, sizeof sCookieListFile, "%s", name.c_str());
      sPendingListFd = fd;
      errno = e;
    } while (fd < 0 && errno == EEXIST && ++tries < 100);
    fs_log("output file %s\n", fs_trace_text(sCookieListFile).c_str());
    int writer = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
    out = writer < 0 ? nullptr : fdopen(writer, "w");
    if (out == nullptr) {
      if (writer >= 0) close(writer);
      fs_log("could not open output file, errno %d\n", errno);
      break;
    }
    const char* value = fs_ini(kSection, "NumFileRoots");
    if (value == nullptr) {
      fs_log("Could not get [%s]%s from ini file\n", kSection, "NumFileRoots");
      break;
    }
    long roots = ReadRootCount(value);
    if (roots == 0) {
      fs_log("Error - number of roots %s\n", fs_trace_text(value).c_str());
      break;
    }
    if (roots > kMaxRoots) {
      fs_log("Error - too many roots %s\n", fs_trace_text(value).c_str());
      break;
    }
    bool failed = false;
    for (long i = 1; i <= roots && !failed; ++i) {
      char key[16];
      std::snprintf(key, sizeof key, "Fileroot%ld", i);
      const char* root = fs_ini(kSection, key);
      if (root == nullptr) {
        fs_log("Could not get [%s]%s from ini file\n", kSection, key);
        failed = true;
      } else if (chdir(std::string(root).c_str()) != 0) {
        fs_log("could not change to start dir, errno %d\n", errno);
        failed = true;
      } else if (fs_cookie_list(".", out, "") != 0) {
        fs_log("fs_cookie_list failed errno %d\n", errno);
        failed = true;
      }
    }
    ok = !failed;
  } while (false);
  if (out != nullptr && std::fclose(out) != 0 && ok) {
    fs_log("could not write output file, errno %d\n", errno);
    ok = false;
  }
  if (fd >= 0) {
    // The list is read from the descriptor it was written through, never
    // by its name again; a list that failed is not left behind.
    sCookieListFd = fd;
    fs_keep_source(sCookieListFile, fd);
    if (!ok) fs_remove_cookie_list();
  }
  fs_log("<create_cookie_list: >%s<\n", ok ? fs_trace_text(sCookieListFile).c_str() : "NULL");
  return ok ? sCookieListFile : nullptr;
}

void fs_remove_cookie_list() {
  if (sCookieListFd < 0) return;
  // Only the list's own file: whatever stands under its name now.
  if (ListStandsUnderItsName(sCookieListFd)) fs_file_delete(sCookieListFile);
  sPendingListFd = -1;
  fs_forget_source();
  close(sCookieListFd);
  sCookieListFd = -1;
}

void fs_remove_pending_cookie_list() {
  const int fd = sPendingListFd;
  if (fd >= 0 && ListStandsUnderItsName(fd)) unlink(sCookieListFile);
}

// ---- end of cookies, file roots and cookie lists ---------------------------
