#include "log.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "syslog_sandbox.h"
#include "test_support.h"

namespace {

struct TraceLine {
  std::string clock;
  int pid = 0;
  long number = 0;
  std::string rest;  // everything after " | "
};

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Parses "HH:MM:SS PPPPP NNNN | rest": the pid right-aligned in five
// columns, the number with at least four digits. Returns false on any other
// layout.
bool ParseTraceLine(const std::string& line, TraceLine* out) {
  if (line.size() < 22 || line[2] != ':' || line[5] != ':' || line[8] != ' ') return false;
  std::string clock = line.substr(0, 8);
  if (!AllDigits(clock.substr(0, 2) + clock.substr(3, 2) + clock.substr(6, 2))) return false;
  std::string pid = line.substr(9, 5);
  size_t first = pid.find_first_not_of(' ');
  if (first == std::string::npos || !AllDigits(pid.substr(first)) || line[14] != ' ') return false;
  size_t bar = line.find(" | ", 15);
  if (bar == std::string::npos) return false;
  std::string number = line.substr(15, bar - 15);
  if (number.size() < 4 || !AllDigits(number)) return false;
  *out = {clock, std::stoi(pid), std::stol(number), line.substr(bar + 3)};
  return true;
}

// Splits a trace file into its lines, checking the fixed layout of each.
std::vector<TraceLine> ReadTrace(const std::string& path) {
  std::vector<TraceLine> lines;
  std::istringstream in(kvwtest::ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    TraceLine parsed;
    if (ParseTraceLine(line, &parsed))
      lines.push_back(parsed);
    else
      ADD_FAILURE() << "bad trace line: [" << line << "]";
  }
  return lines;
}

// Brings the indentation back to 0 without touching the caller's trace.
void ResetIndent(const kvwtest::ScopedTempDir& dir) {
  KVWLogFileName(dir.Join("scratch").c_str());
  for (int i = 0; i < 200; ++i) _DBGLog("<");
}

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KVWLog_DebugOn(nullptr);
    ResetIndent(dir_);
    trace_ = dir_.Join("trace");
    ASSERT_EQ(0, KVWLogFileName(trace_.c_str()));
  }
  kvwtest::ScopedTempDir dir_;
  std::string trace_;
};

TEST_F(LogTest, LinesFollowTheNestingOfSteps) {
  static const struct {
    const char* message;
    const char* shown;  // the text after " | "
  } cases[] = {
      {"> xck_Init", "{  xck_Init"},
      {"plain %d", "  plain 7"},
      {">nested", "  { nested"},
      {"inner", "    inner"},
      {"<nested", "  } nested"},
      {"< xck_Init", "}  xck_Init"},
      {"< unbalanced", "}  unbalanced"},
      {"after", "after"},
      {"", ""},
  };
  for (const auto& c : cases) _DBGLog(c.message, 7);
  auto lines = ReadTrace(trace_);
  ASSERT_EQ(std::size(cases), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(cases[i].shown, lines[i].rest) << cases[i].message;
    EXPECT_EQ(getpid(), lines[i].pid);
    EXPECT_EQ(lines[0].number + static_cast<long>(i), lines[i].number) << "numbers run on";
  }
}

TEST_F(LogTest, LongMessageIsTracedWhole) {
  std::string big(5000, 'x');
  _DBGLog("%s|end", big.c_str());
  auto lines = ReadTrace(trace_);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(big + "|end", lines[0].rest);
}

TEST_F(LogTest, ForkedChildTracesUnderItsOwnProcessId) {
  _DBGLog("parent before");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    _DBGLog("child");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  _DBGLog("parent after");
  auto lines = ReadTrace(trace_);
  ASSERT_EQ(3u, lines.size());
  EXPECT_EQ(getpid(), lines[0].pid);
  EXPECT_EQ(child, lines[1].pid);
  EXPECT_EQ("child", lines[1].rest);
  EXPECT_EQ(getpid(), lines[2].pid);
}

