#include "fs_util.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "fs_test_support.h"
#include "trace_file.h"
#include "test_support.h"

using kvwtest::FsTraceReader;
using kvwtest::ReadFile;
using kvwtest::RunInChild;
using kvwtest::ScopedTempDir;
using kvwtest::WriteFile;

namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Restores the process's file creation mask when it goes out of scope.
struct ScopedUmask {
  explicit ScopedUmask(mode_t m) : old(umask(m)) {}
  ~ScopedUmask() { umask(old); }
  mode_t old;
};

// ---- Trace ------------------------------------------------------------------

TEST(FsLog, PrefixAndIndentationFollowTheMarkers) {
  // Run in a child so that this process's indentation starts at 0.
  int rc = RunInChild([] {
    FsTraceReader trace;
    if (fs_log(">outer %d\n", 1) != 0) return 1;
    fs_log(">inner\n");
    fs_log("plain %s\n", "text");
    fs_log("<inner\n");
    fs_log("<outer\n");
    fs_log("<extra exit\n");  // already at 0: stays at 0
    if (fs_log_indent() != 0) return 2;
    fs_log("after\n");
    char pid[16];
    snprintf(pid, sizeof pid, "%6d ", static_cast<int>(getpid()));
    std::string p = pid;
    std::vector<std::string> want = {
        p + ">outer 1",       p + "    >inner",   p + "        plain text",
        p + "    <inner",     p + "<outer",      p + "<extra exit",
        p + "after"};
    if (trace.Lines() != want) return 3;
    // A long message is written whole, also far down the indentation.
    std::string longtext(3000, 'm');
    FsTraceReader more;
    for (int i = 0; i < 300; ++i) fs_log(">level\n");
    fs_log("%s\n", longtext.c_str());
    auto m = more.Lines();
    return m.size() == 301 && m.back() == p + std::string(1200, ' ') + longtext ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FsLog, UnusableTraceFileIsReportedAndLeavesIndentation) {
  if (!kvwtest::PrivateTmpAvailable()) KVW_SKIP_OR_FAIL("no private mount namespace for /tmp");
  // A planted symbolic link is never followed, and a read-only /tmp cannot
  // take the file: both give -1 and the error line, indentation unchanged,
  // from the second after the file that was open disappeared.
  static const struct {
    const char* name;
    bool symlink;
  } cases[] = {{"planted symlink", true}, {"read-only /tmp", false}};
  for (const auto& c : cases) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    bool symlink_case = c.symlink;
    int rc = RunInChild(
        [&] {
          fs_log(">enter\n");  // indentation 4 from here on
          unlink("/tmp/dbg");
          if (symlink_case) {
            if (symlink("/tmp/victim", "/tmp/dbg") != 0) return 10;
          } else {
            // The open trace file keeps a remount from making /tmp read-only:
            // an empty read-only file system goes over it.
            if (mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, nullptr) != 0) return 77;
          }
          // The trace looks at its path again in the next second.
          for (long long start = trace_second(); trace_second() == start;) usleep(10000);
          if (dup2(err[1], 2) != 2) return 11;
          if (fs_log("<would leave\n") != -1) return 12;
          if (fs_log(">would enter\n") != -1) return 13;
          if (fs_log_indent() != 4) return 14;
          struct stat st;
          if (symlink_case && lstat("/tmp/victim", &st) == 0) return 15;
          return 0;
        },
        true);
    close(err[1]);
    char buf[256];
    ssize_t n = read(err[0], buf, sizeof buf);
    close(err[0]);
    std::string got(buf, n > 0 ? static_cast<size_t>(n) : 0);
    if (rc == 77) {
      ADD_FAILURE() << c.name << ": could not remount /tmp read-only";
      continue;
    }
    EXPECT_EQ(rc, 0) << c.name;
    // Both calls fell in one clock second, or in two.
    EXPECT_TRUE(got == "ERROR: cannot open '/tmp/dbg'\n" ||
                got == "ERROR: cannot open '/tmp/dbg'\nERROR: cannot open '/tmp/dbg'\n")
        << c.name << ": " << got;
  }
}

