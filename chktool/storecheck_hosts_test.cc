// storecheck end to end: test hosts with their file servers, a real database
// of either engine, and the real program on a checking host of its own. Every
// case sets up the store contents and the database rows, runs storecheck and
// compares its standard output byte for byte; corrective cases also check the
// files left on the hosts.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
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
// cookie's base-26 value (stray: the root after that one), then a directory
// per leading pair of letters.
std::string CookiePath(const TestHosts& hosts, const std::string& host, const std::string& cookie,
                       bool stray = false) {
  std::uint32_t value = 0;
  for (char c : cookie) value = value * 26 + static_cast<std::uint32_t>(c - 'A');
  std::string lower;
  for (char c : cookie) lower += static_cast<char>(c - 'A' + 'a');
  int root = static_cast<int>(value % kRoots) + 1;
  if (stray) root = root % kRoots + 1;
  std::string path = hosts.Root(host, root);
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
// place, which a file server finds but cannot send. A stray file lies under
// the root after the cookie's own, where no reader looks for it.
struct File {
  const char* host;
  const char* cookie;
  const char* content;
  bool stray = false;
};

// One st_file_copy row.
struct Copy {
  const char* store;
  const char* cookie;
  const char* main_copy;
};

// A file expected after the run: at a cookie's place on a host (or its stray
// place), or at a path below the case's safe area ("" content: must not
// exist).
struct Expect {
  const char* host;  // nullptr: path is below the safe area
  const char* name;  // cookie or path
  const char* content;
  bool stray = false;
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
  const char* setup = "";    // "down": alpha's server stopped; "noroot": its root 2
                             // removed; "sort": sort fails
                             // ("sortsig": by a signal, "nosort": not found);
                             // "notmp": no temporary directory; "noservice";
                             // "nonroot": run by an unprivileged user; "sql":
                             // the statements below change the loaded database
  // Texts that the output holds besides, in any order (database order).
  std::vector<std::string> also = {};
  // Lines of the run's trace, in this order, each as it stands after the
  // line number's " | " (tokens as in out); other lines may come between.
  std::vector<std::string> trace = {};
  // With setup "sql": statements run on the database after loading, for
  // SQLite and for PostgreSQL.
  const char* sqlite_sql = "";
  const char* pg_sql = "";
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
      // The host's list names a cookie once for every root that holds it: the
      // stray copy must not make the recorded file look unrecorded.
      {"recorded cookie with a stray copy under a second root",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}, {"STOREA", "CD", "N"}},
       {{"alpha", "AB", "ab"}, {"alpha", "AB", "stray ab", true}, {"alpha", "CD", "cd"}},
       Ok(""),
       {{"alpha", "AB", "ab"}, {"alpha", "AB", "stray ab", true}}},
      {"-FIX with stray copies of a recorded and an unrecorded cookie",
       {"-FIX", "STOREA", "{safe}"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "AB", "ab"},
        {"alpha", "AB", "stray ab", true},
        {"alpha", "QQ", "q"},
        {"alpha", "QQ", "stray q", true}},
       OkFix("Cookie [QQ] in Filestore is NOT in Database  - Run in FIX mode\n"
             "Cookie [QQ] moved from filestore to [{safe}]\n"),
       {{"alpha", "AB", "ab"},
        {"alpha", "AB", "stray ab", true},
        {nullptr, "AB", ""},
        {"alpha", "QQ", ""},
        {"alpha", "QQ", "stray q", true},
        {nullptr, "QQ", "q"}}},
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
      // The target is the whole text that the report line names.
      {"unrecorded files moved, safe directory with a blank",
       {"-FIX", "STOREA", "{safe}/safe dir"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "AB", "ab"}, {"alpha", "QQ", "q"}, {"alpha", "RR", "r"}},
       OkFix("Cookie [QQ] in Filestore is NOT in Database  - Run in FIX mode\n"
             "Cookie [QQ] moved from filestore to [{safe}/safe dir]\n"
             "Cookie [RR] in Filestore is NOT in Database  - Run in FIX mode\n"
             "Cookie [RR] moved from filestore to [{safe}/safe dir]\n"),
       {{"alpha", "QQ", ""},
        {"alpha", "RR", ""},
        {nullptr, "safe dir/QQ", "q"},
        {nullptr, "safe dir/RR", "r"},
        {nullptr, "safe", ""}},
       true,
       "",
       {},
       {"  {  xck_FileStoreNotInRelational", "    {  xck_MoveFile, STOREA, {safe}/safe dir, QQ",
        "      Cookie QQ, on HostName alpha, move to file {safe}/safe dir/QQ",
        "    }  xck_MoveFile, 0", "  }  xck_FileStoreNotInRelational, 0",
        "    {  xck_MoveFile, STOREA, {safe}/safe dir, RR",
        "      Cookie RR, on HostName alpha, move to file {safe}/safe dir/RR",
        "    }  xck_MoveFile, 0"}},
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
      {"option mistyped", {"-x", "STOREA"}, {}, {}, kHead + std::string(kBegin) + kNoList + kExit,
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
      // The report goes to a full disk: the check ran, but nobody can read it.
      {"report not written",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}, {"STOREA", "CD", "Y"}},
       {{"alpha", "AB", "ab"}, {"alpha", "QQ", "q"}},
       "",
       {{"alpha", "AB", "ab"}, {"alpha", "QQ", "q"}},
       false,
       "full"},
      // A root that is gone (an unmounted disk) is no empty root: nothing of
      // the store is reported, restored into it or moved away.
      {"-FIX with a file root of the store host missing",
       {"-FIX", "STOREA", "{safe}"},
       {{"STOREA", "AA", "Y"}, {"STOREA", "AB", "Y"}, {"STOREB", "AB", "Y"}},
       {{"alpha", "AA", "aa"}, {"alpha", "QQ", "q"}, {"beta", "AB", "ab"}},
       kHead + std::string(kFix) + kBegin + kNoList + kExit,
       {{"alpha", "AA", "aa"}, {"alpha", "QQ", "q"}, {nullptr, "QQ", ""}},
       false,
       "noroot"},
      {"failed sort",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "AB", "ab"}},
       kHead + std::string(kBegin) + kNoList + kExit,
       {},
       false,
       "sort",
       {},
       {"  system command [sort -u {tmp}.tmp > {tmp}] failed with return code 2",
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
       {"  system command [sort -u {tmp}.tmp > {tmp}] failed with return code 137"}},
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
       {"  system command [sort -u {tmp}.tmp > {tmp}] failed with return code -1"}},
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
      // SQLite keeps a value longer than its declared width, which the SQL
      // layer then cuts to fit (on PostgreSQL the column is widened past the
      // layer's 255 characters): a cut value is refused, never used.
      {"cookie longer than its column",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "AB", "ab"}},
       kHead + std::string(kBegin) + "Unable to get Relational Cookie List\n" + kExit,
       {},
       false,
       "sql",
       {},
       {"{  xck_getRelationalCookieList, [STOREA], file [{tmp}]",
        "  Cookie [{txt}] cut from {n} characters",
        "}  xck_getRelationalCookieList -1"},
       "INSERT INTO st_file_copy VALUES (1, 'LONGCOOKIE', 'Y');",
       "DO $$ DECLARE v text := pg_get_viewdef('sv_file_copy'); BEGIN "
       "DROP VIEW sv_file_copy; ALTER TABLE st_file_copy ALTER cookie TYPE varchar(300); "
       "EXECUTE 'CREATE VIEW sv_file_copy AS ' || v; END $$;\n"
       "INSERT INTO st_file_copy VALUES (1, repeat('L', 300), 'Y');"},
      {"host name longer than its column",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "AB", "ab"}},
       kHead + std::string(kBegin) + kNoList + kExit,
       {},
       false,
       "sql",
       {},
       {"{  xck_getFileStoreCookieList",
        "  Host name of filestore STOREA [{txt}] cut from {n} characters",
        "}  xck_getFileStoreCookieList, -1"},
       "UPDATE st_filestore SET hostname = 'alpha.' || replace(hex(zeroblob(40)), '0', 'x') "
       "WHERE filestorename = 'STOREA';",
       "ALTER TABLE st_filestore ALTER hostname TYPE varchar(300);\n"
       "UPDATE st_filestore SET hostname = 'alpha.' || repeat('x', 290) "
       "WHERE filestorename = 'STOREA';"},
      {"relational list query refused",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "AB", "ab"}},
       kHead + std::string(kBegin) + "Unable to get Relational Cookie List\n" + kExit,
       {},
       false,
       "sql",
       {},
       {},
       "DROP VIEW sv_file_copy;",
       "DROP VIEW sv_file_copy;"},
      {"store without a host",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}},
       {{"alpha", "AB", "ab"}},
       kHead + std::string(kBegin) + kNoList + kExit,
       {},
       false,
       "sql",
       {},
       {"  Filestore STOREA has no host name", "}  xck_getFileStoreCookieList, -1"},
       "UPDATE st_filestore SET hostname = '' WHERE filestorename = 'STOREA';",
       "UPDATE st_filestore SET hostname = '' WHERE filestorename = 'STOREA';"},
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

