// Parts and their placement.
#include "fs_part.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "fs_util.h"

namespace {

// Characters that a part's name adds to the target's: two "." and the
// ending.
constexpr std::size_t kPartSuffix = 6;
constexpr std::size_t kPartExtra = kPartSuffix + 2;

// The part that a signal handler removes, and whether there is one.
char pending_part[FS_MAX_PATH + 64];
volatile sig_atomic_t part_pending = 0;
// The pending part's name and the descriptor that holds it open.
std::string held_name;
int held_fd = -1;

void release_held() {
  if (held_fd >= 0) close(held_fd);
  held_fd = -1;
  held_name.clear();
}

void set_pending_part(const std::string& part, int fd) {
  part_pending = 0;
  release_held();
  held_name = part;
  held_fd = fd;
  if (part.size() >= sizeof pending_part) return;
  memcpy(pending_part, part.c_str(), part.size() + 1);
  part_pending = 1;
}

// The longest name that the directory dir ("" for the current one) takes.
std::size_t name_limit(const std::string& dir) {
  long limit = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(NAME_MAX);
}

}  // namespace

int fs_open_part(const char* path, std::string* part) {
  const char* slash = strrchr(path, '/');
  std::string dir = slash == nullptr ? std::string() : std::string(path, static_cast<size_t>(slash - path + 1));
  std::string base = slash == nullptr ? std::string(path) : std::string(slash + 1);
  // A target whose name is as long as a name may be gets a part under the
  // start of its name.
  const std::size_t limit = name_limit(dir);
  if (limit > kPartExtra && base.size() > limit - kPartExtra) base.resize(limit - kPartExtra);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir + "." + base + "." + fs_name_suffix(kPartSuffix);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      int held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (held < 0) {
        int e = errno;
        close(fd);
        unlink(name.c_str());
        errno = e;
        return -1;
      }
      *part = name;
      set_pending_part(name, held);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int fs_create_part(const char* path, std::string* part) {
  int fd = fs_open_part(path, part);
  if (fd < 0) return FS_CANNOT_WRITE;
  close(fd);
  return FS_OK;
}

int fs_part_descriptor(const char* part) { return held_fd >= 0 && held_name == part ? held_fd : -1; }

int fs_place_file(const char* from, const char* to, const struct stat& mine) {
  int r = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // This file system cannot rename so: a second link does the same, for
    // anything but a directory.
    r = S_ISDIR(mine.st_mode) ? -1 : link(from, to);
    if (r == 0) {
      if (!fs_names_file(to, mine)) {
        // What from named by then was not the file: the new link goes.
        unlink(to);
        fs_log("%s is not the file that was checked\n", fs_trace_text(from).c_str());
        errno = EINVAL;
        return FS_CANNOT_WRITE;
      }
      unlink(from);
      return FS_OK;
    }
    if (S_ISDIR(mine.st_mode) || errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
      // Neither: a rename right after a last look at the target.
      struct stat st;
      if (lstat(to, &st) == 0) {
        errno = EEXIST;
        r = -1;
      } else if (errno == ENOENT) {
        r = rename(from, to);
      }
    }
  }
  if (r != 0) return errno == EEXIST ? FS_FILE_EXISTS : FS_CANNOT_WRITE;
  struct stat placed;
  const bool there = lstat(to, &placed) == 0;
  if (!there || !fs_same_file(placed, mine)) {
    // Another file was swapped in under from: it goes back where it was,
    // or, when its name has been taken again meanwhile, it goes.
    fs_log("%s is not the file that was checked\n", fs_trace_text(from).c_str());
    if (there && renameat2(AT_FDCWD, to, AT_FDCWD, from, RENAME_NOREPLACE) != 0 && fs_names_file(to, placed))
      unlink(to);
    errno = EINVAL;
    return FS_CANNOT_WRITE;
  }
  return FS_OK;
}

int fs_place_part(const char* part, const char* path, struct stat* placed) {
  struct stat mine;
  int fd = fs_part_descriptor(part);
  // The part is what this process created and wrote; without its
  // descriptor, what stands under its name.
  if (fd >= 0 ? fstat(fd, &mine) != 0 : lstat(part, &mine) != 0 || !S_ISREG(mine.st_mode)) return FS_CANNOT_WRITE;
  int r = fs_place_file(part, path, mine);
  if (r == FS_OK) {
    part_pending = 0;
    if (placed != nullptr) *placed = mine;
    // Its writers have closed their descriptors and seen their errors.
    if (fd >= 0) release_held();
    return FS_OK;
  }
  if (r == FS_FILE_EXISTS) fs_drop_part(part);
  return r;
}

void fs_drop_part(const char* part) {
  part_pending = 0;
  if (held_name == part) release_held();
  unlink(part);
}

void fs_remove_pending_part() {
  if (part_pending) unlink(pending_part);
}