// A value from outside is shown with every control character and the
// backslash escaped, so that it never ends a line and each escape reads back
// alone, and cut after FS_TRACE_TEXT_MAX bytes with a mark.
TEST(FsTraceText, EscapesAndCuts) {
  const std::string max(FS_TRACE_TEXT_MAX, 'a');
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain", "/export/fs1/dab/fc", "/export/fs1/dab/fc"},
      {"empty", "", ""},
      {"newline", "a\nFORGED line", "a\\nFORGED line"},
      {"tab, return", "\t\r", "\\t\\r"},
      {"other control characters", "\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
      {"backslash", "a\\nb", "a\\\\nb"},
      {"bytes above 127 stay", "\xc3\xa4", "\xc3\xa4"},
      {"at the limit", max, max},
      {"one byte more", max + "b", max + "\\..."},
      {"escapes within the limit", "\n" + max, "\\n" + max.substr(1) + "\\..."},
  };
  for (const auto& c : cases) EXPECT_EQ(fs_trace_text(c.text.c_str()), c.shown) << c.name;
  EXPECT_EQ(fs_trace_text(nullptr), "");
}

// Waits until the trace's clock shows the next second.
void WaitForNextSecond() {
  for (long long start = trace_second(); trace_second() == start;) usleep(10000);
}

// The held-open /tmp/dbg: a rotated or removed file is written anew, at once
// by a new process and within a second by the one that held it; a FIFO put
// there is never written and never holds the caller up; children made by fork
// or by a raw clone (no fork handlers run) trace under their own id.
TEST(FsLog, RotationRemovalFifoAndChildren) {
  if (!kvwtest::PrivateTmpAvailable()) KVW_SKIP_OR_FAIL("no private mount namespace for /tmp");
  int rc = RunInChild(
      [] {
        auto line_of = [](pid_t pid, const char* text) {
          char head[16];
          snprintf(head, sizeof head, "%6d ", static_cast<int>(pid));
          return std::string(head) + text + "\n";
        };
        if (fs_log("one\n") != 0) return 1;
        if (rename("/tmp/dbg", "/tmp/dbg.1") != 0) return 2;
        static const bool raw_clone[] = {false, true};
        std::string children;
        for (bool raw : raw_clone) {
          fflush(nullptr);
          pid_t child = raw ? static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr))
                            : fork();
          if (child < 0) return 3;
          if (child == 0) _exit(fs_log("child\n") == 0 ? 0 : 1);
          int status = 0;
          if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 4;
          children += line_of(child, "child");
        }
        if (ReadFile("/tmp/dbg") != children) return 5;  // the children wrote to the new file
        WaitForNextSecond();
        if (fs_log("two\n") != 0) return 6;
        if (ReadFile("/tmp/dbg.1") != line_of(getpid(), "one")) return 7;
        if (ReadFile("/tmp/dbg") != children + line_of(getpid(), "two")) return 8;
        if (unlink("/tmp/dbg") != 0) return 9;
        WaitForNextSecond();
        if (fs_log("three\n") != 0 || ReadFile("/tmp/dbg") != line_of(getpid(), "three")) return 10;
        if (unlink("/tmp/dbg") != 0 || mkfifo("/tmp/dbg", 0666) != 0) return 11;
        WaitForNextSecond();
        alarm(10);  // a trace that waited on the FIFO ends the child here
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull < 0 || dup2(devnull, 2) != 2) return 12;
        if (fs_log("into the FIFO\n") != -1) return 13;
        return 0;
      },
      true);
  EXPECT_EQ(rc, 0);
}

// A line traced from a signal handler, as a nested request does, while a line
// is being built: both lines reach the file whole.
void TraceFromHandler(int) { fs_log("handler %s\n", "line"); }

TEST(FsLog, LinesTracedFromASignalHandlerStayWhole) {
  if (!kvwtest::PrivateTmpAvailable()) KVW_SKIP_OR_FAIL("no private mount namespace for /tmp");
  int rc = RunInChild(
      [] {
        // The first lines open the file and size the line's storage; after
        // them a line allocates nothing.
        const std::string text(3000, 'm');
        fs_log("main %s\n", text.c_str());
        TraceFromHandler(0);
        struct sigaction sa {};
        sa.sa_handler = TraceFromHandler;
        sa.sa_flags = SA_RESTART;
        sigaction(SIGALRM, &sa, nullptr);
        itimerval every{{0, 50}, {0, 50}};
        setitimer(ITIMER_REAL, &every, nullptr);
        for (int i = 1; i < 3000; ++i) fs_log("main %s\n", text.c_str());
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        char head[16];
        snprintf(head, sizeof head, "%6d ", static_cast<int>(getpid()));
        std::istringstream in(ReadFile("/tmp/dbg"));
        int mains = 0, handlers = 0;
        for (std::string line; std::getline(in, line);) {
          if (line == head + ("main " + text)) {
            ++mains;
          } else if (line == std::string(head) + "handler line") {
            ++handlers;
          } else {
            return 1;  // a cut or mixed line
          }
        }
        return mains == 3000 && handlers > 1 ? 0 : 2;
      },
      true);
  EXPECT_EQ(rc, 0);
}

