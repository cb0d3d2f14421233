// kvw_private_tmp: runs a test program in a /tmp of its own.
//
//   kvw_private_tmp PROGRAM [ARG...]
//
// CTest starts every test through it, so that the fixed trace files under
// /tmp (/tmp/dbg, /tmp/storecheck.log, ...) and whatever an earlier run left
// in /tmp never meet the test: the program runs in a mount namespace of its
// own (with a user namespace when not root; its ids stay the same) with an
// empty tmpfs on /tmp, which goes away with the test's last process. The
// source and build trees and a $TMPDIR or $KVW_PG_CLUSTER folder that lie
// under /tmp stay reachable. A listing of
// test names (--gtest_list_tests) runs as it is. When no namespace can be
// had the test is skipped with the reason (exit status 77), or fails under
// KVW_NO_SKIP.
//
// A GoogleTest case (a --gtest_filter= argument) runs as a child that writes
// its result file into the private /tmp; a case that exited 0 and that
// GoogleTest reports skipped ends with exit status 77 too. CTest thus counts
// a case as skipped by its exit status alone, never for a skip line that
// its output quotes (a test that shows a child's output).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "namespaces.h"
#include "test_support.h"

namespace {

// Where the case's GoogleTest result goes: the private /tmp.
const char kResultFile[] = "/tmp/kvw-gtest-result.xml";

// Runs the GoogleTest case of argv[1..] as a child with its XML result file.
// Returns its exit status, 77 when it exited 0 and GoogleTest skipped the
// case; a child ended by a signal ends this process by the same signal.
int RunGtestCase(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  args.push_back(std::string("--gtest_output=xml:") + kResultFile);
  std::vector<char*> child_argv;
  for (std::string& a : args) child_argv.push_back(a.data());
  child_argv.push_back(nullptr);
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return 1;
  }
  if (pid == 0) {
    // CTest ends a test that runs too long by killing this process.
    kvwtest::EndWithParent();
    execvp(child_argv[0], child_argv.data());
    std::perror(child_argv[0]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("waitpid");
      return 1;
    }
  }
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    raise(WTERMSIG(status));
    return 128 + WTERMSIG(status);
  }
  int code = WEXITSTATUS(status);
  if (code != 0) return code;
  // Attribute values are escaped in the file: no message can hold this text.
  std::ifstream in(kResultFile);
  std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return xml.find(" result=\"skipped\"") != std::string::npos ? 77 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kvw_private_tmp PROGRAM [ARG...]\n");
    return 2;
  }
  bool listing = false;
  for (int i = 2; i < argc; ++i) listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing) {
    // The source and build trees (a checkout may lie under /tmp), and what
    // the environment points the test to.
    std::vector<std::string> keep = {KVW_SOURCE_DIR, KVW_BUILD_DIR};
    for (const char* name : {"TMPDIR", "KVW_PG_CLUSTER"})
      if (const char* value = std::getenv(name); value && *value) keep.push_back(value);
    std::string why;
    if (!kvwtest::EnterMountNamespace(false, &why) || !kvwtest::MountPrivateTmp(keep, &why)) {
      if (kvwtest::SkipsFail()) {
        std::fprintf(stderr, "FAILED: no private /tmp for %s, and KVW_NO_SKIP forbids skipping: %s\n",
                     argv[1], why.c_str());
        return 1;
      }
      // The same line for every program, so that a run's summary counts one
      // reason (CTest names the test).
      std::printf("[  SKIPPED ] no private /tmp: %s\n", why.c_str());
      return 77;
    }
  }
  bool gtest_case = false;
  for (int i = 2; i < argc; ++i) gtest_case = gtest_case || std::strncmp(argv[i], "--gtest_filter=", 15) == 0;
  if (listing || !gtest_case) {
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
  }
  return RunGtestCase(argc, argv);
}
