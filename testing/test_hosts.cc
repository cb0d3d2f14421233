/*
 * Drives the testhosts script: each operation is a bash run of it, and its exit status decides
 * success. Start checks for root and the file server program, runs "up", and keeps the folder path
 * that the script prints. That folder is the shared state: addresses, process ids and the port are
 * read from files in it at need, and the destructor hands it to "down". RunOn alone bypasses the
 * script, forking a child that joins the host's namespaces itself.
 */
#include "test_hosts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace kvwtest {

namespace {

// Strips trailing newlines and spaces only, so "alpha\n" gives "alpha"; results are joined into
// paths, where a newline would name another file.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::map<std::string, std::string> ToolEnv() {
  return {{"KVW_FILESERVER", ProgramPath("fileserver")}};
}

bool JoinNamespace(int holder, const char* kind, int flag) {
  std::string path = "/proc/" + std::to_string(holder) + "/ns/" + kind;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = setns(fd, flag) == 0;
  close(fd);
  return ok;
}

}  // namespace

std::string TestHostsTool() { return std::string(KVW_SOURCE_DIR) + "/testing/hosts/testhosts"; }

std::unique_ptr<TestHosts> TestHosts::Start(const std::vector<std::string>& names,
                                            std::string* why, int roots, int children) {
  if (geteuid() != 0) {
    *why = "test hosts need root (UTS and mount namespaces, bind mounts)";
    return nullptr;
  }
  if (access(ProgramPath("fileserver").c_str(), X_OK) != 0) {
    *why = "no file server program at " + ProgramPath("fileserver");
    return nullptr;
  }
  std::vector<std::string> argv = {"/bin/bash", TestHostsTool(), "up", "-r", std::to_string(roots),
                                   "-c", std::to_string(children), "-o", std::to_string(getpid())};
  argv.insert(argv.end(), names.begin(), names.end());
  ProgramResult r = RunProgram(argv, "", ToolEnv());
  if (r.status != 0) {
    *why = "test hosts cannot be started: " + Trimmed(r.err);
    return nullptr;
  }
  // Created only after "up" succeeded, so a failed start never runs the destructor's "down" with
  // an empty folder.
  std::unique_ptr<TestHosts> hosts(new TestHosts);
  hosts->dir_ = Trimmed(r.out);
  hosts->service_ = Trimmed(ReadFile(hosts->dir_ + "/port"));
  return hosts;
}

TestHosts::~TestHosts() { RunProgram({"/bin/bash", TestHostsTool(), "down", dir_}, "", ToolEnv()); }

std::string TestHosts::Addr(const std::string& host) const {
  return Trimmed(ReadFile(dir_ + "/" + host + "/addr"));
}

int TestHosts::ServerPid(const std::string& host) const {
  std::string pid = Trimmed(ReadFile(dir_ + "/" + host + "/server.pid"));
  // A missing file reads as "", so it gives -1 too.
  return pid.empty() ? -1 : std::atoi(pid.c_str());
}

bool TestHosts::AddAlias(const std::string& host, const std::string& addr, const std::string& names) const {
  return RunProgram({"/bin/bash", TestHostsTool(), "alias", dir_, host.empty() ? "all" : host, addr, names}, "",
                    ToolEnv())
             .status == 0;
}

bool TestHosts::StopServer(const std::string& host) {
  return RunProgram({"/bin/bash", TestHostsTool(), "stop", dir_, host}, "", ToolEnv()).status == 0;
}

bool TestHosts::StartServer(const std::string& host) {
  return RunProgram({"/bin/bash", TestHostsTool(), "start", dir_, host}, "", ToolEnv()).status == 0;
}

int TestHosts::RunOn(const std::string& host, const std::function<int()>& fn) const {
  int holder = std::atoi(ReadFile(dir_ + "/" + host + "/holder.pid").c_str());
  // A missing or malformed holder.pid makes atoi return 0, which ends here before anything is
  // forked.
  if (holder <= 0) return INT32_MIN;
  int fds[2];
  if (pipe(fds) != 0) return INT32_MIN;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return INT32_MIN;
  }
  if (pid == 0) {
    close(fds[0]);
    // The mount namespace comes last: both /proc paths are then looked up in the caller's own
    // mounts.
    if (!JoinNamespace(holder, "uts", CLONE_NEWUTS) || !JoinNamespace(holder, "mnt", CLONE_NEWNS))
      _exit(111);
    setenv("FILESERVER", Ini(host).c_str(), 1);
    std::int32_t result = fn();
    ssize_t n = write(fds[1], &result, sizeof result);
    // _exit skips the parent's exit handlers and the stdio buffers copied by fork, which would
    // otherwise be flushed twice.
    _exit(n == static_cast<ssize_t>(sizeof result) ? 0 : 112);
  }
  // With the parent's write end open, read would never see end of file if the child died without
  // writing.
  close(fds[1]);
  std::int32_t result = INT32_MIN;
  ssize_t n;
  do {
    n = read(fds[0], &result, sizeof result);
  } while (n < 0 && errno == EINTR);
  // A child that exits with 111 or crashes in fn writes nothing: read returns 0, not 4.
  if (n != static_cast<ssize_t>(sizeof result)) result = INT32_MIN;
  close(fds[0]);
  int status = 0;
  // Only reaps the child; its exit status does not affect the result.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

ProgramResult TestHosts::Run(const std::string& host, const std::vector<std::string>& argv,
                             const std::string& input) const {
  std::vector<std::string> full = {"/bin/bash", TestHostsTool(), "run", dir_, host};
  full.insert(full.end(), argv.begin(), argv.end());
  return RunProgram(full, input, ToolEnv());
}

}  // namespace kvwtest