// What a failed run writes on standard error (a pattern in the form of a
// case's out; "{db}" stands for the database as named) and its exit status 1,
// by the case's name. Every other case writes nothing there and exits 0.
const std::map<std::string, std::string>& FailureLines() {
  static const std::map<std::string, std::string> lines = {
      {"unknown store name",
       "No host for filestore [NOSUCH] in database {db}: no filestore of that name\n"},
      {"quote in an unknown store name",
       "No host for filestore [x' OR '1'='1] in database {db}: no filestore of that name\n"},
      {"option mistyped",
       "No host for filestore [-x] in database {db}: no filestore of that name (the options "
       "are -v and -FIX, in this order)\n"},
      {"corrective mode without a safe directory",
       "No safe directory given: -FIX needs one after the filestore name\n"},
      {"file server of the store host down",
       "Cannot get the cookie list of host [alpha] through the file server of [chk]: {txt} "
       "(status {n})\n"},
      {"report not written", "Could not write the report to standard output\n"},
      {"-FIX with a file root of the store host missing",
       "Cannot get the cookie list of host [alpha] through the file server of [chk]: {txt} "
       "(status {n})\n"},
      {"failed sort", "[sort -u {tmp}.tmp > {tmp}] failed, exit status 2\n"},
      {"sort ended by a signal", "[sort -u {tmp}.tmp > {tmp}] ended by signal 9\n"},
      {"sort not found", "Cannot run [sort -u {tmp}.tmp > {tmp}]: No such file or directory\n"},
      {"diff not found", "Cannot run [diff {tmp} {tmp}]: No such file or directory\n"},
      {"diff cannot compare",
       "diff: trouble\n[diff {tmp} {tmp}] could not compare the lists, exit status 2\n"},
      {"cookie longer than its column",
       "Cookie of filestore [STOREA] in database {db} longer than 255 characters\n"},
      {"host name longer than its column",
       "Host name of filestore [STOREA] in database {db} is longer than 255 characters\n"},
      {"relational list query refused",
       "Cannot read the cookies of filestore [STOREA] from database {db}: {txt}sv_file_copy{txt}\n"},
      {"store without a host", "Filestore [STOREA] has no host in database {db}\n"},
      {"no temporary name", "Cannot create a temporary file in /proc: No such file or directory\n"},
      {"no service name", "No section [FileServer] in ini file {txt}/kvw.ini\n"},
  };
  return lines;
}

