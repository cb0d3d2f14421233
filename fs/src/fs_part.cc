// Parts and their placement.
#include "fs_part.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "fs_util.h"

namespace {

// The part that a signal handler removes, and whether there is one.
char pending_part[FS_MAX_PATH + 64];
volatile sig_atomic_t part_pending = 0;

void set_pending_part(const std::string& part) {
  part_pending = 0;
  if (part.size() >= sizeof pending_part) return;
  memcpy(pending_part, part.c_str(), part.size() + 1);
  part_pending = 1;
}

}  // namespace

int fs_open_part(const char* path, std::string* part) {
  const char* slash = strrchr(path, '/');
  std::string dir = slash == nullptr ? std::string() : std::string(path, static_cast<size_t>(slash - path + 1));
  std::string base = slash == nullptr ? std::string(path) : std::string(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = dir + "." + base + "." + fs_name_suffix(6);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *part = name;
      set_pending_part(name);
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

int fs_place_part(const char* part, const char* path) {
  // Atomically and never over an existing file; where the file system
  // cannot rename so, a second link does the same.
  int r = renameat2(AT_FDCWD, part, AT_FDCWD, path, RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    r = link(part, path);
    if (r == 0) unlink(part);
  }
  if (r == 0) {
    part_pending = 0;
    return FS_OK;
  }
  if (errno == EEXIST) {
    fs_drop_part(part);
    return FS_FILE_EXISTS;
  }
  return FS_CANNOT_WRITE;
}

void fs_drop_part(const char* part) {
  part_pending = 0;
  unlink(part);
}

void fs_remove_pending_part() {
  if (part_pending) unlink(pending_part);
}
