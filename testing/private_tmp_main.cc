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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "namespaces.h"
#include "test_support.h"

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
  execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