// Whether text[pos..] matches the expected output expected[at..]: "{safe}"
// stands for the case's safe area, "{n}" a number, "{tmp}" a temporary list
// name, "{txt}" any text within brackets, "{store}" and "{host}" one of the
// other stores and its host, "{db}" the database as named (an SQLite file
// kvw.db or a PostgreSQL URI); everything else stands for itself.
bool MatchesFrom(const std::string& text, size_t pos, const std::string& expected, size_t at,
                 const std::string& safe) {
  if (at == expected.size()) return pos == text.size();
  auto token = [&](const char* t) { return expected.compare(at, strlen(t), t) == 0; };
  auto rest = [&](size_t to, const char* t) {
    return MatchesFrom(text, to, expected, at + strlen(t), safe);
  };
  // Where a run of characters that stay within one bracketed field ends.
  size_t field_end = pos;
  while (field_end < text.size() && text[field_end] != ']' && text[field_end] != '\n') ++field_end;
  if (token("{n}")) {
    size_t digits = pos < text.size() && text[pos] == '-' ? pos + 1 : pos;
    size_t end = digits;
    while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) ++end;
    for (size_t to = end; to > digits; --to)
      if (rest(to, "{n}")) return true;
    return false;
  }
  if (token("{txt}") || token("{tmp}")) {
    const bool list_name = token("{tmp}");  // a path with a list name in it
    const char* t = list_name ? "{tmp}" : "{txt}";
    for (size_t to = field_end + 1; to-- > pos;) {
      const std::string run = text.substr(pos, to - pos);
      if (list_name && run.find("/RLN") == std::string::npos && run.find("/FLN") == std::string::npos)
        continue;
      if (rest(to, t)) return true;
    }
    return false;
  }
  if (token("{db}")) {
    size_t word_end = pos;
    while (word_end < text.size() && text[word_end] != ' ' && text[word_end] != '\n') ++word_end;
    const std::string uri = "postgresql:///";
    for (size_t to = word_end; to > pos; --to) {
      const std::string run = text.substr(pos, to - pos);
      const bool file = run[0] == '/' && run.size() > 7 && run.ends_with("/kvw.db");
      const bool pg = run.starts_with(uri) && run.size() > uri.size() &&
                      run.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", uri.size()) ==
                          std::string::npos;
      if ((file || pg) && rest(to, "{db}")) return true;
    }
    return false;
  }
  static const struct {
    const char* token;
    const char* texts[2];
  } choices[] = {{"{store}", {"STOREB", "STOREG"}}, {"{host}", {"beta", "gamma"}}};
  for (const auto& c : choices) {
    if (!token(c.token)) continue;
    for (const char* one : c.texts)
      if (text.compare(pos, strlen(one), one) == 0 && rest(pos + strlen(one), c.token)) return true;
    return false;
  }
  if (token("{safe}"))
    return text.compare(pos, safe.size(), safe) == 0 && rest(pos + safe.size(), "{safe}");
  // Plain text up to the next placeholder.
  size_t next = expected.find('{', at + 1);
  if (next == std::string::npos) next = expected.size();
  return text.compare(pos, next - at, expected, at, next - at) == 0 &&
         MatchesFrom(text, pos + (next - at), expected, next, safe);
}

