#include "test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using kvwtest::RunProgram;

// Run only by GivingUpSkipsOrFailsUnderCi, in a child.
TEST(SkipHelper, DISABLED_GivesUp) {
  KVW_SKIP_OR_FAIL("the component " + std::to_string(42) + " is missing");
}

// Run only by testing/gtest_skip_test.sh, through the test launcher: cases
// whose output quotes GoogleTest's skip line, as a test that shows a child's
// output does; they are no skip.
TEST(SkipHelper, DISABLED_FailsQuotingASkip) { ADD_FAILURE() << "the child said:\n[  SKIPPED ] A.B"; }
TEST(SkipHelper, DISABLED_PassesQuotingASkip) { std::printf("the child said:\n[  SKIPPED ] A.B\n"); }

// A test that cannot get its component is skipped with the reason, and under
// KVW_NO_SKIP fails with it; the shell tests' kvw_skip does the same.
TEST(SkipHelper, GivingUpSkipsOrFailsUnderCi) {
  static const struct {
    const char* setting;  // KVW_NO_SKIP, or nullptr: unset
    bool fails;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  const std::string skip_sh = std::string(KVW_SOURCE_DIR) + "/testing/skip.sh";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "unset");
    std::map<std::string, std::string> env = {{"KVW_NO_SKIP", c.setting ? c.setting : "\x01unset"}};
    auto r = RunProgram({self, "--gtest_also_run_disabled_tests", "--gtest_filter=SkipHelper.DISABLED_GivesUp"},
                        "", env);
    EXPECT_NE(r.out.find("the component 42 is missing"), std::string::npos) << r.out;
    if (c.fails) {
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.out.find("[  FAILED  ]"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("KVW_NO_SKIP forbids skipping"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.out.find("[  SKIPPED ]"), std::string::npos) << r.out;
    }
    auto sh = RunProgram({"/bin/bash", "-c", ". \"$0\"; kvw_skip no hosts here; exit 9", skip_sh}, "", env);
    EXPECT_EQ(sh.status, c.fails ? 1 : 77);
    EXPECT_NE(sh.err.find("no hosts here"), std::string::npos) << sh.err;
  }
}

}  // namespace
