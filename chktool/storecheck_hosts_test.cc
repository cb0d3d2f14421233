// storecheck end to end: test hosts with their file servers, a real database
// of either engine, and the real program on a checking host of its own. Every
// case sets up the store contents and the database rows, runs storecheck and
// compares its standard output byte for byte; corrective cases also check the
// files left on the hosts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pg_cluster.h"
#include "test_hosts.h"
#include "storecheck_test_files.h"
#include "test_support.h"

namespace {

using kvwtest::ProgramPath;
using kvwtest::ProgramResult;
using kvwtest::ReadFile;
using kvwtest::ScopedTempDir;
using xcktest::Entries;
using kvwtest::TestHosts;
using kvwtest::WriteFile;

constexpr int kRoots = 2;

// The path of a cookie below the file roots of a host: the root chosen by the
// cookie's base-26 value, then a directory per leading pair of letters.
std::string CookiePath(const TestHosts& hosts, const std::string& host, const std::string& cookie) {
  std::uint32_t value = 0;
  for (char c : cookie) value = value * 26 + static_cast<std::uint32_t>(c - 'A');
  std::string lower;
  for (char c : cookie) lower += static_cast<char>(c - 'A' + 'a');
  std::string path = hosts.Root(host, static_cast<int>(value % kRoots) + 1);
  size_t i = 0;
  for (; i + 2 < lower.size(); i += 2) path += "/d" + lower.substr(i, 2);
  return path + "/f" + lower.substr(i);
}

void MakeParents(const std::string& path) {
  for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1)) {
    mkdir(path.substr(0, p).c_str(), 0755);
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// One content file on a host; the content "<dir>" makes a directory in its
// place, which a file server finds but cannot send.
struct File {
  const char* host;
  const char* cookie;
  const char* content;
};

// One st_file_copy row.
struct Copy {
  const char* store;
  const char* cookie;
  const char* main_copy;
};

// A file expected after the run: at a cookie's place on a host, or at a path
// below the case's safe area ("" content: must not exist).
struct Expect {
  const char* host;  // nullptr: path is below the safe area
  const char* name;  // cookie or path
  const char* content;
};

struct Case {
  const char* what;
  std::vector<std::string> args;  // "{safe}" stands for the case's safe area
  std::vector<Copy> copies;
  std::vector<File> files;
  // Expected standard output: "{safe}" as above, "{n}" any number, "{tmp}" a
  // temporary list name.
  std::string out;
  std::vector<Expect> after;
  bool clean_after = false;  // a second check without -FIX finds nothing
  const char* setup = "";    // "down": alpha's server stopped; "sort": sort fails
                             // ("sortsig": by a signal, "nosort": not found);
                             // "notmp": no temporary directory; "noservice"
  // Texts that the output holds besides, in any order (database order).
  std::vector<std::string> also = {};
  // Lines of the run's trace, in this order, each as it stands after the
  // line number's " | " (tokens as in out); other lines may come between.
  std::vector<std::string> trace = {};
};

const char kHead[] = "\nVantorel Consistency Check Tool\n";
const char kBegin[] = "Begining diagnostic checks\n";
const char kDone[] = "Diagnostic checks successfully complete\n\n";
const char kExit[] = "Exiting\n";
const char kFix[] = "Running in corrective mode\n";
const char kVerbose[] = "Additional information will be output to the screen\n";
const char kNoList[] = "Unable to get Filestore Cookie List\n";
const char kNoCompare[] = "Failed to successfully check file system consistency\n";

std::string Ok(const std::string& body) { return kHead + std::string(kBegin) + body + kDone + kExit; }
std::string OkFix(const std::string& body) {
  return kHead + std::string(kFix) + kBegin + body + kDone + kExit;
}

// The stores of every case: STOREA on alpha is the one checked.
const char* const kStores[][2] = {
    {"STOREA", "alpha"}, {"STOREB", "beta"}, {"STOREG", "gamma"}, {"O'Brien", "alpha"}};

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"clean store",
       {"STOREA"},
       {{"STOREA", "AAA", "Y"}, {"STOREA", "BBB", "N"}, {"STOREB", "CCC", "Y"}},
       {{"alpha", "AAA", "a"}, {"alpha", "BBB", "b"}, {"beta", "CCC", "c"}},
       Ok(""),
       {}},
      {"cookie with trailing blanks, NULL cookie",
       {"STOREA"},
       {{"STOREA", "AB\\s\\s", "Y"}, {"STOREA", "", "Y"}, {"STOREA", "CD", "Y"}},
       {{"alpha", "AB", "a"}, {"alpha", "CD", "c"}},
       Ok(""),
       {},
       false,
       "",
       {},
       {"  no Cookie in fetch", "}  xck_getRelationalCookieList 0"}},
      {"missing main and cache copy, unrecorded files",
       {"STOREA"},
       {{"STOREA", "AAA", "Y"}, {"STOREA", "BBB", "N"}, {"STOREA", "CCC", "yes"},
        {"STOREA", "DD", "Y"}},
       {{"alpha", "DD", "d"}, {"alpha", "XYZ", "x"}, {"alpha", "ZZ", "z"}},
       Ok("Cookie [AAA] in Database is NOT in Filestore  - Main copy,run in FIX mode\n"
          "Cookie [BBB] in Database is NOT in Filestore  - Cache copy,run in FIX mode\n"
          "Cookie [CCC] in Database is NOT in Filestore  - Cache copy,run in FIX mode\n"
          "Cookie [XYZ] in Filestore is NOT in Database  - Run in FIX mode\n"
          "Cookie [ZZ] in Filestore is NOT in Database  - Run in FIX mode\n"),
       {{"alpha", "XYZ", "x"}, {"alpha", "AAA", ""}}},
      {"verbose, safe directory shown and not used",
       {"-v", "STOREA", "{safe}/s"},
       {{"STOREA", "AB", "N"}},
       {{"alpha", "QQ", "q"}},
       kHead + std::string(kVerbose) + kBegin +
           "File store list, file name [{tmp}]\nRelational list, file name [{tmp}]\n"
           "Safe directory = [{safe}/s]\n"
           "Cookie [AB] in Database is NOT in Filestore  - Cache copy,run in FIX mode\n"
           "Cookie [QQ] in Filestore is NOT in Database  - Run in FIX mode\nFS [QQ]\n" +
           kDone + kExit,
       {{"alpha", "QQ", "q"}}},
      {"restored from the second of two copy sources",
       {"-FIX", "STOREA", "{safe}"},
       {{"STOREA", "AB", "Y"}, {"STOREB", "AB", "Y"}, {"STOREG", "AB", "N"}},
       {{"gamma", "AB", "from gamma"}},
       OkFix("Cookie [AB] in Database is NOT in Filestore  - Main copy,run in FIX mode\n"
             "Cookie [AB] restored to Filestore [STOREA] on host [alpha]\n"),
       {{"alpha", "AB", "from gamma"}, {"gamma", "AB", "from gamma"}},
       true},
      {"copy failed from both sources",
       {"-v", "-FIX", "STOREA", "{safe}"},
       {{"STOREA", "AB", "N"}, {"STOREB", "AB", "Y"}, {"STOREG", "AB", "Y"}},
       {{"beta", "AB", "<dir>"}, {"gamma", "AB", "<dir>"}},
       kHead + std::string(kVerbose) + kFix + kBegin +
           "File store list, file name [{tmp}]\nRelational list, file name [{tmp}]\n"
           "Safe directory = [{safe}]\n"
           "Cookie [AB] in Database is NOT in Filestore  - Cache copy,run in FIX mode\n"
           "Copy of cookie [AB] from {store} on {host} to STOREA on alpha failed with error {n}\n"
           "Copy of cookie [AB] from {store} on {host} to STOREA on alpha failed with error {n}\n"
           "Cookie [AB] was not restored to FileStore\n"
           "** Unable to recover, Manually correct and resubmit\n"
           "                            R NOT IN FS\n" +
           kDone + kExit,
       {{"alpha", "AB", ""}},
       false,
       "",
       {"Copy of cookie [AB] from STOREB on beta to STOREA on alpha failed",
        "Copy of cookie [AB] from STOREG on gamma to STOREA on alpha failed"},
       {"{  xck_Init", "}  xck_Init", "{  xck_getFileStoreServiceName",
        "}  xck_getFileStoreServiceName", "{  xck_getFileStoreCookieList",
        "  calling fs_copy({n},alpha,3,,chk,2,{tmp}.tmp)", "}  xck_getFileStoreCookieList, 0",
        "{  xck_getRelationalCookieList, [STOREA], file [{tmp}]",
        "}  xck_getRelationalCookieList 0", "{  xck_PerformCompare",
        "  Relational [{tmp}], Filestore [{tmp}]", "  {  xck_RelationalNotInFileStore",
        "    {  xck_IsMainCopy", "      MainCopy N", "    }  xck_IsMainCopy, -1",
        "    {  xck_RecoverFileStoreCookie, STOREA, AB", "      Cookie found in filestore {store}",
        "      Copy of cookie [AB] from {host} to alpha failed with error {n}",
        "      Cookie found in filestore {store}",
        "      Copy of cookie [AB] from {host} to alpha failed with error {n}",
        "    } xck_RecoverFileStoreCookie, -1", "  }  xck_RelationalNotInFileStore",
        "}  xck_PerformCompare 0", "{  xck_DeInit", "}  xck_DeInit"}},
      {"main copy without any other copy",
       {"-v", "-FIX", "STOREA", "{safe}"},
       {{"STOREA", "AB", "Y"}},
       {},
       kHead + std::string(kVerbose) + kFix + kBegin +
           "File store list, file name [{tmp}]\nRelational list, file name [{tmp}]\n"
           "Safe directory = [{safe}]\n"
           "Cookie [AB] in Database is NOT in Filestore  - Main copy,run in FIX mode\n"
           "Cookie [AB] was not restored to FileStore\n"
           "## Unable to recover from cache copies, delete & resubmit\n" +
           kDone + kExit,
       {}},
      {"unrecorded file moved, safe directory with a blank",
       {"-FIX", "STOREA", "{safe}/safe dir"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "AB", "ab"}, {"alpha", "QQ", "q"}},
       OkFix("Cookie [QQ] in Filestore is NOT in Database  - Run in FIX mode\n"
             "Cookie [QQ] moved from filestore to [{safe}/safe dir]\n"),
       {{"alpha", "QQ", ""}, {nullptr, "safe", "q"}, {nullptr, "safe dir", ""}},
       true,
       "",
       {},
       {"  {  xck_FileStoreNotInRelational", "    {  xck_MoveFile, STOREA, {safe}/safe dir, QQ",
        "      Cookie QQ, on HostName alpha, move to file {safe}/safe dir/QQ",
        "    }  xck_MoveFile, 0", "  }  xck_FileStoreNotInRelational, 0"}},
      {"move onto an existing target",
       {"-FIX", "STOREA", "{safe}"},
       {},
       {{"alpha", "QQ", "q"}},
       OkFix("Cookie [QQ] in Filestore is NOT in Database  - Run in FIX mode\n"
             "**** Failed to Move Cookie QQ to {safe} ****\n"),
       {{"alpha", "QQ", "q"}, {nullptr, "QQ", "already here"}},
       false,
       "",
       {},
       {"    {  xck_MoveFile, STOREA, {safe}, QQ",
        "      failed to copy cookie \"QQ\" to file \"{safe}/QQ\", status {n}",
        "    }  xck_MoveFile, -1", "  }  xck_FileStoreNotInRelational, -1"}},
      // The move target text (safe directory, "/" and cookie) is refused
      // beyond 511 characters; the file stays in the store.
      {"move target too long",
       {"-FIX", "STOREA", "{safe}/" + std::string(500, 'x')},
       {},
       {{"alpha", "QQ", "q"}},
       OkFix("Cookie [QQ] in Filestore is NOT in Database  - Run in FIX mode\n"
             "**** Failed to Move Cookie QQ to {safe}/" + std::string(500, 'x') + " ****\n"),
       {{"alpha", "QQ", "q"}}},
      {"store name with a quote",
       {"O'Brien"},
       {{"O'Brien", "AB", "N"}, {"O'Brien", "CD", "Y"}, {"STOREA", "EF", "Y"}},
       {{"alpha", "AB", "ab"}, {"alpha", "EF", "ef"}},
       Ok("Cookie [CD] in Database is NOT in Filestore  - Main copy,run in FIX mode\n"
          "Cookie [EF] in Filestore is NOT in Database  - Run in FIX mode\n"),
       {}},
      {"unknown store name",
       {"NOSUCH"},
       {},
       {},
       kHead + std::string(kBegin) + kNoList + kExit,
       {},
       false,
       "",
       {},
       {"{  xck_getFileStoreCookieList", "  SQL error on fetch getting host name -19,  1403",
        "}  xck_getFileStoreCookieList, -1", "{  xck_DeInit"}},
      {"quote in an unknown store name",
       {"x' OR '1'='1"},
       {{"STOREA", "AB", "Y"}},
       {},
       kHead + std::string(kBegin) + kNoList + kExit,
       {}},
      {"corrective mode without a safe directory",
       {"-FIX", "STOREA"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "QQ", "q"}},
       kHead + std::string(kFix) + kBegin + "Safe directory is required for corrective mode\n" +
           kExit,
       {{"alpha", "QQ", "q"}}},
      {"file server of the store host down",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "AB", "ab"}},
       kHead + std::string(kBegin) + kNoList + kExit,
       {},
       false,
       "down"},
      {"failed sort",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "AB", "ab"}},
       kHead + std::string(kBegin) + kNoList + kExit,
       {},
       false,
       "sort",
       {},
       {"  system command [sort {tmp}.tmp > {tmp}] failed with return code 2",
        "}  xck_getFileStoreCookieList, -1"}},
      // A sort ended by a signal wrote no complete list: the step fails too.
      {"sort ended by a signal",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "AB", "ab"}},
       kHead + std::string(kBegin) + kNoList + kExit,
       {},
       false,
       "sortsig",
       {},
       {"  system command [sort {tmp}.tmp > {tmp}] failed with return code 137"}},
      // No sort on the search path: no list was written, the step fails.
      {"sort not found",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "AB", "ab"}},
       kHead + std::string(kBegin) + kNoList + kExit,
       {},
       false,
       "nosort",
       {},
       {"  system command [sort {tmp}.tmp > {tmp}] failed with return code -1"}},
      {"checked on the store's own host",
       {"-FIX", "STOREA", "{safe}"},
       {{"STOREA", "AB", "Y"}, {"STOREB", "AB", "N"}},
       {{"alpha", "QQ", "q"}, {"beta", "AB", "from beta"}},
       OkFix("Cookie [AB] in Database is NOT in Filestore  - Main copy,run in FIX mode\n"
             "Cookie [AB] restored to Filestore [STOREA] on host [alpha]\n"
             "Cookie [QQ] in Filestore is NOT in Database  - Run in FIX mode\n"
             "Cookie [QQ] moved from filestore to [{safe}]\n"),
       {{"alpha", "AB", "from beta"}, {"alpha", "QQ", ""}, {nullptr, "QQ", "q"}},
       true,
       "onstore"},
      {"diff not found",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}},
       {},
       kHead + std::string(kBegin) + kNoCompare + kExit,
       {},
       false,
       "nodiff",
       {},
       {"{  xck_PerformCompare", "  Relational [{tmp}], Filestore [{tmp}]",
        "  Unable to popen diff {tmp} {tmp}", "}  xck_PerformCompare -1"}},
      // diff's output read in pieces of at most 57 characters, blanks after
      // the marker skipped.
      {"pieces of diff's output",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}},
       {},
       Ok("Cookie [AB] in Database is NOT in Filestore  - Main copy,run in FIX mode\n"
          "Cookie [QQ] in Filestore is NOT in Database  - Run in FIX mode\n"
          "Cookie [ZZ] in Filestore is NOT in Database  - Run in FIX mode\n"),
       {},
       false,
       "fakediff"},
      {"diff cannot compare",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}},
       {},
       kHead + std::string(kBegin) + kNoCompare + kExit,
       {},
       false,
       "baddiff"},
      {"no temporary name",
       {"STOREA"},
       {},
       {},
       kHead + std::string(kBegin) + "Unable to allocate space for temporary file name\n" + kExit,
       {},
       false,
       "notmp"},
      {"no service name",
       {"STOREA"},
       {},
       {},
       kHead + std::string(kBegin) +
           "Unable to determine Filestore service.\nCheck the $KVWSERVER[FileServer]Service "
           "entry\n" +
           kExit,
       {},
       false,
       "noservice"},
  };
  return cases;
}

