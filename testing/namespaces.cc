/*
 * Gives the calling process its own mount table and then an empty /tmp in it. The first step falls
 * back to a user namespace when plain unshare is refused, and makes all mounts private; only then
 * may the second mount over /tmp. Folders to keep are reached through descriptors opened before
 * the mount hides them.
 */
#include "namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kvwtest {

namespace {

bool WriteProc(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

bool Fail(std::string* why, const std::string& what) {
  *why = what + ": " + strerror(errno);
  return false;
}

}  // namespace

bool EnterMountNamespace(bool root_inside, std::string* why) {
  if (unshare(CLONE_NEWNS) != 0) {
    // Read before unshare: in a new user namespace without a map these calls return the overflow
    // id.
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return Fail(why, "unshare(CLONE_NEWUSER|CLONE_NEWNS)");
    // An unprivileged process may write gid_map only after setgroups is denied.
    WriteProc("/proc/self/setgroups", "deny");
    // The map line is "inside outside count": user 1000 writes "0 1000 1" to be root inside, or
    // "1000 1000 1" to stay itself.
    std::string inner_uid = root_inside ? "0" : std::to_string(uid);
    std::string inner_gid = root_inside ? "0" : std::to_string(gid);
    if (!WriteProc("/proc/self/uid_map", inner_uid + " " + std::to_string(uid) + " 1\n"))
      return Fail(why, "writing uid_map");
    if (!WriteProc("/proc/self/gid_map", inner_gid + " " + std::to_string(gid) + " 1\n"))
      return Fail(why, "writing gid_map");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return Fail(why, "making / private");
  return true;
}

bool MountPrivateTmp(const std::vector<std::string>& keep, std::string* why) {
  // Folders to keep are held open across the mount and bound back afterwards.
  std::vector<std::pair<std::string, int>> held;
  for (const std::string& path : keep) {
    if (path.rfind("/tmp/", 0) != 0) continue;
    // A folder inside one that is kept already comes with it.
    bool inside = false;
    for (const auto& [kept, fd] : held) {
      // The added slash keeps /tmp/ab from passing as a folder inside /tmp/a.
      inside = inside || path == kept || path.rfind(kept + "/", 0) == 0;
    }
    if (inside) continue;
    int fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) held.emplace_back(path, fd);
  }
  bool ok = mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0 ||
            Fail(why, "mounting a tmpfs on /tmp");
  for (const auto& [path, fd] : held) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    // The old folder's path now leads into the tmpfs, but the descriptor's /proc link still leads
    // to the folder itself.
    std::string source = "/proc/self/fd/" + std::to_string(fd);
    if (ok && mount(source.c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      ok = Fail(why, "keeping " + path + " under the private /tmp");
    close(fd);
  }
  return ok;
}

}  // namespace kvwtest
