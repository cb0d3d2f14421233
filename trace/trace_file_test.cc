#include "trace_file.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

// NULL, in a variable that the compiler cannot see through.
extern const char* trace_test_no_text;
const char* trace_test_no_text = nullptr;

namespace {

using kvwtest::ReadFile;
using kvwtest::ScopedTempDir;
using kvwtest::WriteFile;

// Appends text as one line in clock second now. Returns trace_open's result.
int Put(Trace_file* t, const std::string& path, const std::string& text, long long now) {
  if (trace_open(t, path.c_str(), now) != 0) return -1;
  return trace_write(t, text.data(), text.size());
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Waits for a child and returns its exit status, or 128 + signal.
int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class TraceFileTest : public ::testing::Test {
 protected:
  ~TraceFileTest() override { trace_close(&t_); }
  ScopedTempDir dir_;
  std::string path_ = dir_.Join("trace");
  Trace_file t_;
};

// Deletion, rotation and replacement all take effect at the next clock second
// (or in the next process), never within the second of the last look.
TEST_F(TraceFileTest, PathThatNoLongerNamesTheFileIsOpenedAnew) {
  static const struct {
    const char* what;
    const char* shell;  // run in the trace's folder after the first line
    const char* old_name;  // where the first two lines end up
  } cases[] = {
      {"deleted", "rm trace", nullptr},
      {"rotated", "mv trace trace.1", "trace.1"},
      {"replaced", "echo other >new && mv new trace", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    trace_close(&t_);
    kvwtest::RemoveTree(path_);
    kvwtest::RemoveTree(dir_.Join("trace.1"));
    ASSERT_EQ(Put(&t_, path_, "one\n", 100), 0);
    ASSERT_EQ(kvwtest::RunProgram({"/bin/sh", "-c", std::string("cd ") + dir_.path() + " && " + c.shell})
                  .status,
              0);
    ASSERT_EQ(Put(&t_, path_, "two\n", 100), 0);  // the same second: the open file
    ASSERT_EQ(Put(&t_, path_, "three\n", 101), 0);
    std::string now = std::string(c.what) == "replaced" ? "other\nthree\n" : "three\n";
    EXPECT_EQ(ReadFile(path_), now);
    if (c.old_name) {
      EXPECT_EQ(ReadFile(dir_.Join(c.old_name)), "one\ntwo\n");
    }
  }
}

TEST_F(TraceFileTest, NameChangeOpensTheOtherFile) {
  std::string other = dir_.Join("other");
  ASSERT_EQ(Put(&t_, path_, "a\n", 5), 0);
  ASSERT_EQ(Put(&t_, other, "b\n", 5), 0);
  ASSERT_EQ(Put(&t_, path_, "c\n", 5), 0);
  EXPECT_EQ(ReadFile(path_), "a\nc\n");
  EXPECT_EQ(ReadFile(other), "b\n");
}

// A symbolic link, FIFO, device or folder at the path is never written, and
// opening it never waits: the line is refused.
TEST_F(TraceFileTest, OnlyARegularFileIsWritten) {
  std::string victim = dir_.Join("victim");
  ASSERT_TRUE(WriteFile(victim, "precious\n"));
  ASSERT_EQ(symlink(victim.c_str(), dir_.Join("link").c_str()), 0);
  ASSERT_EQ(symlink(dir_.Join("nowhere").c_str(), dir_.Join("dangling").c_str()), 0);
  ASSERT_EQ(mkfifo(dir_.Join("fifo").c_str(), 0666), 0);
  ASSERT_EQ(mkdir(dir_.Join("folder").c_str(), 0777), 0);
  // A FIFO with a reader would take the line at once if it were opened.
  std::string fifo_read = dir_.Join("fifo-read");
  ASSERT_EQ(mkfifo(fifo_read.c_str(), 0666), 0);
  int reader = open(fifo_read.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  static const char* const paths[] = {"link", "dangling", "fifo", "fifo-read", "folder",
                                      "/dev/null", "missing/trace"};
  for (const char* p : paths) {
    std::string path = p[0] == '/' ? p : dir_.Join(p);
    EXPECT_EQ(Put(&t_, path, "line\n", 1), -1) << p;
    EXPECT_EQ(t_.fd, -1) << p;
  }
  char buf[16];
  EXPECT_EQ(read(reader, buf, sizeof buf), 0) << "the FIFO got a line";
  close(reader);
  EXPECT_EQ(ReadFile(victim), "precious\n");
  EXPECT_FALSE(Exists(dir_.Join("nowhere"))) << "a dangling link was followed";

  // A link planted where the open file was: refused from the next second on.
  ASSERT_EQ(Put(&t_, path_, "first\n", 7), 0);
  ASSERT_EQ(unlink(path_.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), path_.c_str()), 0);
  EXPECT_EQ(Put(&t_, path_, "second\n", 8), -1);
  EXPECT_EQ(ReadFile(victim), "precious\n");
}

// Only a file of one link that belongs to the effective user or to root is
// written: a trace file that another user made beforehand, or a second name
// of some other file, is refused as a file that cannot be opened.
TEST_F(TraceFileTest, OnlyAFileOfOneLinkOfTheUserOrRootIsWritten) {
  if (geteuid() != 0) KVW_SKIP_OR_FAIL("needs root to give files to other users");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  static const struct {
    const char* name;
    uid_t owner;      // of the file at the path
    uid_t euid;       // of the process that traces
    bool second_link;
    int want;
  } cases[] = {
      {"root's, by root", 0, 0, false, 0},
      {"another user's, by root", 65534, 0, false, -1},
      {"root's with a second link, by root", 0, 0, true, -1},
      {"the user's own", 65534, 65534, false, 0},
      {"root's, by another user", 0, 65534, false, 0},
      {"a third user's", 65533, 65534, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvwtest::RemoveTree(path_);
    kvwtest::RemoveTree(dir_.Join("victim"));
    ASSERT_TRUE(WriteFile(path_, "before\n"));
    ASSERT_EQ(chmod(path_.c_str(), 0666), 0);
    ASSERT_EQ(chown(path_.c_str(), c.owner, c.owner), 0);
    if (c.second_link) {
      ASSERT_EQ(link(path_.c_str(), dir_.Join("victim").c_str()), 0);
    }
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.euid != 0 && setresuid(c.euid, c.euid, c.euid) != 0) _exit(90);
      Trace_file t;
      int r = Put(&t, path_, "line\n", 1);
      _exit(r == 0 ? 0 : r == -1 ? 1 : 91);
    }
    EXPECT_EQ(Wait(child), c.want == 0 ? 0 : 1);
    EXPECT_EQ(ReadFile(path_), c.want == 0 ? "before\nline\n" : "before\n");
  }

  // A second link made to the open file: refused from the next second on.
  kvwtest::RemoveTree(path_);
  kvwtest::RemoveTree(dir_.Join("victim"));
  ASSERT_EQ(Put(&t_, path_, "one\n", 7), 0);
  ASSERT_EQ(link(path_.c_str(), dir_.Join("victim").c_str()), 0);
  EXPECT_EQ(Put(&t_, path_, "two\n", 7), 0);
  EXPECT_EQ(Put(&t_, path_, "three\n", 8), -1);
  EXPECT_EQ(t_.fd, -1);
  EXPECT_EQ(ReadFile(path_), "one\ntwo\n");
}

// Lines of two processes writing at once through descriptors of their own
// stay whole, however long, and each line is in the file on return.
TEST_F(TraceFileTest, LinesOfProcessesWritingAtOnceStayWhole) {
  const int kLines = 400;
  auto writer = [&](char c, size_t size) {
    Trace_file t;
    std::string line(size, c);
    line.back() = '\n';
    for (int i = 0; i < kLines; ++i)
      if (Put(&t, path_, line, 1) != 0) return 1;
    trace_close(&t);
    return 0;
  };
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(writer('c', 70000));
  EXPECT_EQ(writer('p', 5000), 0);
  EXPECT_EQ(Wait(child), 0);
  std::istringstream in(ReadFile(path_));
  std::string line;
  int parent = 0, other = 0;
  while (std::getline(in, line)) {
    if (line == std::string(4999, 'p'))
      ++parent;
    else if (line == std::string(69999, 'c'))
      ++other;
    else
      ADD_FAILURE() << "a cut line of " << line.size() << " bytes";
  }
  EXPECT_EQ(parent, kLines);
  EXPECT_EQ(other, kLines);
}

// A child made by fork, or by a raw clone that runs no fork handlers, goes on
// under its own process id and looks at the path before its first line.
TEST_F(TraceFileTest, ChildrenTraceUnderTheirOwnIdAndLookAtThePath) {
  ASSERT_EQ(Put(&t_, path_, "parent\n", 3), 0);
  ASSERT_EQ(trace_pid(), getpid());
  std::string victim = dir_.Join("victim");
  ASSERT_TRUE(WriteFile(victim, "precious\n"));
  static const struct {
    const char* how;
    bool raw;
  } cases[] = {{"fork", false}, {"raw clone", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    fflush(nullptr);
    pid_t child = c.raw ? static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr))
                        : fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      pid_t real = static_cast<pid_t>(syscall(SYS_getpid));
      if (trace_pid() != real) _exit(1);
      // Replaced by a link within the parent's second: the child, a new
      // process, looks at the path and refuses the link.
      if (unlink(path_.c_str()) != 0 || symlink(victim.c_str(), path_.c_str()) != 0) _exit(3);
      if (Put(&t_, path_, "child\n", 3) != -1) _exit(2);
      _exit(0);
    }
    int status = Wait(child);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(victim), "precious\n");
    // The parent, in a new second, refuses the link too; then a fresh file.
    EXPECT_EQ(Put(&t_, path_, "refused\n", 4), -1);
    ASSERT_EQ(unlink(path_.c_str()), 0);
    ASSERT_EQ(Put(&t_, path_, "parent\n", 3), 0);
    EXPECT_EQ(trace_pid(), getpid());
  }
}