TEST_F(LogTest, LostLinesDoNotAdvanceTheNumberOrIndent) {
  _DBGLog("first");
  // Tracing off, an unwritable place, a planted symbolic link, a second link
  // and a file of another user all lose the line.
  KVWLog_DebugOff();
  _DBGLog("> while off");
  KVWLog_DebugOn(nullptr);

  ASSERT_EQ(0, KVWLogFileName(dir_.Join("missing/dir/trace").c_str()));
  _DBGLog("> nowhere");

  std::string victim = dir_.Join("victim");
  ASSERT_TRUE(kvwtest::WriteFile(victim, "precious\n"));
  std::string link = dir_.Join("planted");
  ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
  ASSERT_EQ(0, KVWLogFileName(link.c_str()));
  _DBGLog("> through the link");
  EXPECT_EQ("precious\n", kvwtest::ReadFile(victim)) << "a symbolic link was followed";

  // A second name of the victim, and a file that another user made.
  std::string second = dir_.Join("second");
  ASSERT_EQ(0, ::link(victim.c_str(), second.c_str()));
  ASSERT_EQ(0, KVWLogFileName(second.c_str()));
  _DBGLog("> through a second link");
  EXPECT_EQ("precious\n", kvwtest::ReadFile(victim)) << "a file of two links was written";
  if (geteuid() == 0) {
    std::string theirs = dir_.Join("theirs");
    ASSERT_TRUE(kvwtest::WriteFile(theirs, "theirs\n"));
    ASSERT_EQ(0, chmod(theirs.c_str(), 0666));
    ASSERT_EQ(0, chown(theirs.c_str(), 65534, 65534));
    ASSERT_EQ(0, KVWLogFileName(theirs.c_str()));
    _DBGLog("> into another user's file");
    EXPECT_EQ("theirs\n", kvwtest::ReadFile(theirs)) << "another user's file was written";
  }

  ASSERT_EQ(0, KVWLog_DebugOn(trace_.c_str()));
  _DBGLog("second");
  auto lines = ReadTrace(trace_);
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("second", lines[1].rest) << "indentation moved for a lost line";
  EXPECT_EQ(lines[0].number + 1, lines[1].number);
}

TEST_F(LogTest, OverlongTraceNameIsRefusedAndEmptyNameLosesLines) {
  std::string dir = dir_.path() + "/";
  ASSERT_LT(dir.size(), 99u);
  std::string fits = dir + std::string(99 - dir.size(), 'f');
  std::string too_long = fits + "g";
  static const struct {
    const char* what;
    int expect;
  } cases[] = {{"99", 0}, {"100", -1}, {"", 0}};
  for (const auto& c : cases) {
    std::string name = !*c.what ? "" : c.expect == 0 ? fits : too_long;
    ASSERT_EQ(0, KVWLogFileName(trace_.c_str()));
    EXPECT_EQ(c.expect, KVWLogFileName(name.c_str())) << c.what;
    EXPECT_EQ(c.expect, KVWLog_DebugOn(name.c_str())) << c.what;
    _DBGLog("line for %s", c.what);
  }
  EXPECT_EQ(1u, ReadTrace(fits).size());
  struct stat st;
  EXPECT_NE(0, stat(too_long.c_str(), &st));
  auto lines = ReadTrace(trace_);
  ASSERT_EQ(1u, lines.size()) << "a refused name keeps the previous file, an empty one none";
  EXPECT_EQ("line for 100", lines[0].rest);
}

// Waits until the clock of the time field shows the next second, so that the
// trace looks at its file's name again (at most one second).
void WaitForNextSecond() {
  time_t start = time(nullptr);
  while (time(nullptr) == start) usleep(10000);
}

