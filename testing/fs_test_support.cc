#include "fs_test_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace kvwtest {

namespace {

constexpr const char* kTrace = "/tmp/dbg";

bool write_proc(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Gives the calling (single-threaded, forked) process a private /tmp.
bool enter_private_tmp() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    write_proc("/proc/self/setgroups", "deny");
    if (!write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n")) return false;
    if (!write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n")) return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0;
}

}  // namespace

FsTraceReader::FsTraceReader() {
  struct stat st;
  start_ = stat(kTrace, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
}

std::vector<std::string> FsTraceReader::Lines() const {
  std::vector<std::string> out;
  std::ifstream in(kTrace, std::ios::binary);
  if (!in) return out;
  in.seekg(start_);
  char prefix[32];
  snprintf(prefix, sizeof prefix, "%6d ", static_cast<int>(getpid()));
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, strlen(prefix), prefix) == 0) out.push_back(line);
  return out;
}

std::vector<std::string> FsTraceReader::Messages() const {
  std::vector<std::string> out;
  char prefix[32];
  int n = snprintf(prefix, sizeof prefix, "%6d ", static_cast<int>(getpid()));
  for (auto& l : Lines()) out.push_back(l.substr(static_cast<size_t>(n)));
  return out;
}

int RunInChild(const std::function<int()>& body, bool private_tmp) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (private_tmp && !enter_private_tmp()) _exit(77);
    int rc = body();
    fflush(nullptr);
    _exit(rc);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool PrivateTmpAvailable() {
  static int answer = -1;
  if (answer < 0) answer = RunInChild([] { return 0; }, true) == 0 ? 1 : 0;
  return answer == 1;
}

}  // namespace kvwtest