TEST_F(TraceFileTest, DescriptorIsClosedOnExecAndStaysOffTheStandardStreams) {
  ASSERT_EQ(Put(&t_, path_, "a\n", 1), 0);
  int flags = fcntl(t_.fd, F_GETFD);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
  // Through a real exec: the program that follows sees no such descriptor.
  std::string fd = std::to_string(t_.fd);
  kvwtest::ProgramResult r =
      kvwtest::RunProgram({"/bin/sh", "-c", "if [ -e /proc/self/fd/" + fd + " ]; then echo open; fi"});
  EXPECT_EQ(r.out, "");

  // With standard input, output and error closed at start, the trace keeps
  // off their numbers, so the program's own output never lands in it.
  trace_close(&t_);
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(0);
    close(1);
    close(2);
    Trace_file t;
    if (Put(&t, path_, "b\n", 1) != 0) _exit(1);
    if (t.fd <= 2) _exit(2);
    int out = open(path_.c_str(), O_RDONLY);  // takes number 0
    _exit(out == 0 ? 0 : 3);
  }
  EXPECT_EQ(Wait(child), 0);
  EXPECT_EQ(ReadFile(path_), "a\nb\n");
}

// A descriptor closed behind the trace's back: the path is opened again.
TEST_F(TraceFileTest, DescriptorClosedByOthersIsReplaced) {
  ASSERT_EQ(Put(&t_, path_, "a\n", 1), 0);
  close(t_.fd);
  ASSERT_EQ(Put(&t_, path_, "b\n", 1), 0);
  EXPECT_EQ(ReadFile(path_), "a\nb\n");
  EXPECT_NE(fcntl(t_.fd, F_GETFD), -1);
}