// Whether text is the expected output, with its placeholders as above.
bool Matches(const std::string& text, const std::string& expected, const std::string& safe) {
  return MatchesFrom(text, 0, expected, 0, safe);
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

enum class Engine { kSqlite, kPostgres };

// The unprivileged user that a check runs as in the "nonroot" cases:
// nobody, else a system user made for these tests. Returns false with *why
// when there is none.
bool UnprivilegedUser(uid_t* uid, gid_t* gid, std::string* why) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const char* name : {"nobody", "kvwcheck"}) {
      if (const passwd* pw = getpwnam(name); pw != nullptr && pw->pw_uid != 0) {
        *uid = pw->pw_uid;
        *gid = pw->pw_gid;
        return true;
      }
    }
    if (attempt == 0) {
      // One change of the password files at a time across the machine.
      kvwtest::RunProgram({"/bin/bash", std::string(KVW_SOURCE_DIR) + "/testing/sysuser.sh", "kvwcheck"});
    }
  }
  *why = "no unprivileged user (neither nobody nor kvwcheck) and useradd failed";
  return false;
}

// A random text of n lower-case hexadecimal digits.
std::string RandomHex(int n) {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < n; ++i) out += "0123456789abcdef"[rd() % 16];
  return out;
}

class StorecheckHosts : public ::testing::TestWithParam<Engine> {
 protected:
  static void SetUpTestSuite() {
    hosts_ = TestHosts::Start({"chk", "alpha", "beta", "gamma"}, &why_, kRoots).release();
  }
  static void TearDownTestSuite() {
    delete hosts_;
    hosts_ = nullptr;
  }