// The file is held open between lines; when its name no longer names it, the
// lines of the next second go to the name, as a rotation or clean-up expects.
TEST_F(LogTest, RemovedRotatedOrReplacedFileIsWrittenAnewWithinASecond) {
  static const struct {
    const char* what;
    const char* shell;     // run in the trace's folder
    const char* old_name;  // where the lines before it stay
    const char* now;       // what the name holds at the end, before the new line
  } cases[] = {
      {"removed", "rm trace", nullptr, ""},
      {"rotated", "mv trace trace.1", "trace.1", ""},
      {"replaced", "echo other >new && mv new trace", nullptr, "other\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder and so a trace name of its own for each case.
    std::string folder = dir_.Join(c.what);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string trace = folder + "/trace";
    ASSERT_EQ(0, KVWLogFileName(trace.c_str()));
    _DBGLog("before");
    auto r = kvwtest::RunProgram({"/bin/sh", "-c", "cd " + folder + " && " + c.shell});
    ASSERT_EQ(r.status, 0) << r.err;
    WaitForNextSecond();
    _DBGLog("after");
    std::string text = kvwtest::ReadFile(trace);
    ASSERT_EQ(text.rfind(c.now, 0), 0u) << text;
    TraceLine after;
    ASSERT_TRUE(ParseTraceLine(text.substr(strlen(c.now)), &after)) << text;
    EXPECT_EQ("after\n", after.rest) << "one line after the text the name held";
    if (c.old_name) {
      auto old = ReadTrace(folder + "/" + c.old_name);
      ASSERT_EQ(1u, old.size());
      EXPECT_EQ("before", old[0].rest);
      EXPECT_EQ(old[0].number + 1, after.number);
    }
  }
}

// A symbolic link or FIFO put where the open file was is never written, and
// a FIFO never holds the caller up; the lines are lost as for a file that
// cannot be opened. Renaming the trace opens the other file at once.
TEST_F(LogTest, PlantedLinkOrFifoIsNeverWrittenAndNameChangeSwitchesFiles) {
  std::string victim = dir_.Join("victim");
  ASSERT_TRUE(kvwtest::WriteFile(victim, "precious\n"));
  std::string other = dir_.Join("other");
  _DBGLog("first");
  ASSERT_EQ(0, KVWLogFileName(other.c_str()));
  _DBGLog("in the other");
  ASSERT_EQ(0, KVWLogFileName(trace_.c_str()));
  _DBGLog("back");
  ASSERT_EQ(unlink(trace_.c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), trace_.c_str()), 0);
  WaitForNextSecond();
  _DBGLog("> through the link");
  EXPECT_EQ("precious\n", kvwtest::ReadFile(victim));

  ASSERT_EQ(unlink(trace_.c_str()), 0);
  ASSERT_EQ(mkfifo(trace_.c_str(), 0666), 0);
  // In a child with an alarm: a trace that waited on the FIFO would hang.
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    _DBGLog("> into the FIFO");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the trace waited on a FIFO";
  ASSERT_EQ(unlink(trace_.c_str()), 0);
  _DBGLog("last");

  auto other_lines = ReadTrace(other);
  ASSERT_EQ(1u, other_lines.size());
  EXPECT_EQ("in the other", other_lines[0].rest);
  auto lines = ReadTrace(trace_);
  ASSERT_EQ(1u, lines.size()) << "the lines before the link went with the removed file";
  EXPECT_EQ("last", lines[0].rest) << "indentation moved for a lost line";
  EXPECT_EQ(other_lines[0].number + 2, lines[0].number) << "a lost line took a number";
}