// ---- Host names -------------------------------------------------------------

TEST(FsHostCompare, EqualityRule) {
  static const struct {
    const char* a;
    const char* b;
    int want;
  } cases[] = {
      {"alpha", "ALPHA", 0},
      {"alpha", "alpha.example.com", 0},
      {"Alpha.Example.COM", "aLPHA", 0},
      {"alpha.example.com", "ALPHA.EXAMPLE.COM", 0},
      {"alpha.example", "alpha.example.com", 0},
      {"alpha", "alphabet", 1},
      {"alpha2", "alpha", 1},
      {"alpha.one.com", "alpha.two.com", 1},
      {"alpha", "beta", 1},
      {"", "", 0},
      {"", "alpha", 1},
      {"alpha", "", 1},
      {"", ".alpha", 0},
      {".alpha", "", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fs_host_compare(c.a, c.b), c.want) << "'" << c.a << "' vs '" << c.b << "'";
}

TEST(GetHostName, OneBufferHoldingTheSystemsName) {
  char want[256] = {};
  ASSERT_EQ(gethostname(want, sizeof want - 1), 0);
  char* first = get_host_name();
  EXPECT_STREQ(first, want);
  EXPECT_EQ(get_host_name(), first);
}

// ---- Local files --------------------------------------------------------------

TEST(FsFileExist, ResultsAndTraceLines) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteFile(dir.Join("f"), "x"));
  ASSERT_EQ(mkfifo(dir.Join("fifo").c_str(), 0666), 0);
  static const struct {
    const char* name;
    int want;
    const char* line;  // the middle trace line, up to its number
  } cases[] = {
      {"f", 1, "Exists!"},
      {".", 1, "Exists!"},             // a directory that can be opened
      {"fifo", 1, "Exists!"},          // must not block on a named pipe
      {"missing", 0, "Does not exist: errno "},
      {"f/under", -1, "Cannot open file: errno "},  // ENOTDIR
  };
  for (const auto& c : cases) {
    std::string path = dir.Join(c.name);
    FsTraceReader trace;
    EXPECT_EQ(fs_file_exist(path.c_str()), c.want) << c.name;
    auto m = trace.Messages();
    ASSERT_EQ(m.size(), 3u) << c.name;
    EXPECT_EQ(m[0], ">file_exist: ->" + path + "<-");
    EXPECT_EQ(m[1].rfind(std::string("    ") + c.line, 0), 0u) << m[1];
    EXPECT_EQ(m[2], "<file_exist: return=" + std::to_string(c.want));
  }
}

TEST(FsFileDelete, RemovesOrReports) {
  ScopedTempDir dir;
  std::string f = dir.Join("f");
  ASSERT_TRUE(WriteFile(f, "x"));
  EXPECT_EQ(fs_file_delete(f.c_str()), 0);
  EXPECT_FALSE(Exists(f));
  FsTraceReader trace;
  EXPECT_EQ(fs_file_delete(f.c_str()), -1);
  auto m = trace.Messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[1], "    failed to delete file, errno " + std::to_string(ENOENT) + ", NetWareErrno 0");
  EXPECT_EQ(m[2], "<file_delete: return=-1");
}

TEST(FsFileCopy, CopiesNewTargetsOnly) {
  ScopedTempDir dir;
  ScopedUmask mask(022);
  std::string big(3 * 8192 + 17, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  static const struct {
    const char* name;
    size_t size;
  } sizes[] = {{"empty", 0}, {"one", 1}, {"chunk", 8192}, {"chunk+1", 8193}, {"big", 3 * 8192 + 17}};
  for (const auto& s : sizes) {
    std::string src = dir.Join(std::string("src-") + s.name);
    std::string dst = dir.Join(std::string("dst-") + s.name);
    ASSERT_TRUE(WriteFile(src, big.substr(0, s.size)));
    std::int32_t size = 12345;
    EXPECT_EQ(fs_file_copy(src.c_str(), dst.c_str(), -1, &size), 0) << s.name;
    EXPECT_EQ(size, static_cast<std::int32_t>(s.size)) << s.name;
    EXPECT_EQ(ReadFile(dst), big.substr(0, s.size)) << s.name;
    EXPECT_EQ(ModeOf(dst), 0644u) << s.name;
  }

  // An existing target is never touched.
  std::string src = dir.Join("src-one"), old = dir.Join("old");
  ASSERT_TRUE(WriteFile(old, "keep me"));
  FsTraceReader trace;
  EXPECT_EQ(fs_file_copy(src.c_str(), old.c_str(), -1, nullptr), -1);
  EXPECT_EQ(ReadFile(old), "keep me");
  auto m = trace.Messages();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0], ">file_copy: " + src + " " + old + " -1");
  EXPECT_EQ(m[1], "    failed to open dest file, errno " + std::to_string(EEXIST) + ", NetWareErrno 0");
  EXPECT_EQ(m[2], "<file_copy: return=-1");

  // A source that cannot be opened leaves the size output alone.
  std::int32_t size = 777;
  std::string dst = dir.Join("none");
  EXPECT_EQ(fs_file_copy(dir.Join("missing").c_str(), dst.c_str(), -1, &size), -1);
  EXPECT_EQ(size, 777);
  EXPECT_FALSE(Exists(dst));

  // A source that fails to read (a directory) leaves no target behind.
  EXPECT_EQ(fs_file_copy(dir.path().c_str(), dst.c_str(), -1, nullptr), -1);
  EXPECT_FALSE(Exists(dst));
}