  // Creates the database of a case with kvwload, runs the case's statements
  // on it, and returns its connect string; "" with *why set when there is no
  // PostgreSQL cluster, "" after a reported failure otherwise. env receives
  // what storecheck's environment needs besides; *cleanup the statements
  // that remove what the case made in a shared PostgreSQL cluster.
  std::string MakeDatabase(const ScopedTempDir& tmp, const Case& c, std::vector<std::string>* env,
                           std::string* cleanup, std::string* why) {
    std::string data = "[st_filestore: filestoreid|filestorename|hostname]\n";
    int id = 0;
    for (const auto& store : kStores) {
      data += std::to_string(++id) + "|" + store[0] + "|" + store[1] + "\n";
    }
    data += "[st_file_copy: filestoreid|cookie|maincopy]\n";
    for (const Copy& copy : c.copies) {
      int sid = 0;
      for (size_t i = 0; i < std::size(kStores); ++i) {
        if (std::string(kStores[i][0]) == copy.store) sid = static_cast<int>(i) + 1;
      }
      data += std::to_string(sid) + "|" + copy.cookie + "|" + copy.main_copy + "\n";
    }
    const std::string load = tmp.Join("data.load");
    if (!WriteFile(load, data)) {
      ADD_FAILURE() << "cannot write " << load;
      return "";
    }
    const std::string setup = c.setup;
    std::string connect, target;
    kvwtest::PgCluster* pg = nullptr;
    std::string db_name;
    if (GetParam() == Engine::kSqlite) {
      connect = target = tmp.Join("kvw.db");
    } else {
      pg = kvwtest::PgCluster::Get();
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
      db_name = kvwtest::PgCluster::DatabaseName(base);
      // The socket and the account come from libpq's environment, which keeps
      // the connect string within the 77 characters of an ini value.
      connect = "postgresql:///" + db_name;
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
    if (setup == "sql") {
      r = pg ? pg->RunSql(c.pg_sql, target)
             : kvwtest::RunProgram({"/usr/bin/sqlite3", target}, c.sqlite_sql);
      if (r.status != 0) {
        ADD_FAILURE() << "cannot change the loaded database: " << r.err;
        return "";
      }
    }
    if (setup == "nonroot") {
      if (pg == nullptr) {
        chmod(target.c_str(), 0644);
      } else {
        // The cluster's socket is its owner's alone: an account of its own,
        // with a short password, reaches the database over TCP.
        const std::string role = "kvwsc_p" + std::to_string(getpid());
        const std::string password = RandomHex(12);
        r = pg->RunSql("DROP ROLE IF EXISTS " + role + ";\nCREATE ROLE " + role +
                       " LOGIN PASSWORD '" + password + "';\n");
        if (r.status == 0) {
          r = pg->RunSql("GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + role + ";\n", target);
        }
        if (r.status != 0) {
          ADD_FAILURE() << "cannot make a PostgreSQL account: " << r.err;
          return "";
        }
        *cleanup = "DROP DATABASE " + db_name + ";\nDROP ROLE " + role + ";\n";
        connect = role + "/" + password + "@127.0.0.1:" + std::to_string(pg->port()) + "/" + db_name;
        env->clear();
      }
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
      std::string path = CookiePath(*hosts_, f.host, f.cookie, f.stray);
      MakeParents(path);
      if (std::string(f.content) == "<dir>") {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
      } else {
        ASSERT_TRUE(WriteFile(path, f.content)) << path;
      }
    }
  }

  // Runs storecheck on host, as root or, with run_as_ set, as that user;
  // when pid_file is given, the program's process id is written there.
  ProgramResult Check(const std::string& host, const std::vector<std::string>& env,
                      const std::string& ini, const std::string& tmpdir,
                      const std::vector<std::string>& args, const std::string& path_env = "",
                      const std::string& pid_file = "/dev/null") {
    std::vector<std::string> argv = run_as_;
    argv.insert(argv.end(), {"/usr/bin/env", "KVWSERVER=" + ini, "TMPDIR=" + tmpdir});
    argv.insert(argv.end(), env.begin(), env.end());
    if (!path_env.empty()) argv.push_back("PATH=" + path_env);
    argv.push_back(program_.empty() ? ProgramPath("storecheck") : program_);
    argv.insert(argv.end(), args.begin(), args.end());
    return hosts_->Run(host, xcktest::WithPidFile(pid_file, argv));
  }

  // Sets up one case, runs it and checks what it printed, traced and left.
  void RunCase(const Case& c) {
    const std::string setup = c.setup;
    ScopedTempDir tmp;
    // The safe area and the temporary directory are written by the file
    // servers too, which run as root.
    chmod(tmp.path().c_str(), 0755);
    const std::string safe = tmp.Join("safe");
    const std::string lists = tmp.Join("lists");
    ASSERT_EQ(mkdir(safe.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(lists.c_str(), 0755), 0);

    std::string why, cleanup;
    std::vector<std::string> env;
    std::string connect = MakeDatabase(tmp, c, &env, &cleanup, &why);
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
    // Root 2 of alpha, where AB lies, taken away while its server runs.
    const std::string root2 = hosts_->Root("alpha", 2);
    if (setup == "noroot") {
      ASSERT_EQ(rename(root2.c_str(), (root2 + ".gone").c_str()), 0);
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
    run_as_.clear();
    if (setup == "full") run_as_ = {"/bin/sh", "-c", "exec \"$@\" >/dev/full", "sh"};
    if (setup == "nonroot") {
      // A temporary directory like /tmp: everyone may write, only a file's
      // owner may remove it.
      ASSERT_EQ(chmod(lists.c_str(), 01777), 0);
      uid_t uid;
      gid_t gid;
      ASSERT_TRUE(UnprivilegedUser(&uid, &gid, &why)) << why;
      run_as_ = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                 "--regid=" + std::to_string(gid), "--clear-groups", "--"};
      // The build may lie where that user cannot reach (a checkout under a
      // home directory of mode 0700): the user runs a copy of the program
      // in the case's own directory.
      const std::string bin = tmp.Join("userbin");
      ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
      program_ = bin + "/storecheck";
      std::error_code error;
      ASSERT_TRUE(std::filesystem::copy_file(ProgramPath("storecheck"), program_, error)) << error.message();
      ASSERT_EQ(chmod(program_.c_str(), 0755), 0);
    }

    const std::string on = setup == "onstore" ? "alpha" : "chk";
    const off_t trace_start = xcktest::TraceEnd();
    ProgramResult r = Check(on, env, tmp.Join("kvw.ini"), tmpdir, args, path_env, tmp.Join("pid"));
    run_as_.clear();
    program_.clear();
    if (setup == "down") {
      ASSERT_TRUE(hosts_->StartServer("alpha"));
    }
    if (setup == "noroot") {
      EXPECT_FALSE(Exists(root2)) << "a missing root is never made anew";
      kvwtest::RemoveTree(root2);
      ASSERT_EQ(rename((root2 + ".gone").c_str(), root2.c_str()), 0);
    }
    if (!cleanup.empty()) kvwtest::PgCluster::Get()->RunSql(cleanup);
    const auto failure = FailureLines().find(c.what);
    const bool failed = failure != FailureLines().end();
    EXPECT_EQ(r.status, failed ? 1 : 0);
    EXPECT_TRUE(Matches(r.out, c.out, safe)) << r.out << "\nstderr:\n" << r.err;
    EXPECT_TRUE(Matches(r.err, failed ? failure->second : "", safe)) << r.err;
    for (const std::string& text : c.also) EXPECT_NE(r.out.find(text), std::string::npos) << text;
    if (!c.trace.empty()) {
      std::vector<std::string> lines =
          xcktest::TraceOf(trace_start, atoi(ReadFile(tmp.Join("pid")).c_str()));
      EXPECT_EQ(xcktest::TraceMissing(lines, c.trace,
                                      [&safe](const std::string& line, const std::string& want) {
                                        return Matches(line, want, safe);
                                      }),
                "");
    }

    // Only a failed sort leaves a file behind: the intermediate list.
    std::vector<std::string> left = Entries(lists);
    if (setup == "sort" || setup == "sortsig" || setup == "nosort") {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(left[0].size() == 13 && left[0].starts_with("FLN") && left[0].ends_with(".tmp"))
          << left[0];
      EXPECT_EQ(ReadFile(lists + "/" + left[0]), "AB\n");
    } else {
      EXPECT_TRUE(left.empty()) << left[0];
    }

    for (const Expect& e : c.after) {
      std::string path =
          e.host ? CookiePath(*hosts_, e.host, e.name, e.stray) : safe + "/" + e.name;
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

  static TestHosts* hosts_;
  static std::string why_;
  std::vector<std::string> run_as_;  // the command that runs storecheck as another user
  std::string program_;               // the storecheck that it runs, when not the built one
};

TestHosts* StorecheckHosts::hosts_ = nullptr;
std::string StorecheckHosts::why_;

TEST_P(StorecheckHosts, Cases) {
  if (hosts_ == nullptr) KVW_SKIP_OR_FAIL(why_);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    RunCase(c);
    if (IsSkipped()) return;
  }
}

// The checking host's file server (root) writes the intermediate list into a
// temporary directory like /tmp, where a storecheck of another user cannot
// remove it: it is gone all the same once the run has ended.
TEST_P(StorecheckHosts, CheckedByAnUnprivilegedUser) {
  if (hosts_ == nullptr) KVW_SKIP_OR_FAIL(why_);
  uid_t uid;
  gid_t gid;
  std::string why;
  if (!UnprivilegedUser(&uid, &gid, &why)) KVW_SKIP_OR_FAIL(why);
  static const Case cases[] = {
      {"plain check",
       {"STOREA"},
       {{"STOREA", "AB", "Y"}, {"STOREA", "CD", "N"}},
       {{"alpha", "AB", "ab"}, {"alpha", "QQ", "q"}},
       Ok("Cookie [CD] in Database is NOT in Filestore  - Cache copy,run in FIX mode\n"
          "Cookie [QQ] in Filestore is NOT in Database  - Run in FIX mode\n"),
       {{"alpha", "AB", "ab"}, {"alpha", "QQ", "q"}},
       false,
       "nonroot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunCase(c);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, StorecheckHosts,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& info) {
                           return info.param == Engine::kSqlite ? "SQLite" : "PostgreSQL";
                         });

}  // namespace