// A pattern that matches text literally.
std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != ' ' && c != '\n') out += '\\';
    out += c;
  }
  return out;
}

// Turns an expected output into a pattern: "{safe}" the case's safe area,
// "{n}" a number, "{tmp}" a temporary list name, "{store}" and "{host}" one
// of the other stores and its host.
std::regex Pattern(const std::string& expected, const std::string& safe) {
  static const std::pair<const char*, const char*> tokens[] = {
      {"{n}", "-?[0-9]+"}, {"{tmp}", "[^\\]\n]*/[RF]LN[^\\]\n]*"}, {"{store}", "STORE[BG]"},
      {"{host}", "(beta|gamma)"}, {"{safe}", nullptr}};
  std::string out;
  size_t i = 0;
  while (i < expected.size()) {
    size_t next = std::string::npos;
    const std::pair<const char*, const char*>* found = nullptr;
    for (const auto& t : tokens) {
      size_t p = expected.find(t.first, i);
      if (p < next) {
        next = p;
        found = &t;
      }
    }
    out += Literal(expected.substr(i, next - i));
    if (found == nullptr) break;
    out += found->second ? found->second : Literal(safe);
    i = next + strlen(found->first);
  }
  return std::regex(out);
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

enum class Engine { kSqlite, kPostgres };

class StorecheckHosts : public ::testing::TestWithParam<Engine> {
 protected:
  static void SetUpTestSuite() {
    hosts_ = TestHosts::Start({"chk", "alpha", "beta", "gamma"}, &why_, kRoots).release();
  }
  static void TearDownTestSuite() {
    delete hosts_;
    hosts_ = nullptr;
  }

  // Creates the database of a case with kvwload and returns its connect
  // string; "" with *why set when there is no PostgreSQL cluster, "" after a
  // reported failure otherwise. env receives what storecheck's environment
  // needs besides.
  std::string MakeDatabase(const ScopedTempDir& tmp, const std::vector<Copy>& copies,
                           std::vector<std::string>* env, std::string* why) {
    std::string data = "[st_filestore: filestoreid|filestorename|hostname]\n";
    int id = 0;
    for (const auto& store : kStores) {
      data += std::to_string(++id) + "|" + store[0] + "|" + store[1] + "\n";
    }
    data += "[st_file_copy: filestoreid|cookie|maincopy]\n";
    for (const Copy& c : copies) {
      int sid = 0;
      for (size_t i = 0; i < std::size(kStores); ++i) {
        if (std::string(kStores[i][0]) == c.store) sid = static_cast<int>(i) + 1;
      }
      data += std::to_string(sid) + "|" + c.cookie + "|" + c.main_copy + "\n";
    }
    const std::string load = tmp.Join("data.load");
    if (!WriteFile(load, data)) {
      ADD_FAILURE() << "cannot write " << load;
      return "";
    }
    std::string connect, target;
    if (GetParam() == Engine::kSqlite) {
      connect = target = tmp.Join("kvw.db");
    } else {
      kvwtest::PgCluster* pg = kvwtest::PgCluster::Get();
      if (pg == nullptr) {
        *why = kvwtest::PgCluster::WhyUnavailable();
        return "";
      }
      static int serial = 0;
      std::string base = "storecheck" + std::to_string(++serial);
      target = pg->CreateDatabase(base);
      if (target.empty()) {
        ADD_FAILURE() << "cannot create a PostgreSQL database";
        return "";
      }
      // The socket and the account come from libpq's environment, which keeps
      // the connect string within the 77 characters of an ini value.
      connect = "postgresql:///" + kvwtest::PgCluster::DatabaseName(base);
      *env = {"PGHOST=" + pg->socket_dir(), "PGPORT=" + std::to_string(pg->port()),
              "PGUSER=" + pg->user()};
    }
    ProgramResult r = kvwtest::RunProgram(
        {ProgramPath("kvwload"), GetParam() == Engine::kSqlite ? "sqlite" : "postgresql", target,
         load});
    if (r.status != 0) {
      ADD_FAILURE() << "kvwload failed: " << r.err;
      return "";
    }
    return connect;
  }

  // Empties every file root and places the case's files.
  void PlaceFiles(const std::vector<File>& files) {
    for (const char* host : {"alpha", "beta", "gamma", "chk"}) {
      for (int r = 1; r <= kRoots; ++r) {
        std::string root = hosts_->Root(host, r);
        for (const std::string& e : Entries(root)) kvwtest::RemoveTree(root + "/" + e);
      }
    }
    for (const File& f : files) {
      std::string path = CookiePath(*hosts_, f.host, f.cookie);
      MakeParents(path);
      if (std::string(f.content) == "<dir>") {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
      } else {
        ASSERT_TRUE(WriteFile(path, f.content)) << path;
      }
    }
  }

  // Runs storecheck on host; when pid_file is given, the program's process
  // id is written there.
  ProgramResult Check(const std::string& host, const std::vector<std::string>& env,
                      const std::string& ini, const std::string& tmpdir,
                      const std::vector<std::string>& args, const std::string& path_env = "",
                      const std::string& pid_file = "/dev/null") {
    std::vector<std::string> argv = {"/usr/bin/env", "KVWSERVER=" + ini, "TMPDIR=" + tmpdir};
    argv.insert(argv.end(), env.begin(), env.end());
    if (!path_env.empty()) argv.push_back("PATH=" + path_env);
    argv.push_back(ProgramPath("storecheck"));
    argv.insert(argv.end(), args.begin(), args.end());
    return hosts_->Run(host, xcktest::WithPidFile(pid_file, argv));
  }

  static TestHosts* hosts_;
  static std::string why_;
};

TestHosts* StorecheckHosts::hosts_ = nullptr;
std::string StorecheckHosts::why_;

TEST_P(StorecheckHosts, Cases) {
  if (hosts_ == nullptr) KVW_SKIP_OR_FAIL(why_);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const std::string setup = c.setup;
    ScopedTempDir tmp;
    // The safe area and the temporary directory are written by the file
    // servers too, which run as root.
    chmod(tmp.path().c_str(), 0755);
    const std::string safe = tmp.Join("safe");
    const std::string lists = tmp.Join("lists");
    ASSERT_EQ(mkdir(safe.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(lists.c_str(), 0755), 0);

    std::string why;
    std::vector<std::string> env;
    std::string connect = MakeDatabase(tmp, c.copies, &env, &why);
    if (connect.empty()) {
      if (why.empty()) return;  // a failure, already reported
      KVW_SKIP_OR_FAIL(why);
    }
    std::string ini = "[RDBMS]\nDatabaseId=" + connect + "\n";
    if (setup != "noservice") ini += "[FileServer]\nService=" + hosts_->service() + "\n";
    ASSERT_TRUE(WriteFile(tmp.Join("kvw.ini"), ini));
    PlaceFiles(c.files);
    for (const Expect& e : c.after) {
      // A target that exists before the move.
      if (e.host == nullptr && std::string(e.content) == "already here") {
        ASSERT_TRUE(WriteFile(safe + "/" + e.name, e.content));
      }
    }

    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(Replace(a, "{safe}", safe));
    std::string path_env;
    std::string tmpdir = lists;
    if (setup == "down") {
      ASSERT_TRUE(hosts_->StopServer("alpha"));
    }
    // A search path of its own: "sort" a sort that fails ("sortsig" by a
    // signal), "nodiff" sort alone, "nosort" neither, "baddiff" a diff that
    // cannot compare (exit status 2), "fakediff" a diff of fixed output.
    if (setup == "sort" || setup == "sortsig" || setup == "nosort" || setup == "nodiff" ||
        setup == "baddiff" || setup == "fakediff") {
      std::string bin = tmp.Join("bin");
      ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
      if (setup == "sort" || setup == "sortsig") {
        ASSERT_TRUE(WriteFile(bin + "/sort", setup == "sort" ? "#!/bin/sh\nexit 2\n"
                                                             : "#!/bin/sh\nkill -9 $$\n"));
        chmod((bin + "/sort").c_str(), 0755);
        path_env = bin + ":/usr/bin:/bin";
      } else if (setup == "baddiff" || setup == "fakediff") {
        ASSERT_TRUE(WriteFile(
            bin + "/diff", setup == "baddiff" ? "#!/bin/sh\necho 'diff: trouble' >&2\nexit 2\n"
                                              : "#!/bin/sh\nprintf '1c1\\n<    AB\\n---\\n>  QQ\\n" +
                                                    std::string(57, 'x') + ">ZZ\\n'\nexit 1\n"));
        chmod((bin + "/diff").c_str(), 0755);
        path_env = bin + ":/usr/bin:/bin";
      } else if (setup == "nodiff") {
        ASSERT_EQ(symlink("/usr/bin/sort", (bin + "/sort").c_str()), 0);
        path_env = bin;
      } else {
        path_env = bin;
      }
    }
    if (setup == "notmp") tmpdir = "/proc";

    const std::string on = setup == "onstore" ? "alpha" : "chk";
    const off_t trace_start = xcktest::TraceEnd();
    ProgramResult r = Check(on, env, tmp.Join("kvw.ini"), tmpdir, args, path_env, tmp.Join("pid"));
    if (setup == "down") {
      ASSERT_TRUE(hosts_->StartServer("alpha"));
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_match(r.out, Pattern(c.out, safe))) << r.out << "\nstderr:\n" << r.err;
    for (const std::string& text : c.also) EXPECT_NE(r.out.find(text), std::string::npos) << text;
    if (!c.trace.empty()) {
      std::vector<std::string> lines =
          xcktest::TraceOf(trace_start, atoi(ReadFile(tmp.Join("pid")).c_str()));
      EXPECT_EQ(xcktest::TraceMissing(lines, c.trace,
                                      [&safe](const std::string& line, const std::string& want) {
                                        return std::regex_match(line, Pattern(want, safe));
                                      }),
                "");
    }

    // Only a failed sort leaves a file behind: the intermediate list.
    std::vector<std::string> left = Entries(lists);
    if (setup == "sort" || setup == "sortsig" || setup == "nosort") {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(std::regex_match(left[0], std::regex("FLN.{6}\\.tmp"))) << left[0];
      EXPECT_EQ(ReadFile(lists + "/" + left[0]), "AB\n");
    } else {
      EXPECT_TRUE(left.empty()) << left[0];
    }

    for (const Expect& e : c.after) {
      std::string path = e.host ? CookiePath(*hosts_, e.host, e.name) : safe + "/" + e.name;
      if (std::string(e.content).empty()) {
        EXPECT_FALSE(Exists(path)) << path;
      } else {
        EXPECT_EQ(ReadFile(path), e.content) << path;
      }
    }
    if (c.clean_after) {
      std::vector<std::string> store_args;
      for (const std::string& a : args) {
        if (a != "-FIX" && a != "-v") store_args.push_back(a);
      }
      store_args.resize(1);
      ProgramResult again = Check(on, env, tmp.Join("kvw.ini"), lists, store_args);
      EXPECT_EQ(again.out, Ok("")) << again.err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, StorecheckHosts,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& info) {
                           return info.param == Engine::kSqlite ? "SQLite" : "PostgreSQL";
                         });

}  // namespace
