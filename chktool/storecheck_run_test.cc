// The command line of storecheck through the real program: option order,
// usage and banner lines, runs that cannot reach their database or stop at a
// later step, the one line on standard error that says why, and the exit
// status (0 compared, 1 a step failed, 2 the usage line).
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

// text with every "{tmp}" replaced by dir and every "{port}" by port.
std::string Fill(std::string text, const std::string& dir, int port = 0) {
  for (const auto& [token, value] :
       {std::pair<std::string, std::string>{"{tmp}", dir}, {"{port}", std::to_string(port)}}) {
    for (size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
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
  const std::vector<std::string> inis = {"empty.ini", "nokey.ini", "other.ini"};
  ASSERT_TRUE(kvwtest::WriteFile(tmp.Join("empty.ini"), "[RDBMS]\n"));
  ASSERT_TRUE(kvwtest::WriteFile(tmp.Join("nokey.ini"), "[RDBMS]\nDatabaseId\nDatabaseId=x\n"));
  ASSERT_TRUE(kvwtest::WriteFile(tmp.Join("other.ini"), "[FileServer]\nService=1\n"));
  const std::string program = ProgramPath("storecheck");
  const std::string usage = Usage(program);
  const std::string unset = "Environment variable KVWSERVER is not set\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* kvwserver;  // nullptr: unset; else an ini file of tmp
    std::string out;
    std::string err;  // "{tmp}" stands for tmp
    int status;
    std::vector<std::string> trace = {};  // starts of trace lines, in this order
  } cases[] = {
      {"no argument", {}, nullptr, usage + kExit, "", 2},
      {"-v alone", {"-v"}, nullptr, kBanner + std::string(kVerbose) + usage + kExit, "", 2},
      {"-FIX alone", {"-FIX"}, nullptr, kBanner + std::string(kFix) + usage + kExit, "", 2},
      {"-v -FIX", {"-v", "-FIX"}, nullptr,
       kBanner + std::string(kVerbose) + kFix + usage + kExit, "", 2},
      // Options are taken only in the order -v, -FIX: here -v is the store name.
      {"-FIX -v store", {"-FIX", "-v", "S"}, nullptr,
       kBanner + std::string(kFix) + kBegin + kExit, unset, 1},
      {"KVWSERVER unset", {"STORE"}, nullptr, kBanner + std::string(kBegin) + kExit, unset, 1},
      {"KVWSERVER names a missing file", {"STORE"}, "no-such.ini",
       kBanner + std::string(kBegin) + kExit,
       "Cannot open ini file {tmp}/no-such.ini: No such file or directory\n", 1},
      {"no connect string",
       {"-v", "STORE", "/safe"},
       "empty.ini",
       kBanner + std::string(kVerbose) + kBegin + kExit,
       "No setting DatabaseId in section [RDBMS] of ini file {tmp}/empty.ini\n",
       1,
       {"{  xck_Init", "  Could not get RDBMS Identification", "}  xck_Init", "{  xck_DeInit",
        "}  xck_DeInit"}},
      {"connect string line without =", {"STORE"}, "nokey.ini",
       kBanner + std::string(kBegin) + kExit,
       "Setting DatabaseId in section [RDBMS] of ini file {tmp}/nokey.ini has no \"=\"\n", 1},
      {"no RDBMS section", {"STORE"}, "other.ini", kBanner + std::string(kBegin) + kExit,
       "No section [RDBMS] in ini file {tmp}/other.ini\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::map<std::string, std::string> env = {{"TMPDIR", tmp.path()}};
    env["KVWSERVER"] = c.kvwserver == nullptr ? "\x01unset" : tmp.Join(c.kvwserver);
    const off_t trace_start = xcktest::TraceEnd();
    kvwtest::ProgramResult r = RunProgram(xcktest::WithPidFile(pid_file, argv), "", env);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, Fill(c.err, tmp.path()));
    EXPECT_EQ(r.status, c.status);
    ExpectTrace(trace_start, pid_file, c.trace);
    // No temporary name is made before the database is connected.
    EXPECT_EQ(Entries(tmp.path()), inis);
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
  // PostgreSQL on a port where nothing listens, the password in the account
  // part and in a connection URI.
  const int port = kvwtest::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const char kPassword[] = "Sekr3tPw";
  ASSERT_TRUE(kvwtest::WriteFile(tmp.Join("pgrefused.ini"),
                                 Fill("[RDBMS]\nDatabaseId=kvw/Sekr3tPw@127.0.0.1:{port}/kvw\n",
                                      "", port)));
  ASSERT_TRUE(kvwtest::WriteFile(
      tmp.Join("pgurirefused.ini"),
      Fill("[RDBMS]\nDatabaseId=postgresql://kvw:Sekr3tPw@127.0.0.1:{port}/kvw\n", "", port)));
  ASSERT_TRUE(kvwtest::WriteFile(
      tmp.Join("pgqueryrefused.ini"),
      Fill("[RDBMS]\nDatabaseId=postgresql://kvw@127.0.0.1:{port}/kvw?password=Sekr3tPw\n", "",
           port)));
  const std::string pid_file = tmp.Join("pid");
  // A service name holds at most 64 characters.
  ASSERT_TRUE(kvwtest::WriteFile(tmp.Join("longservice.ini"), "[RDBMS]\nDatabaseId=" + db +
                                                                 "\n[FileServer]\nService=" +
                                                                 std::string(65, 's') + "\n"));
  const std::string lists = tmp.Join("lists");
  ASSERT_EQ(mkdir(lists.c_str(), 0700), 0);
  const std::string no_service =
      "Unable to determine Filestore service.\nCheck the $KVWSERVER[FileServer]Service entry\n";
  const std::string no_list = "Unable to get Filestore Cookie List\n";
  const std::string pg_refused =
      "PG-08001: connection to server at \"127.0.0.1\", port {port} failed: Connection refused\n";
  const struct {
    const char* what;
    const char* ini;
    const char* tmpdir;  // nullptr: the lists directory
    std::string out;     // after the banner and the first line
    std::string err;     // "{tmp}" stands for tmp, "{port}" for port
    std::vector<std::string> trace = {};  // starts of trace lines, in this order
    const char* store = "STORE";
  } cases[] = {
      {"no temporary name", "full.ini", "/proc",
       "Unable to allocate space for temporary file name\n",
       "Cannot create a temporary file in /proc: No such file or directory\n"},
      {"connect refused", "noconnect.ini", nullptr, "",
       "Cannot connect to database {tmp}/no/such/dir.db: SQLITE-14: unable to open database "
       "file\n",
       {"{  xck_Init", "  sql_Init failed, status = -11, sqlcode = ", "}  xck_Init",
        "{  xck_DeInit"}},
      {"PostgreSQL refuses the connection", "pgrefused.ini", nullptr, "",
       "Cannot connect to database 127.0.0.1:{port}/kvw: " + pg_refused},
      {"PostgreSQL URI refused", "pgurirefused.ini", nullptr, "",
       "Cannot connect to database postgresql://kvw:****@127.0.0.1:{port}/kvw: " + pg_refused},
      {"PostgreSQL URI with a password parameter refused", "pgqueryrefused.ini", nullptr, "",
       "Cannot connect to database postgresql://kvw@127.0.0.1:{port}/kvw?password=****: " +
           pg_refused},
      {"no service name", "noservice.ini", nullptr, no_service,
       "No section [FileServer] in ini file {tmp}/noservice.ini\n",
       {"}  xck_Init", "{  xck_getFileStoreServiceName",
        "  Could not get FileServer service name from $KVWSERVER",
        "}  xck_getFileStoreServiceName", "{  xck_DeInit", "}  xck_DeInit"}},
      {"service name too long", "longservice.ini", nullptr, no_service,
       "Setting Service in section [FileServer] of ini file {tmp}/longservice.ini is longer "
       "than 64 characters\n"},
      // The empty database has none of the tables.
      {"no filestore table", "full.ini", nullptr, no_list,
       "Cannot read the host of filestore [STORE] from database {tmp}/empty.db: SQLITE-1: no "
       "such table: st_filestore\n"},
      // An option that storecheck does not know is a store name.
      {"unknown option", "full.ini", nullptr, no_list,
       "Cannot read the host of filestore [-x] from database {tmp}/empty.db: SQLITE-1: no such "
       "table: st_filestore\n",
       {},
       "-x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const off_t trace_start = xcktest::TraceEnd();
    kvwtest::ProgramResult r =
        RunProgram(xcktest::WithPidFile(pid_file, {ProgramPath("storecheck"), c.store}), "",
                   {{"KVWSERVER", tmp.Join(c.ini)}, {"TMPDIR", c.tmpdir ? c.tmpdir : lists}});
    EXPECT_EQ(r.out, kBanner + std::string(kBegin) + c.out + kExit);
    EXPECT_EQ(r.err, Fill(c.err, tmp.path(), port));
    EXPECT_EQ(r.out.find(kPassword), std::string::npos);
    EXPECT_EQ(r.err.find(kPassword), std::string::npos);
    EXPECT_EQ(r.status, 1);
    ExpectTrace(trace_start, pid_file, c.trace);
    for (const std::string& line :
         xcktest::TraceOf(trace_start, atoi(kvwtest::ReadFile(pid_file).c_str()))) {
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
    }
    EXPECT_EQ(Entries(lists), std::vector<std::string>{});
  }
}

}  // namespace
