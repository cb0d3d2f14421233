// The command line of storecheck through the real program: option order,
// usage and banner lines, a run that cannot reach its database, and the exit
// status 0 on every path.
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storecheck_test_files.h"
#include "test_support.h"

namespace {

using kvwtest::ProgramPath;
using kvwtest::RunProgram;
using kvwtest::ScopedTempDir;
using xcktest::Entries;

const char kBanner[] = "\nVantorel Consistency Check Tool\n";
const char kVerbose[] = "Additional information will be output to the screen\n";
const char kFix[] = "Running in corrective mode\n";
const char kBegin[] = "Begining diagnostic checks\n";
const char kExit[] = "Exiting\n";

std::string Usage(const std::string& program) {
  return "Usage: " + program + " [-v] [-FIX] <filestore name> [<safe directory path>]\n";
}

// Checks that the run whose process id pid_file holds traced lines beginning
// with the given texts, in this order, after offset start.
void ExpectTrace(off_t start, const std::string& pid_file, const std::vector<std::string>& want) {
  if (want.empty()) return;
  std::vector<std::string> lines =
      xcktest::TraceOf(start, atoi(kvwtest::ReadFile(pid_file).c_str()));
  EXPECT_EQ(xcktest::TraceMissing(lines, want,
                                  [](const std::string& line, const std::string& w) {
                                    return line.compare(0, w.size(), w) == 0;
                                  }),
            "");
}

TEST(StorecheckRun, CommandLineWithoutDatabase) {
  ScopedTempDir tmp;
  ScopedTempDir pid_dir;
  const std::string pid_file = pid_dir.Join("pid");
  ASSERT_TRUE(kvwtest::WriteFile(tmp.Join("empty.ini"), "[RDBMS]\n"));
  const std::string program = ProgramPath("storecheck");
  const std::string usage = Usage(program);
  static const struct {
    const char* what;
    std::vector<std::string> args;
    const char* kvwserver;  // nullptr: unset; "" the ini file without a connect string
    std::string out;
    std::vector<std::string> trace = {};  // starts of trace lines, in this order
  } cases[] = {
      {"no argument", {}, nullptr, usage + kExit},
      {"-v alone", {"-v"}, nullptr, kBanner + std::string(kVerbose) + usage + kExit},
      {"-FIX alone", {"-FIX"}, nullptr, kBanner + std::string(kFix) + usage + kExit},
      {"-v -FIX", {"-v", "-FIX"}, nullptr,
       kBanner + std::string(kVerbose) + kFix + usage + kExit},
      // Options are taken only in the order -v, -FIX: here -v is the store name.
      {"-FIX -v store", {"-FIX", "-v", "S"}, nullptr,
       kBanner + std::string(kFix) + kBegin + kExit},
      {"KVWSERVER unset", {"STORE"}, nullptr, kBanner + std::string(kBegin) + kExit},
      {"KVWSERVER names a missing file", {"STORE"}, "missing", kBanner + std::string(kBegin) + kExit},
      {"no connect string",
       {"-v", "STORE", "/safe"},
       "",
       kBanner + std::string(kVerbose) + kBegin + kExit,
       {"{  xck_Init", "  Could not get RDBMS Identification", "}  xck_Init", "{  xck_DeInit",
        "}  xck_DeInit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::map<std::string, std::string> env = {{"TMPDIR", tmp.path()}};
    if (c.kvwserver == nullptr) {
      env["KVWSERVER"] = "\x01unset";
    } else if (std::string(c.kvwserver) == "missing") {
      env["KVWSERVER"] = tmp.Join("no-such.ini");
    } else {
      env["KVWSERVER"] = tmp.Join("empty.ini");
    }
    const off_t trace_start = xcktest::TraceEnd();
    kvwtest::ProgramResult r = RunProgram(xcktest::WithPidFile(pid_file, argv), "", env);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    ExpectTrace(trace_start, pid_file, c.trace);
    // No temporary name is made before the database is connected.
    EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"empty.ini"});
  }
}

// Runs that reach the database (an empty SQLite file serves) and stop at a
// later step; the temporary list files never remain.
TEST(StorecheckRun, StepsAfterTheConnection) {
  ScopedTempDir tmp;
  const std::string db = tmp.Join("empty.db");
  ASSERT_TRUE(kvwtest::WriteFile(db, ""));
  ASSERT_TRUE(kvwtest::WriteFile(tmp.Join("full.ini"),
                                 "[RDBMS]\nDatabaseId=" + db + "\n[FileServer]\nService=1\n"));
  ASSERT_TRUE(kvwtest::WriteFile(tmp.Join("noservice.ini"), "[RDBMS]\nDatabaseId=" + db + "\n"));
  ASSERT_TRUE(kvwtest::WriteFile(tmp.Join("noconnect.ini"),
                                 "[RDBMS]\nDatabaseId=" + tmp.Join("no/such/dir.db") + "\n"));
  const std::string pid_file = tmp.Join("pid");
  // A service name holds at most 64 characters.
  ASSERT_TRUE(kvwtest::WriteFile(tmp.Join("longservice.ini"), "[RDBMS]\nDatabaseId=" + db +
                                                                 "\n[FileServer]\nService=" +
                                                                 std::string(65, 's') + "\n"));
  const std::string lists = tmp.Join("lists");
  ASSERT_EQ(mkdir(lists.c_str(), 0700), 0);
  static const struct {
    const char* what;
    const char* ini;
    const char* tmpdir;  // nullptr: the lists directory
    std::string out;
    std::vector<std::string> trace = {};  // starts of trace lines, in this order
  } cases[] = {
      {"no temporary name", "full.ini", "/proc",
       kBanner + std::string(kBegin) + "Unable to allocate space for temporary file name\n" + kExit},
      {"connect refused", "noconnect.ini", nullptr, kBanner + std::string(kBegin) + kExit,
       {"{  xck_Init", "  sql_Init failed, status = -11, sqlcode = ", "}  xck_Init",
        "{  xck_DeInit"}},
      {"no service name", "noservice.ini", nullptr,
       kBanner + std::string(kBegin) +
           "Unable to determine Filestore service.\nCheck the $KVWSERVER[FileServer]Service "
           "entry\n" + kExit,
       {"}  xck_Init", "{  xck_getFileStoreServiceName",
        "  Could not get FileServer service name from $KVWSERVER",
        "}  xck_getFileStoreServiceName", "{  xck_DeInit", "}  xck_DeInit"}},
      {"service name too long", "longservice.ini", nullptr,
       kBanner + std::string(kBegin) +
           "Unable to determine Filestore service.\nCheck the $KVWSERVER[FileServer]Service "
           "entry\n" + kExit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const off_t trace_start = xcktest::TraceEnd();
    kvwtest::ProgramResult r =
        RunProgram(xcktest::WithPidFile(pid_file, {ProgramPath("storecheck"), "STORE"}), "",
                   {{"KVWSERVER", tmp.Join(c.ini)}, {"TMPDIR", c.tmpdir ? c.tmpdir : lists}});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    ExpectTrace(trace_start, pid_file, c.trace);
    EXPECT_EQ(Entries(lists), std::vector<std::string>{});
  }
}

}  // namespace