TEST(FsFileCopy, OwnerIsSetOrTheTargetRemoved) {
  ScopedTempDir dir;
  std::string src = dir.Join("src");
  ASSERT_TRUE(WriteFile(src, "data"));
  chmod(dir.path().c_str(), 0777);
  if (geteuid() == 0) {
    std::string dst = dir.Join("owned");
    EXPECT_EQ(fs_file_copy(src.c_str(), dst.c_str(), 4321, nullptr), 0);
    struct stat st;
    ASSERT_EQ(stat(dst.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, getegid());
  }
  // Giving the file away must fail for a user without the right: as root,
  // that user is root of a user namespace of its own, where 4321 is no user.
  std::string dst = dir.Join("refused");
  int rc = RunInChild([&] {
    if (geteuid() == 0 && unshare(CLONE_NEWUSER) != 0) return 77;
    return fs_file_copy(src.c_str(), dst.c_str(), 4321, nullptr) == -2 ? 0 : 1;
  });
  if (rc == 77) KVW_SKIP_OR_FAIL("no user namespace to refuse the owner change");
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(Exists(dst));
  EXPECT_EQ(ReadFile(src), "data");
}

TEST(FsFileCopy, WriteFailureMidFileLeavesNoTarget) {
  if (!kvwtest::PrivateTmpAvailable()) KVW_SKIP_OR_FAIL("no private mount namespace");
  ScopedTempDir dir;
  std::string src = dir.Join("src");
  ASSERT_TRUE(WriteFile(src, std::string(256 * 1024, 'z')));
  int rc = RunInChild(
      [&] {
        if (mkdir("/tmp/small", 0777) != 0) return 10;
        if (mount("tmpfs", "/tmp/small", "tmpfs", 0, "size=64k") != 0) return 77;
        int r = fs_file_copy(src.c_str(), "/tmp/small/t", -1, nullptr);
        if (r != -1) return 11;
        return access("/tmp/small/t", F_OK) == 0 ? 12 : 0;
      },
      true);
  if (rc == 77) KVW_SKIP_OR_FAIL("cannot mount a small tmpfs");
  EXPECT_EQ(rc, 0);
}

TEST(FsFileMove, RenamesReplacesAndSetsMode) {
  ScopedTempDir dir;
  ScopedUmask mask(077);
  std::string a = dir.Join("a"), b = dir.Join("b");
  ASSERT_TRUE(WriteFile(a, "moved"));
  ASSERT_TRUE(WriteFile(b, "replaced"));
  EXPECT_EQ(fs_file_move(a.c_str(), b.c_str(), -1), 0);
  EXPECT_FALSE(Exists(a));
  EXPECT_EQ(ReadFile(b), "moved");
  EXPECT_EQ(ModeOf(b), 0666u);

  FsTraceReader trace;
  EXPECT_EQ(fs_file_move(a.c_str(), dir.Join("c").c_str(), -1), -1);
  auto m = trace.Messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1], "<file_move: return=-1 errno=" + std::to_string(ENOENT));

  if (geteuid() == 0) {
    EXPECT_EQ(fs_file_move(b.c_str(), a.c_str(), 4321), 0);
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
  }
}

