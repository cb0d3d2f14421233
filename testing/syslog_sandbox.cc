/*
 * Forks a child whose /dev/log is a datagram socket owned by the calling test, re-executes the
 * test program there and collects what one scenario sends. The same binary plays both parts:
 * registrations fill the scenario map in each copy, and an environment variable tells the new copy
 * to run one entry in place of its tests. A close-on-exec pipe carries set-up trouble back, so end
 * of file without any text means that the exec went through.
 */
#include "syslog_sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "namespaces.h"
#include "test_support.h"

namespace kvwtest {
namespace {

constexpr const char* kScenarioVar = "KVW_SYSLOG_SCENARIO";

// A function-local static is built when the first registration asks for it, whatever order the
// static initialisers of different source files run in.
std::map<std::string, SyslogScenario>& Scenarios() {
  static std::map<std::string, SyslogScenario> scenarios;
  return scenarios;
}

// In the re-executed child, runs the scenario named in the environment
// before any test and ends the process with its result.
class ScenarioEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* name = getenv(kScenarioVar);
    if (name == nullptr) return;
    auto it = Scenarios().find(name);
    int status = it == Scenarios().end() ? 99 : it->second();
    // _exit does not flush stdio, so text a scenario left in an open FILE would be lost without
    // this.
    fflush(nullptr);
    _exit(status);
  }
};

// Child side: enters a private mount namespace, puts the socket at /dev/log
// and runs the scenario. On failure the reason goes to report and the child
// ends with 77.
[[noreturn]] void EnterSandbox(int report, const std::string& dir, const std::string& socket,
                               const std::string& name,
                               const std::map<std::string, std::string>& extra_env) {
  // Reads errno, so it has to be called straight after the call that failed.
  auto fail = [report](const std::string& what) {
    std::string text = what + ": " + strerror(errno);
    if (write(report, text.data(), text.size()) < 0) {
    }
    _exit(77);
  };
  // The scenario's own output would only clutter the test's.
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull >= 0) dup2(devnull, STDOUT_FILENO);
  std::string why;
  if (!EnterMountNamespace(false, &why)) {
    if (write(report, why.data(), why.size()) < 0) {
    }
    _exit(77);
  }
  struct stat st;
  // A bind mount needs an existing target. Without a /dev/log the temporary directory covers /dev
  // as a whole, and the socket turns up at the right path because its file is named log; the usual
  // device nodes are then hidden from the scenario.
  if (stat("/dev/log", &st) == 0) {
    if (mount(socket.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0)
      fail("bind mount over /dev/log");
  } else if (mount(dir.c_str(), "/dev", nullptr, MS_BIND, nullptr) != 0) {
    fail("bind mount over /dev");
  }
  // The scenario name is set after these, so an entry of the same name in extra_env cannot replace
  // it.
  for (const auto& [key, value] : extra_env) setenv(key.c_str(), value.c_str(), 1);
  setenv(kScenarioVar, name.c_str(), 1);
  char arg0[] = "syslog-scenario";
  char* argv[] = {arg0, nullptr};
  execv("/proc/self/exe", argv);
  fail("exec of /proc/self/exe");
  _exit(77);
}

}  // namespace

bool RegisterSyslogScenario(const char* name, SyslogScenario body) {
  static bool environment_added = false;
  if (!environment_added) {
    ::testing::AddGlobalTestEnvironment(new ScenarioEnvironment);
    environment_added = true;
  }
  Scenarios()[name] = body;
  return true;
}

SyslogRun RunSyslogScenario(const std::string& name,
                            const std::map<std::string, std::string>& extra_env) {
  SyslogRun run;
  ScopedTempDir dir;
  std::string socket_path = dir.Join("log");
  int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating NUL: with a sun_path of 108 bytes, 107 characters
  // fit and 108 do not.
  if (sock < 0 || socket_path.size() >= sizeof addr.sun_path) {
    run.why_not = "no socket for the system log";
    if (sock >= 0) close(sock);
    return run;
  }
  memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    run.why_not = std::string("bind of the log socket: ") + strerror(errno);
    close(sock);
    return run;
  }
  chmod(socket_path.c_str(), 0666);
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    run.why_not = "pipe";
    close(sock);
    return run;
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    EnterSandbox(pipefd[1], dir.path(), socket_path, name, extra_env);
  }
  // While the parent held this write end, the read below would never meet end of file. After a
  // failed fork no writer is left, so the read returns at once and the pid check follows.
  close(pipefd[1]);
  std::string reason;
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) reason.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  if (pid < 0) {
    run.why_not = "fork failed";
    close(sock);
    return run;
  }
  // Collect while the scenario runs: a full socket queue would block it.
  std::vector<char> record(65536);
  auto drain = [&] {
    // An empty datagram gives 0 and is kept as an empty record; the loop stops at -1, when nothing
    // is queued.
    while ((n = recv(sock, record.data(), record.size(), MSG_DONTWAIT)) >= 0)
      run.records.emplace_back(record.data(), static_cast<size_t>(n));
  };
  int wstatus = 0;
  for (int waited_ms = 0;; waited_ms += 20) {
    pollfd pfd{sock, POLLIN, 0};
    poll(&pfd, 1, 20);
    drain();
    pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (done < 0 || waited_ms > 60000) {
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      run.why_not = "the scenario did not end";
      close(sock);
      return run;
    }
  }
  // Records sent between the last drain and the child's exit are still queued in the socket.
  drain();
  if (!reason.empty()) {
    run.why_not = "cannot set up a private /dev/log (" + reason + ")";
    run.records.clear();
    close(sock);
    return run;
  }
  run.ran = true;
  run.pid = pid;
  // A scenario returning 3 gives 3; one killed by signal 9 gives 137.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  close(sock);
  return run;
}

}  // namespace kvwtest