// trace_format against vsnprintf: the plain conversions done without the
// printf machinery, and everything else handed to it, give the same text.
std::string Format(size_t at, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string Format(size_t at, const char* format, ...) {
  std::string buf(at, '#');
  va_list ap;
  va_start(ap, format);
  size_t n = trace_format(&buf, at, format, ap);
  va_end(ap);
  EXPECT_GT(buf.size(), at + n) << "no byte free after the text";
  EXPECT_EQ(buf.substr(0, at), std::string(at, '#')) << "the head was touched";
  return buf.substr(at, n);
}
std::string Reference(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Reference(const char* format, ...) {
  char buf[8192];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return std::string(buf, static_cast<size_t>(n));
}

TEST(TraceFormat, SameTextAsVsnprintf) {
  const std::string big(5000, 'b');
#define KVW_SAME(...) EXPECT_EQ(Reference(__VA_ARGS__), Format(40, __VA_ARGS__)) << #__VA_ARGS__
  KVW_SAME("plain text, no conversion");
  KVW_SAME("%s", "");
  KVW_SAME("%s|%s|%s", "a", "", big.c_str());
  KVW_SAME("[%d] [%i] [%d] [%d]", 0, -7, INT_MIN, INT_MAX);
  KVW_SAME("%u %lu %llu %zu", 4000000000u, ULONG_MAX, ULLONG_MAX, size_t{12});
  KVW_SAME("%ld %lld %zd", LONG_MIN, LLONG_MIN, ssize_t{-3});
  KVW_SAME("100%% %c%c", 'o', 'k');
  // Handed to vsnprintf: flags, widths, precisions, other conversions.
  KVW_SAME("%5d|%-4s|%04lld|%.2f|%x|%p", 42, "ab", 7LL, 1.5, 255u, static_cast<void*>(nullptr));
  KVW_SAME("%s %08.3f %s", big.c_str(), 3.14159, "end");
#undef KVW_SAME
  // NULL for %s shows as glibc shows it.
  EXPECT_EQ(Format(0, "<%s>", trace_test_no_text), "<(null)>");
  // Far into a small buffer, a long text still comes whole.
  EXPECT_EQ(Format(3000, "%s%d", big.c_str(), 5), big + "5");
}

}  // namespace