TEST(FsFileMove, AcrossFileSystems) {
  ScopedTempDir dir;
  struct stat here, shm;
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 ||
      here.st_dev == shm.st_dev || access("/dev/shm", W_OK) != 0)
    KVW_SKIP_OR_FAIL("no second writable file system at /dev/shm");
  char tmpl[] = "/dev/shm/fsmoveXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string other = tmpl;
  ScopedUmask mask(077);
  std::string data(20000, 'q');
  static const struct {
    const char* name;
    bool target_exists;
  } cases[] = {{"new", false}, {"over", true}};
  for (const auto& c : cases) {
    std::string src = dir.Join(c.name), dst = other + "/" + c.name;
    ASSERT_TRUE(WriteFile(src, data));
    if (c.target_exists) {
      ASSERT_TRUE(WriteFile(dst, "old contents"));
    }
    EXPECT_EQ(fs_file_move(src.c_str(), dst.c_str(), -1), 0) << c.name;
    EXPECT_FALSE(Exists(src)) << c.name;
    EXPECT_EQ(ReadFile(dst), data) << c.name;
    EXPECT_EQ(ModeOf(dst), 0666u) << c.name;
  }
  // A copy to the other file system: the same bytes, the source kept.
  std::string src = dir.Join("copied"), dst = other + "/copied";
  ASSERT_TRUE(WriteFile(src, data));
  std::int32_t size = 0;
  EXPECT_EQ(fs_file_copy(src.c_str(), dst.c_str(), -1, &size), 0);
  EXPECT_EQ(size, static_cast<std::int32_t>(data.size()));
  EXPECT_EQ(ReadFile(dst), data);
  EXPECT_EQ(ReadFile(src), data);
  unlink(dst.c_str());
  // Nothing but the moved files is left beside them.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(other)) entries += e.exists() ? 1 : 0;
  EXPECT_EQ(entries, 2u);
  kvwtest::RemoveTree(other);
}

TEST(FsCreateFile, ExclusiveCreation) {
  ScopedTempDir dir;
  ScopedUmask mask(027);
  std::string f = dir.Join("f");
  EXPECT_EQ(fs_create_file(f.c_str()), 0);
  EXPECT_EQ(ModeOf(f), 0640u);
  ASSERT_TRUE(WriteFile(f, "contents"));
  EXPECT_EQ(fs_create_file(f.c_str()), -12);
  EXPECT_EQ(ReadFile(f), "contents");
  EXPECT_EQ(fs_create_file(dir.Join("no/such").c_str()), -12);
}

TEST(FsPreparePath, CreatesMissingDirectories) {
  ScopedTempDir dir;
  std::string d = dir.path();
  ASSERT_TRUE(WriteFile(d + "/plain", ""));
  static const struct {
    std::string path;
    int want;
    std::string must_be_dir;  // "" = nothing to check
  } cases[] = {
      {d + "/a/b/c.x", 0, d + "/a/b"},
      {d + "/a/b/c.y", 0, d + "/a/b"},    // exists now
      {d + "/e/f/", 0, d + "/e/f"},       // a trailing "/" names the directory itself
      {d + "//g//h", 0, d + "/g"},
      {d + "/plain/x", 0, ""},            // a plain file counts as existing
      {d + "/plain/y/z", -1, ""},         // cannot create under a plain file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fs_prepare_path(c.path.c_str()), c.want) << c.path;
    if (!c.must_be_dir.empty()) {
      struct stat st;
      EXPECT_TRUE(stat(c.must_be_dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << c.path;
    }
  }
  for (const char* p : {"/x", "x", "/", ""}) {
    FsTraceReader trace;
    EXPECT_EQ(fs_prepare_path(p), 0) << p;
    auto m = trace.Messages();
    ASSERT_EQ(m.size(), 1u) << p;
    EXPECT_EQ(m[0], "root directory");
  }
  // The longest path is handled whole; one character more is refused.
  std::string longest = d + "/l/";
  longest += std::string(FS_MAX_PATH - longest.size(), 'n');
  ASSERT_EQ(longest.size(), static_cast<size_t>(FS_MAX_PATH));
  EXPECT_EQ(fs_prepare_path(longest.c_str()), 0);
  EXPECT_TRUE(Exists(d + "/l"));
  std::string too_long = d + "/m/" + std::string(FS_MAX_PATH, 'n');
  EXPECT_EQ(fs_prepare_path(too_long.c_str()), -1);
  EXPECT_FALSE(Exists(d + "/m"));
}

TEST(CaseFolding, AsciiLettersOnly) {
  static const struct {
    const char* in;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"AbZ1", "abz1", "ABZ1"},
      {"", "", ""},
      {"a-Z.\xc4\xe4", "a-z.\xc4\xe4", "A-Z.\xc4\xe4"},
  };
  for (const auto& c : cases) {
    std::string l = c.in, u = c.in;
    Lowercase(l.data());
    Uppercase(u.data());
    EXPECT_EQ(l, c.lower);
    EXPECT_EQ(u, c.upper);
  }
}

}  // namespace
