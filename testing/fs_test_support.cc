/*
 * Lets a test look at its own part of a trace file that other processes may write too, and run
 * code in a forked child. A reader remembers the file's size when it is made, and later reads from
 * there, keeping the lines with the caller's pid. The child can get its own /tmp before the body
 * runs, and its fate comes back as one number.
 */
#include "fs_test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "namespaces.h"

namespace kvwtest {

namespace {

constexpr const char* kTrace = "/tmp/dbg";

// Gives the calling (single-threaded, forked) process a private /tmp, as
// root of its namespaces; the source and build trees (a checkout may lie
// under /tmp) and $TMPDIR stay reachable.
bool enter_private_tmp() {
  std::string why;
  std::vector<std::string> keep = {KVW_SOURCE_DIR, KVW_BUILD_DIR};
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir) keep.push_back(tmpdir);
  // The namespace has to come first, or the tmpfs would cover /tmp for other processes too.
  return EnterMountNamespace(true, &why) && MountPrivateTmp(keep, &why);
}

}  // namespace

FsTraceReader::FsTraceReader() {
  struct stat st;
  // A missing file counts as empty, so a trace created later is read from its start.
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
  // Text still buffered at the fork would otherwise be printed by both processes.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (private_tmp && !enter_private_tmp()) _exit(77);
    int rc = body();
    // _exit skips the parent's exit handlers in the child, but also the stdio flush, so that is
    // done by hand.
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