// The descriptor of the trace does not pass to a program run by exec.
TEST_F(LogTest, TraceFileIsClosedOnExec) {
  _DBGLog("open");
  kvwtest::ProgramResult r = kvwtest::RunProgram(
      {"/bin/sh", "-c", "exec ls -l /proc/self/fd/"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find(trace_), std::string::npos) << r.out;
  EXPECT_EQ(1u, ReadTrace(trace_).size());
}

// Scenarios run in a fresh process with a private /dev/log.

KVW_SYSLOG_SCENARIO(LogNumbering) {
  KVWLogFileName(getenv("KVW_TRACE"));
  for (int i = 0; i < 10000; ++i) _DBGLog("n");
  return 0;
}

KVW_SYSLOG_SCENARIO(LogErrorLines) {
  KVWLogFileName(getenv("KVW_TRACE"));
  _DBGLog("> step");
  ERRLog("disk %s full", "100%d%s%n");
  ERRLog("%s", std::string(300, 'L').c_str());
  KVWLog_DebugOff();
  ERRLog("while off");
  _DBGLog("not traced");
  KVWLog_DebugOn(nullptr);
  _DBGLog("< step");
  return 0;
}

KVW_SYSLOG_SCENARIO(LogProcName) {
  KVWLogFileName(getenv("KVW_TRACE"));
  KVWLog_SetProcName("/opt/kvw/bin/storecheck");
  ERRLog("named");
  return 0;
}

KVW_SYSLOG_SCENARIO(LogLongProcName) {
  KVWLogFileName(getenv("KVW_TRACE"));
  KVWLog_SetProcName(("/bin/" + std::string(150, 'p')).c_str());
  ERRLog("cut");
  return 0;
}

// The message of a system log record sent with LOG_PID under ident, or "" when
// the record is not one of priority daemon.err with that identity and pid.
std::string RecordMessage(const std::string& record, const std::string& ident, int pid) {
  if (record.rfind("<27>", 0) != 0) return "";
  std::string tag = " " + ident + "[" + std::to_string(pid) + "]: ";
  size_t at = record.find(tag);
  if (at == std::string::npos) return "";
  return record.substr(at + tag.size());
}

class LogSyslogTest : public ::testing::Test {
 protected:
  kvwtest::SyslogRun Run(const char* scenario) {
    auto run = kvwtest::RunSyslogScenario(scenario, {{"KVW_TRACE", trace_}});
    return run;
  }
  kvwtest::ScopedTempDir dir_;
  std::string trace_ = dir_.Join("trace");
};

TEST_F(LogSyslogTest, NumbersStartAtOneAndWiden) {
  auto run = Run("LogNumbering");
  if (!run.ran) KVW_SKIP_OR_FAIL(run.why_not);
  ASSERT_EQ(0, run.status);
  auto lines = ReadTrace(trace_);
  ASSERT_EQ(10000u, lines.size());
  std::string text = kvwtest::ReadFile(trace_);
  EXPECT_NE(std::string::npos, text.find(" 0001 | n\n"));
  EXPECT_NE(std::string::npos, text.find(" 9999 | n\n"));
  EXPECT_NE(std::string::npos, text.find(" 10000 | n\n"));
  EXPECT_EQ(run.pid, lines[0].pid);
}

TEST_F(LogSyslogTest, ErrorLinesReachSystemLogAsPlainText) {
  auto run = Run("LogErrorLines");
  if (!run.ran) KVW_SKIP_OR_FAIL(run.why_not);
  ASSERT_EQ(0, run.status);
  static const char* const expected[] = {"disk 100%d%s%n full", nullptr, "while off"};
  const std::string cut(255, 'L');
  ASSERT_EQ(3u, run.records.size());
  for (size_t i = 0; i < 3; ++i)
    EXPECT_EQ(expected[i] ? expected[i] : cut, RecordMessage(run.records[i], "Vantorel", run.pid))
        << run.records[i];

  auto lines = ReadTrace(trace_);
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("{  step", lines[0].rest);
  EXPECT_EQ("  disk 100%d%s%n full", lines[1].rest);
  EXPECT_EQ("  " + std::string(300, 'L'), lines[2].rest) << "the trace holds it whole";
  EXPECT_EQ("}  step", lines[3].rest);
  EXPECT_EQ(4, lines[3].number) << "nothing counted while off";
}

TEST_F(LogSyslogTest, IdentityIsTheProgramsBareName) {
  auto run = Run("LogProcName");
  if (!run.ran) KVW_SKIP_OR_FAIL(run.why_not);
  ASSERT_EQ(0, run.status);
  ASSERT_EQ(1u, run.records.size());
  EXPECT_EQ("named", RecordMessage(run.records[0], "storecheck", run.pid)) << run.records[0];

  run = Run("LogLongProcName");
  ASSERT_EQ(0, run.status);
  ASSERT_EQ(1u, run.records.size());
  EXPECT_EQ("cut", RecordMessage(run.records[0], std::string(99, 'p'), run.pid)) << run.records[0];
}

}  // namespace
