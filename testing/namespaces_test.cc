#include "namespaces.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using kvwtest::ProgramPath;
using kvwtest::RunProgram;
using kvwtest::ScopedTempDir;

// The launcher that CTest runs every test through.
std::string Launcher() { return ProgramPath("kvw_private_tmp"); }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A program under the launcher sees a /tmp of its own that it can write,
// keeps its user and group ids, and leaves the real /tmp alone; a folder
// under /tmp named by TMPDIR stays reachable, others do not; a listing of
// test names runs in the real /tmp.
TEST(PrivateTmp, LauncherGivesAnEmptyTmpOfItsOwn) {
  ScopedTempDir seen;  // under the real /tmp (or $TMPDIR)
  ScopedTempDir hidden;
  if (seen.path().rfind("/tmp/", 0) != 0) KVW_SKIP_OR_FAIL("TMPDIR lies outside /tmp: " + seen.path());
  std::string ids = std::to_string(geteuid()) + " " + std::to_string(getegid());
  const std::string script =
      "[ \"$(id -u) $(id -g)\" = \"" + ids + "\" ] || exit 3; "
      "[ -d /tmp ] && [ -w /tmp ] || exit 4; "
      "[ -e \"$1\" ] && exit 5; "
      "echo private >/tmp/kvw-private-tmp-test; touch \"$TMPDIR/kept\"; exit 0";
  auto r = RunProgram({Launcher(), "/bin/sh", "-c", script, "sh", hidden.path()}, "",
                      {{"TMPDIR", seen.path()}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Exists("/tmp/kvw-private-tmp-test")) << "the real /tmp was written";
  EXPECT_TRUE(Exists(seen.Join("kept"))) << "TMPDIR was not reachable";

  // A listing of test names needs no namespace and runs as it is.
  r = RunProgram({Launcher(), "/bin/sh", "-c", "[ -d \"$1\" ]", "sh", seen.path(), "--gtest_list_tests"},
                 "", {{"TMPDIR", "\x01unset"}});
  EXPECT_EQ(r.status, 0) << r.err;
  r = RunProgram({Launcher(), "/bin/sh", "-c", "[ -d \"$1\" ]", "sh", seen.path()}, "",
                 {{"TMPDIR", "\x01unset"}});
  EXPECT_EQ(r.status, 1) << "the real /tmp showed through";
}

// In a child: a mount namespace of its own, as root inside or with the
// process's own ids, and a private /tmp whose mounts nobody else sees.
TEST(PrivateTmp, NamespaceAsRootInsideOrWithOwnIds) {
  static const bool root_inside[] = {true, false};
  for (bool root : root_inside) {
    SCOPED_TRACE(root ? "root inside" : "own ids");
    uid_t uid = geteuid();
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string why;
      if (!kvwtest::EnterMountNamespace(root, &why) || !kvwtest::MountPrivateTmp({}, &why)) _exit(77);
      if (geteuid() != (root ? 0 : uid)) _exit(2);
      if (!kvwtest::WriteFile("/tmp/inside", "x")) _exit(3);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) KVW_SKIP_OR_FAIL("no mount namespace here");
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(Exists("/tmp/inside"));
  }
}

}  // namespace
