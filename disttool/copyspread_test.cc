// copyspread through the real binary, on databases made by kvwload: SQLite
// files and a throwaway PostgreSQL cluster. Each case checks standard output,
// standard error and the exit status byte for byte.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pg_cluster.h"
#include "test_support.h"

namespace {

using kvwtest::ProgramPath;
using kvwtest::ProgramResult;
using kvwtest::RunProgram;
using kvwtest::ScopedTempDir;

// Ini file texts; {db} stands for the connect string of the case's database.
const char kIni[] = "[RDBMS]\nDatabaseId={db}\n[KVWServer]\nPathSeparator=/\n";

// Three stores, and the distribution entry /a (all flags Y) with its
// document; cases add documents and files.
const char kStores[] =
    "[st_filestore]\n1|fs1|host1\n2|fs2|host2\n3|fs3|host3\n";

struct Case {
  const char* name;
  const char* load;       // kvwload data file
  const char* out;        // expected standard output
  const char* err = "";   // expected standard error; "{ini}" the ini file, "{db}" the database
  int status = 0;
  const char* ini = kIni;
  bool sharedCookie = false;  // lift st_file's key and give cookie CCCC a second file row
};

// A path of n characters: "/" and n - 1 times c.
std::string LongPath(char c, int n) { return "/" + std::string(static_cast<size_t>(n - 1), c); }

// Entries /a, /a/b and /ab (stores 2, 3, 4) and documents under and beside
// them, one file each with its only copy on store 5.
const char kSeparatorLoad[] =
    "[st_filestore]\n1|fs1|h\n2|fs2|h\n3|fs3|h\n4|fs4|h\n5|fs5|h\n"
    "[st_docobj]\n101|/a\n102|/a/b\n103|/ab\n"
    "1|/a/b/c\n2|/ab/x\n3|/abc\n4|/a\n5|x/y\n"
    "[st_version]\n1|1|20260101120000|PDF|\n2|1|20260101120000|PDF|\n"
    "3|1|20260101120000|PDF|\n4|1|20260101120000|PDF|\n5|1|20260101120000|PDF|\n"
    "[st_attachment]\n10|1|1|CONTENT|PDF\n20|2|1|CONTENT|PDF\n30|3|1|CONTENT|PDF\n"
    "40|4|1|CONTENT|PDF\n50|5|1|CONTENT|PDF\n"
    "[st_file]\nAAAA|10\nBBBB|20\nCCCC|30\nDDDD|40\nEEEE|50\n"
    "[st_file_copy]\n5|AAAA|Y\n5|BBBB|Y\n5|CCCC|Y\n5|DDDD|Y\n5|EEEE|Y\n"
    "[st_distparams]\n101|Y|Y|Y\n102|Y|Y|Y\n103|Y|Y|Y\n"
    "[st_distfilestore]\n101|2\n102|3\n103|4\n";

std::vector<Case> Cases() {
  // The same with the entry / (store 1) in front.
  static const std::string sepWithRoot =
      std::string(kSeparatorLoad) +
      "[st_docobj]\n100|/\n[st_distparams]\n100|Y|Y|Y\n[st_distfilestore]\n100|1\n";
  static const std::string longA = LongPath('a', 251);  // pattern fits with its quotes
  static const std::string longB = LongPath('b', 252);  // pattern one character too long
  static const std::string longLoad =
      std::string(kStores) +
      "[st_docobj]\n100|" + longA + "\n101|" + longB + "\n1|" + longA + "/d\n2|" + longB + "/d\n" +
      "[st_version]\n1|1|20260101120000|PDF|\n2|1|20260101120000|PDF|\n"
      "[st_attachment]\n10|1|1|CONTENT|PDF\n20|2|1|CONTENT|PDF\n"
      "[st_file]\nAAAA|10\nBBBB|20\n"
      "[st_file_copy]\n1|AAAA|Y\n1|BBBB|Y\n"
      "[st_distparams]\n100|Y|Y|Y\n101|Y|Y|Y\n"
      "[st_distfilestore]\n100|2\n101|2\n";
  static const std::string longErr =
      "Top level path too long for the document query, skipped: " + longB + "\n";

  return {
      {"no_entries",
       "[st_filestore]\n1|fs1|host1\n2|fs2|host2\n"
       "[st_docobj]\n1|/a/x\n"
       "[st_version]\n1|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\n"
       "[st_file_copy]\n1|AAAA|Y\n",
       ""},
      // Two target stores; an entry document without target stores is no entry.
      {"two_targets",
       "[st_filestore]\n1|fs1|host1\n2|fs2|host2\n3|fs3|host3\n"
       "[st_docobj]\n100|/a\n101|/b\n1|/a/x\n2|/b/x\n"
       "[st_version]\n1|1|20260101120000|PDF|\n2|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|CONTENT|PDF\n20|2|1|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\nBBBB|10\nCCCC|10\nDDDD|20\n"
       "[st_file_copy]\n1|AAAA|Y\n1|BBBB|Y\n3|BBBB|N\n2|CCCC|Y\n3|CCCC|N\n1|DDDD|Y\n"
       "[st_distparams]\n100|Y|Y|Y\n101|Y|Y|Y\n"
       "[st_distfilestore]\n100|2\n100|3\n",
       "Create FileCopy FileStoreId=2, Cookie='AAAA'\n"
       "Create FileCopy FileStoreId=3, Cookie='AAAA'\n"
       "Create FileCopy FileStoreId=2, Cookie='BBBB'\n"},
      // Only an exact "Y" is yes: AllVersions "y", "N" and NULL leave an
      // unauthorised version out, an authorised one still counts; OtherAttach
      // "YES" leaves other attachments out.
      {"flags",
       "[st_filestore]\n1|fs1|host1\n2|fs2|host2\n"
       "[st_docobj]\n101|/y\n102|/l\n103|/n\n104|/z\n105|/o\n"
       "1|/y/d\n2|/l/d\n3|/n/d\n4|/z/d\n5|/o/d\n"
       "[st_version]\n1|1||PDF|\n2|1||PDF|\n3|1||PDF|\n3|2|20260101120000|PDF|\n4|1||PDF|\n"
       "5|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|CONTENT|PDF\n20|2|1|CONTENT|PDF\n30|3|1|CONTENT|PDF\n"
       "31|3|2|CONTENT|PDF\n40|4|1|CONTENT|PDF\n50|5|1|CONTENT|PDF\n"
       "[st_file]\nYYYY|10\nLLLL|20\nNNNN|30\nNAUT|31\nZZZZ|40\nOOOO|50\n"
       "[st_file_copy]\n1|YYYY|Y\n1|LLLL|Y\n1|NNNN|Y\n1|NAUT|Y\n1|ZZZZ|Y\n1|OOOO|Y\n"
       "[st_distparams]\n101|Y|Y|Y\n102|y|Y|Y\n103|N|Y|Y\n104||Y|Y\n105|Y|Y|YES\n"
       "[st_distfilestore]\n101|2\n102|2\n103|2\n104|2\n105|2\n",
       "Create FileCopy FileStoreId=2, Cookie='NAUT'\n"
       "Create FileCopy FileStoreId=2, Cookie='YYYY'\n"},
      // Highest store id 150 is cut to 100; target ids 0 and 150 set nothing,
      // 100 is planned unless a copy is there.
      {"store_ids",
       "[st_filestore]\n1|fs1|host1\n2|fs2|host2\n100|fs100|host100\n150|fs150|host150\n"
       "[st_docobj]\n100|/a\n1|/a/x\n"
       "[st_version]\n1|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\nBBBB|10\nCCCC|10\n"
       "[st_file_copy]\n1|AAAA|Y\n1|BBBB|Y\n100|BBBB|N\n2|CCCC|Y\n150|CCCC|N\n"
       "[st_distparams]\n100|Y|Y|Y\n"
       "[st_distfilestore]\n100|0\n100|2\n100|100\n100|150\n",
       "Create FileCopy FileStoreId=2, Cookie='AAAA'\n"
       "Create FileCopy FileStoreId=100, Cookie='AAAA'\n"
       "Create FileCopy FileStoreId=2, Cookie='BBBB'\n"
       "Create FileCopy FileStoreId=100, Cookie='CCCC'\n"},
      // A target store above the highest id in use is never planned.
      {"target_above_highest_store",
       "[st_filestore]\n1|fs1|host1\n5|fs5|host5\n"
       "[st_docobj]\n100|/a\n1|/a/x\n"
       "[st_version]\n1|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\n"
       "[st_file_copy]\n1|AAAA|Y\n"
       "[st_distparams]\n100|Y|Y|Y\n"
       "[st_distfilestore]\n100|5\n100|7\n",
       "Create FileCopy FileStoreId=5, Cookie='AAAA'\n"},
      {"empty_filestore_table",
       "[st_docobj]\n100|/a\n1|/a/x\n"
       "[st_version]\n1|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\n"
       "[st_file_copy]\n1|AAAA|Y\n"
       "[st_distparams]\n100|Y|Y|Y\n"
       "[st_distfilestore]\n100|1\n100|2\n",
       ""},
      // Entries /, /a, /a/b, /ab: only / is top-level; /a/b/c finds /a/b,
      // /ab/x finds /ab, /abc finds /, /a finds /a; x/y is never read.
      {"separator_with_root",
       sepWithRoot.c_str(),
       "Create FileCopy FileStoreId=3, Cookie='AAAA'\n"
       "Create FileCopy FileStoreId=4, Cookie='BBBB'\n"
       "Create FileCopy FileStoreId=1, Cookie='CCCC'\n"
       "Create FileCopy FileStoreId=2, Cookie='DDDD'\n"},
      // Without /: the top-level entries /a and /ab both read /ab/x; /abc is
      // read by both passes and covered by no entry.
      {"separator_without_root",
       kSeparatorLoad,
       "Create FileCopy FileStoreId=3, Cookie='AAAA'\n"
       "Create FileCopy FileStoreId=4, Cookie='BBBB'\n"
       "Create FileCopy FileStoreId=2, Cookie='DDDD'\n"
       "Create FileCopy FileStoreId=4, Cookie='BBBB'\n"},
      // An empty separator: only exact paths and one-character entries match.
      {"separator_empty",
       "[st_filestore]\n1|fs1|h\n2|fs2|h\n"
       "[st_docobj]\n100|/a\n1|/a\n2|/a/x\n"
       "[st_version]\n1|1|20260101120000|PDF|\n2|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|CONTENT|PDF\n20|2|1|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\nBBBB|20\n"
       "[st_file_copy]\n1|AAAA|Y\n1|BBBB|Y\n"
       "[st_distparams]\n100|Y|Y|Y\n"
       "[st_distfilestore]\n100|2\n",
       "Create FileCopy FileStoreId=2, Cookie='AAAA'\n", "", 0,
       "[RDBMS]\nDatabaseId={db}\n[KVWServer]\nPathSeparator=\n"},
      // CCCC closes /p/a and opens /p/q/b: one group, judged once with the
      // entry of the second document (/p/q: store 3), not with /p (store 4).
      {"cookie_shared_by_two_documents",
       "[st_filestore]\n1|fs1|h\n2|fs2|h\n3|fs3|h\n4|fs4|h\n"
       "[st_docobj]\n100|/p\n101|/p/q\n1|/p/a\n2|/p/q/b\n"
       "[st_version]\n1|1|20260101120000|PDF|\n2|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|CONTENT|PDF\n20|2|1|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\nCCCC|10\nDDDD|20\n"
       "[st_file_copy]\n1|AAAA|Y\n1|CCCC|Y\n2|CCCC|N\n3|DDDD|Y\n"
       "[st_distparams]\n100|Y|Y|Y\n101|Y|Y|Y\n"
       "[st_distfilestore]\n100|2\n100|4\n101|3\n",
       "Create FileCopy FileStoreId=2, Cookie='AAAA'\n"
       "Create FileCopy FileStoreId=4, Cookie='AAAA'\n"
       "Create FileCopy FileStoreId=3, Cookie='CCCC'\n",
       "", 0, kIni, true},
      // Archived versions are never read, nor a file without any copy.
      {"archived_versions",
       "[st_filestore]\n1|fs1|h\n2|fs2|h\n"
       "[st_docobj]\n100|/a\n1|/a/x\n"
       "[st_version]\n1|1|20250101120000|PDF|20260101120000\n1|2|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|CONTENT|PDF\n11|1|2|CONTENT|PDF\n12|1|2|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\nBBBB|11\nCCCC|12\n"
       "[st_file_copy]\n1|AAAA|Y\n1|BBBB|Y\n"
       "[st_distparams]\n100|Y|Y|Y\n"
       "[st_distfilestore]\n100|2\n",
       "Create FileCopy FileStoreId=2, Cookie='BBBB'\n"},
      // Without AllRenditions only a rendition in its version's format counts
      // (two empty formats are equal); without OtherAttach no other
      // attachment counts, "rendition" in lower case included.
      {"renditions",
       "[st_filestore]\n1|fs1|h\n2|fs2|h\n"
       "[st_docobj]\n100|/r\n101|/s\n1|/r/d\n2|/r/e\n3|/s/d\n"
       "[st_version]\n1|1|20260101120000|PDF|\n2|1|20260101120000||\n"
       "3|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|RENDITION|PDF\n11|1|1|RENDITION|TIFF\n12|1|1|CONTENT|PDF\n"
       "13|1|1|rendition|PDF\n20|2|1|RENDITION|\n30|3|1|RENDITION|TIFF\n31|3|1|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\nBBBB|11\nCCCC|12\nGGGG|13\nDDDD|20\nEEEE|30\nFFFF|31\n"
       "[st_file_copy]\n1|AAAA|Y\n1|BBBB|Y\n1|CCCC|Y\n1|GGGG|Y\n1|DDDD|Y\n1|EEEE|Y\n1|FFFF|Y\n"
       "[st_distparams]\n100|Y|N|N\n101|Y|Y|Y\n"
       "[st_distfilestore]\n100|2\n101|2\n",
       "Create FileCopy FileStoreId=2, Cookie='AAAA'\n"
       "Create FileCopy FileStoreId=2, Cookie='DDDD'\n"
       "Create FileCopy FileStoreId=2, Cookie='EEEE'\n"
       "Create FileCopy FileStoreId=2, Cookie='FFFF'\n"},
      // -1 is an id like any other: the entry /b is loaded, and the pass of
      // /b judges its first document (/b itself, id -1) with /b, not with
      // the entry of the previous pass.
      {"negative_document_ids",
       "[st_filestore]\n1|fs1|h\n2|fs2|h\n3|fs3|h\n"
       "[st_docobj]\n5|/a\n-1|/b\n10|/a/x\n"
       "[st_version]\n10|1|20260101120000|PDF|\n-1|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|10|1|CONTENT|PDF\n20|-1|1|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\nBBBB|20\n"
       "[st_file_copy]\n1|AAAA|Y\n1|BBBB|Y\n"
       "[st_distparams]\n5|Y|Y|Y\n-1|Y|Y|Y\n"
       "[st_distfilestore]\n5|2\n-1|3\n",
       "Create FileCopy FileStoreId=2, Cookie='AAAA'\n"
       "Create FileCopy FileStoreId=3, Cookie='BBBB'\n"},
      // Two entry documents with one path: both are loaded, only the first is
      // top-level, so the document under them is read (and planned) once.
      {"same_entry_path_twice",
       "[st_filestore]\n1|fs1|h\n2|fs2|h\n"
       "[st_docobj]\n100|/d\n101|/d\n1|/d/x\n"
       "[st_version]\n1|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\n"
       "[st_file_copy]\n1|AAAA|Y\n"
       "[st_distparams]\n100|Y|Y|Y\n101|Y|Y|Y\n"
       "[st_distfilestore]\n100|2\n101|2\n",
       "Create FileCopy FileStoreId=2, Cookie='AAAA'\n"},
      // An underscore or a percent sign in an entry path is a wildcard of the
      // document query: the passes of /a_c and /p%q also read /abc/x and
      // /pzzq/x, which the entries /abc and /pzzq govern. The match is
      // case-sensitive: /ABC/x is read only by the pass of /ABC.
      {"wildcards_in_entry_path",
       "[st_filestore]\n1|fs1|h\n2|fs2|h\n"
       "[st_docobj]\n100|/a_c\n101|/abc\n102|/p%q\n103|/pzzq\n104|/ABC\n1|/abc/x\n2|/pzzq/x\n3|/ABC/x\n"
       "[st_version]\n1|1|20260101120000|PDF|\n2|1|20260101120000|PDF|\n"
       "3|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|CONTENT|PDF\n20|2|1|CONTENT|PDF\n30|3|1|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\nBBBB|20\nCCCC|30\n"
       "[st_file_copy]\n1|AAAA|Y\n1|BBBB|Y\n1|CCCC|Y\n"
       "[st_distparams]\n100|Y|Y|Y\n101|Y|Y|Y\n102|Y|Y|Y\n103|Y|Y|Y\n104|Y|Y|Y\n"
       "[st_distfilestore]\n100|2\n101|2\n102|2\n103|2\n104|2\n",
       "Create FileCopy FileStoreId=2, Cookie='CCCC'\n"
       "Create FileCopy FileStoreId=2, Cookie='AAAA'\n"
       "Create FileCopy FileStoreId=2, Cookie='AAAA'\n"
       "Create FileCopy FileStoreId=2, Cookie='BBBB'\n"
       "Create FileCopy FileStoreId=2, Cookie='BBBB'\n"},
      // A quote in an entry path reaches SQL only inside the quoted value.
      {"quote_in_path",
       "[st_filestore]\n1|fs1|h\n2|fs2|h\n"
       "[st_docobj]\n100|/o'k\n1|/o'k/d\n2|/o\n"
       "[st_version]\n1|1|20260101120000|PDF|\n2|1|20260101120000|PDF|\n"
       "[st_attachment]\n10|1|1|CONTENT|PDF\n20|2|1|CONTENT|PDF\n"
       "[st_file]\nAAAA|10\nBBBB|20\n"
       "[st_file_copy]\n1|AAAA|Y\n1|BBBB|Y\n"
       "[st_distparams]\n100|Y|Y|Y\n"
       "[st_distfilestore]\n100|2\n",
       "Create FileCopy FileStoreId=2, Cookie='AAAA'\n"},
      // The pass of an entry whose pattern cannot be quoted whole is refused;
      // the other passes run, and the run reports the failure.
      {"path_too_long", longLoad.c_str(), "Create FileCopy FileStoreId=2, Cookie='AAAA'\n",
       longErr.c_str(), 1},
      {"missing_path_separator", "", "",
       "Could not get Path Separator\n"
       "No setting PathSeparator in section [KVWServer] of ini file {ini}\n",
       1, "[RDBMS]\nDatabaseId={db}\n[KVWServer]\nPath Separator=/\n"},
      {"missing_database_id", "", "",
       "Could not get RDBMS Identification\n"
       "No setting DatabaseId in section [RDBMS] of ini file {ini}\n",
       1, "[RDBMS]\nDatabase=x\n[KVWServer]\nPathSeparator=/\n"},
      {"no_rdbms_section", "", "",
       "Could not get RDBMS Identification\nNo section [RDBMS] in ini file {ini}\n", 1,
       "[KVWServer]\nPathSeparator=/\n"},
  };
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The ini file of a run in dir.
std::string IniPath(const ScopedTempDir& dir) { return dir.Join("kvwserver.ini"); }

// Runs copyspread with the ini text (connect string db put in).
ProgramResult RunCopyspread(const ScopedTempDir& dir, const std::string& ini, const std::string& db) {
  std::string iniPath = IniPath(dir);
  EXPECT_TRUE(kvwtest::WriteFile(iniPath, Replace(ini, "{db}", db)));
  return RunProgram({ProgramPath("copyspread")}, "", {{"KVWSERVER", iniPath}});
}

bool HaveLoader() { return access(ProgramPath("kvwload").c_str(), X_OK) == 0; }

// Loads data into a database of the engine with kvwload. Returns "" or the reason.
std::string Load(const ScopedTempDir& dir, const std::string& engine, const std::string& target,
                 const std::string& data) {
  std::string file = dir.Join("data.load");
  kvwtest::WriteFile(file, data);
  ProgramResult r = RunProgram({ProgramPath("kvwload"), engine, target, file});
  return r.status == 0 ? "" : "kvwload failed: " + r.err;
}

// The second file row of cookie CCCC, after lifting st_file's key.
const char kSharedCookieRow[] = "INSERT INTO st_file (cookie, attachid) VALUES ('CCCC', 20);\n";

// Checks a run against its case; in c.err "{ini}" stands for the ini file of
// dir and "{db}" for the database as the failure lines name it.
void ExpectCase(const Case& c, const ProgramResult& r, const ScopedTempDir* dir = nullptr,
                const std::string& db = "") {
  EXPECT_EQ(r.out, c.out);
  std::string err = c.err;
  if (dir != nullptr) err = Replace(err, "{ini}", IniPath(*dir));
  err = Replace(err, "{db}", db);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.status, c.status);
}

TEST(Copyspread, SqliteCases) {
  if (!HaveLoader()) KVW_SKIP_OR_FAIL("kvwload is not built");
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::string db = dir.Join("db.sqlite");
    std::string why = Load(dir, "sqlite", db, c.load);
    ASSERT_EQ(why, "");
    if (c.sharedCookie) {
      ProgramResult s = RunProgram(
          {"/usr/bin/sqlite3", db},
          std::string("CREATE TABLE f AS SELECT cookie, attachid FROM st_file;\n"
                      "DROP TABLE st_file;\n"
                      "CREATE TABLE st_file (cookie VARCHAR2(8) NOT NULL, attachid NUMBER(10) NOT NULL);\n"
                      "INSERT INTO st_file SELECT cookie, attachid FROM f;\nDROP TABLE f;\n") +
              kSharedCookieRow);
      ASSERT_EQ(s.status, 0) << s.err;
    }
    ExpectCase(c, RunCopyspread(dir, c.ini, db), &dir, db);
  }
}

// A login role that may only read, with a short password: the connect string
// must fit one ini value (77 characters). Returns "" or the reason.
const char kReader[] = "csreader";

std::string MakeReader(const kvwtest::PgCluster& pg) {
  ProgramResult r = pg.RunSql(
      std::string("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = '") + kReader +
      "') THEN CREATE ROLE " + kReader + " LOGIN PASSWORD '" + kReader + "'; END IF; END $$;\n");
  return r.status == 0 ? "" : "cannot create the reading role: " + r.err;
}

TEST(Copyspread, PostgresCases) {
  if (!HaveLoader()) KVW_SKIP_OR_FAIL("kvwload is not built");
  KVW_PG_CLUSTER_OR_SKIP(pg);
  ASSERT_EQ(MakeReader(*pg), "");
  int n = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    std::string base = "cs" + std::to_string(n++);
    std::string uri = pg->CreateDatabase(base);
    ASSERT_NE(uri, "");
    ASSERT_EQ(Load(dir, "postgresql", uri, c.load), "");
    std::string sql = std::string("GRANT SELECT ON ALL TABLES IN SCHEMA public TO ") + kReader + ";\n";
    if (c.sharedCookie)
      sql += std::string("ALTER TABLE st_file DROP CONSTRAINT st_file_pkey;\n") + kSharedCookieRow;
    ProgramResult s = pg->RunSql(sql, uri);
    ASSERT_EQ(s.status, 0) << s.err;
    std::string named = "127.0.0.1:" + std::to_string(pg->port()) + "/" +
                        kvwtest::PgCluster::DatabaseName(base);
    std::string db = std::string(kReader) + "/" + kReader + "@" + named;
    ExpectCase(c, RunCopyspread(dir, c.ini, db), &dir, named);
  }
}

// An account that PostgreSQL refuses: the reason names the database and
// gives the server's words, never the password.
TEST(Copyspread, PostgresRefusesThePassword) {
  KVW_PG_CLUSTER_OR_SKIP(pg);
  ASSERT_EQ(MakeReader(*pg), "");
  ScopedTempDir dir;
  std::string named = "127.0.0.1:" + std::to_string(pg->port()) + "/postgres";
  ProgramResult r = RunCopyspread(dir, kIni, std::string(kReader) + "/Wr0ngPass@" + named);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sql_Init failed, status = -11, sqlcode = -373249\n"
                   "Cannot connect to database " + named +
                   ": PG-08001: connection to server at \"127.0.0.1\", port " +
                   std::to_string(pg->port()) +
                   " failed: FATAL:  password authentication failed for user \"" + kReader +
                   "\"\n");
  EXPECT_EQ(r.err.find("Wr0ngPass"), std::string::npos);
  EXPECT_EQ(r.status, 1);
}

// A fetch that fails in the second of three passes: its failure line, the
// lines planned before it stay, the third pass runs, and the run fails.
TEST(Copyspread, FailedPassDoesNotStopTheNext) {
  if (!HaveLoader()) KVW_SKIP_OR_FAIL("kvwload is not built");
  ScopedTempDir dir;
  std::string db = dir.Join("db.sqlite");
  ASSERT_EQ(Load(dir, "sqlite", db,
                 "[st_filestore]\n1|fs1|h\n2|fs2|h\n"
                 "[st_docobj]\n100|/a\n101|/b\n102|/c\n1|/a/x\n2|/b/w\n3|/b/x\n4|/c/x\n"
                 "[st_version]\n1|1|20260101120000|PDF|\n2|1|20260101120000|PDF|\n"
                 "3|1|20260101120000|PDF|\n4|1|20260101120000|PDF|\n"
                 "[st_attachment]\n10|1|1|CONTENT|PDF\n20|2|1|CONTENT|PDF\n"
                 "30|3|1|CONTENT|PDF\n40|4|1|CONTENT|PDF\n"
                 "[st_file]\nAAAA|10\nBBBB|20\nCCCC|30\nDDDD|40\n"
                 "[st_file_copy]\n1|AAAA|Y\n1|BBBB|Y\n1|CCCC|Y\n1|DDDD|Y\n"
                 "[st_distparams]\n100|Y|Y|Y\n101|Y|Y|Y\n102|Y|Y|Y\n"
                 "[st_distfilestore]\n100|2\n101|2\n102|2\n"),
            "");
  // A date that the client cannot convert, which the loader would refuse.
  ProgramResult s = RunProgram({"/usr/bin/sqlite3", db},
                               "UPDATE st_version SET authorisedate = 'garbage' WHERE docid = 3;\n");
  ASSERT_EQ(s.status, 0) << s.err;
  ExpectCase({"failed_fetch", "",
              "Create FileCopy FileStoreId=2, Cookie='AAAA'\n"
              "Create FileCopy FileStoreId=2, Cookie='BBBB'\n"
              "Create FileCopy FileStoreId=2, Cookie='DDDD'\n",
              "SQL error on fetch getting document/version info, status -20 sqlcode -20\n"
              "Database {db}: value of column 4 does not fit its buffer\n",
              1},
             RunCopyspread(dir, kIni, db), &dir, db);
}

// The lines of the trace file /tmp/distribution.log written by process pid
// after offset, each without its time, process id and line number.
std::vector<std::string> TraceOf(const std::string& pidText, std::streamoff offset) {
  std::ifstream in("/tmp/distribution.log", std::ios::binary);
  in.seekg(offset);
  std::vector<std::string> lines;
  std::string line;
  std::string tag = " " + std::string(5 - std::min<size_t>(5, pidText.size()), ' ') + pidText + " ";
  while (std::getline(in, line)) {
    // "HH:MM:SS ppppp nnnn | message"
    if (line.size() < 14 || line.compare(8, tag.size(), tag) != 0) continue;
    size_t bar = line.find(" | ");
    if (bar != std::string::npos) lines.push_back(line.substr(bar + 3));
  }
  return lines;
}

// A database that refuses the connection: the line of the failed call, then
// the database as named with the engine's reason, never the password, neither
// there nor in the trace.
TEST(Copyspread, UnreachableDatabase) {
  ScopedTempDir dir;
  const int port = kvwtest::FreeLoopbackPort();
  ASSERT_NE(port, 0);
  const std::string at = "127.0.0.1:" + std::to_string(port) + "/db";
  const std::string pg_refused = "PG-08001: connection to server at \"127.0.0.1\", port " +
                                 std::to_string(port) + " failed: Connection refused\n";
  const struct {
    const char* what;
    std::string connect;
    std::string err;
  } cases[] = {
      {"sqlite_missing_file", dir.Join("missing.sqlite"),
       "sql_Init failed, status = -11, sqlcode = -14\n"
       "Cannot connect to database " + dir.Join("missing.sqlite") +
           ": SQLITE-14: unable to open database file\n"},
      {"postgres_refused", "u/Sekr3tPw@" + at,
       "sql_Init failed, status = -11, sqlcode = -373249\n"
       "Cannot connect to database " + at + ": " + pg_refused},
      {"postgres_uri_refused", "postgresql://u:Sekr3tPw@" + at + "?password=Sekr3tPw",
       "sql_Init failed, status = -11, sqlcode = -373249\n"
       "Cannot connect to database postgresql://u:****@" + at + "?password=****: " + pg_refused},
      {"postgres_uri_parameter_refused", "postgresql://u@" + at + "?password=Sekr3tPw",
       "sql_Init failed, status = -11, sqlcode = -373249\n"
       "Cannot connect to database postgresql://u@" + at + "?password=****: " + pg_refused},
  };
  const std::string pidFile = dir.Join("pid");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat st{};
    std::streamoff offset = stat("/tmp/distribution.log", &st) == 0 ? st.st_size : 0;
    const std::string iniPath = IniPath(dir);
    ASSERT_TRUE(kvwtest::WriteFile(iniPath, Replace(kIni, "{db}", c.connect)));
    // The shell's process id is the program's after exec.
    ProgramResult r = RunProgram(
        {"/bin/sh", "-c", "echo $$ >\"$1\"; exec \"$0\"", ProgramPath("copyspread"), pidFile},
        "", {{"KVWSERVER", iniPath}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.err.find("Sekr3tPw"), std::string::npos);
    EXPECT_EQ(r.status, 1);
    std::string pid = kvwtest::ReadFile(pidFile);
    while (!pid.empty() && pid.back() == '\n') pid.pop_back();
    std::vector<std::string> trace = TraceOf(pid, offset);
    EXPECT_FALSE(trace.empty()) << "no trace lines of process " << pid;
    for (const std::string& line : trace) EXPECT_EQ(line.find("Sekr3tPw"), std::string::npos) << line;
  }
}

TEST(Copyspread, NoIniFile) {
  ScopedTempDir dir;
  const struct {
    const char* what;
    std::string kvwserver;
    std::string err;
  } cases[] = {
      {"variable unset", "\x01unset", "Environment variable KVWSERVER is not set\n"},
      {"missing file", dir.Join("no-such.ini"),
       "Cannot open ini file " + dir.Join("no-such.ini") + ": No such file or directory\n"},
      {"a directory", dir.path(), "No section [RDBMS] in ini file " + dir.path() + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProgramResult r = RunProgram({ProgramPath("copyspread")}, "", {{"KVWSERVER", c.kvwserver}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not get RDBMS Identification\n" + c.err);
    EXPECT_EQ(r.status, 1);
  }
}

// Checks that want appears in got in order, each line whole.
void ExpectInOrder(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  size_t at = 0;
  for (const std::string& w : want) {
    while (at < got.size() && got[at] != w) ++at;
    ASSERT_LT(at, got.size()) << "trace line missing or out of order: [" << w << "]";
    ++at;
  }
}

TEST(Copyspread, TraceAndQueries) {
  if (!HaveLoader()) KVW_SKIP_OR_FAIL("kvwload is not built");
  const Case* sep = nullptr;
  std::vector<Case> cases = Cases();
  for (const Case& c : cases)
    if (std::string(c.name) == "separator_without_root") sep = &c;
  ASSERT_NE(sep, nullptr);
  ScopedTempDir dir;
  std::string db = dir.Join("db.sqlite");
  ASSERT_EQ(Load(dir, "sqlite", db, std::string(sep->load) +
                                        "[st_filestore]\n150|fs150|h\n"),
            "");
  kvwtest::WriteFile(dir.Join("kvwserver.ini"), Replace(kIni, "{db}", db));

  struct stat st{};
  std::streamoff offset = stat("/tmp/distribution.log", &st) == 0 ? st.st_size : 0;
  std::string pidFile = dir.Join("pid");
  // The shell's process id is the program's after exec.
  ProgramResult r = RunProgram(
      {"/bin/sh", "-c", "echo $$ >\"$1\"; exec \"$0\"", ProgramPath("copyspread"), pidFile}, "",
      {{"KVWSERVER", dir.Join("kvwserver.ini")}});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string pid = kvwtest::ReadFile(pidFile);
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  std::vector<std::string> trace = TraceOf(pid, offset);
  ASSERT_FALSE(trace.empty()) << "no trace lines of process " << pid;

  const std::string entriesQuery =
      "SELECT doc.docPath,doc.DocId,dist.AllVersions, dist.AllRenditions, \t       "
      "dist.OtherAttach , dfs.FileStoreId         FROM   "
      "sv_DistParams dist, ST_Docobj doc, st_distfilestore dfs         WHERE  "
      "Doc.DocId = dfs.DocId and doc.DocId = dist.DocId         ORDER  by doc.docPath";
  const std::string pad14(14, ' ');
  const std::string documentQuery =
      "SELECT doc.docid, doc.docPath,       \t\t\t      "
      "ver.Version, ver.AuthoriseDate," + std::string(31, ' ') +
      "fil.cookie, att.attachtype," + std::string(31, ' ') +
      "ver.formatname, att.formatname," + std::string(31, ' ') +
      "fc.filestoreid     FROM     "
      "st_file fil, st_file_copy fc, st_attachment att," + pad14 +
      "st_version ver, st_docobj doc     WHERE        "
      "fil.cookie = fc.cookie \t     and att.attachid = fil.attachid \t     "
      "and ver.version = att.version" + pad14 + "and ver.docid = att.docid" + pad14 +
      "and doc.docid = ver.docid" + pad14 + "and doc.docPath like '/ab%'" + pad14 +
      "and ver.archivedate is NULL     ORDER BY doc.docid," + pad14 + "ver.Version," + pad14 +
      "fil.cookie," + pad14 + "fc.filestoreid ";

  ExpectInOrder(trace, {
      "{  dp_Init",
      "}  dp_Init",
      "{  dp_CountFileStores",
      "  { sql_vExecSql \"SELECT MAX(FilestoreId) FROM st_filestore\"",
      "  Number of Filestores 150, exceeded MAX_FILESTORES 100",
      "  Max FileStore ID in use [100]",
      "}  dp_CountFileStores 0",
      "{  dp_LoadDistributionParameters",
      "  { sql_vExecSql \"" + entriesQuery + "\"",
      "  starting loop to fetch data",
      "  LOADLOOP DocId 101, ActiveDoc -1",
      "  New DocId found",
      "  FileStoreId 2",
      "  LOADLOOP DocId 102, ActiveDoc 101",
      "  New DocId found",
      "  { dp_loadAddEntry",
      "    Adding Entry /a",
      "    Setting top level entry ",
      "    {  dp_findDistParams, docpPath= /a",
      "      Searching for (/a) ",
      "    }  dp_findDistParams, bsf = NULL",
      "    Adding TOPLEVEL Entry /a",
      "  } dp_loadAddEntry 0",
      "  ended loop to fetch data",
      "}  dp_LoadDistParameters 0",
      "{  dp_ProcessTopParams",
      "  {  dp_ProcessDocs",
      "    Top Level Path (/a)",
      "  }  dp_ProcessDocs",
      "  {  dp_ProcessDocs",
      "    Top Level Path (/ab)",
      "    { sql_vExecSql \"" + documentQuery + "\"",
      // The first row of a pass closes an empty group.
      "    {  dp_NewCookie",
      "    }  dp_NewCookie",
      "    {  dp_NewDocId",
      "      {  dp_findDistParams, docpPath= /ab/x",
      "        Searching for (/ab/x) ",
      "        Checking against (/a) ",
      "        Matched part of path but no path separator found",
      "        Checking against (/a/b) ",
      "        no match so do nothing <",
      "        Checking against (/ab) ",
      "        Matched",
      "      }  dp_findDistParams, bsf = 2",
      "      DocId = 2, DocPath = /ab/x",
      "    }  dp_NewDocId",
      "    {  dp_EveryRow",
      "      filestoreId = [5]",
      "      filestoreId = [5], Status = [1]",
      "    }  dp_EveryRow",
      "    {  dp_NewCookie",
      "      g_DistParams docPath       (/ab)",
      "      g_DistParams docId         (103)",
      "      g_DistParams AllVersions   (1)",
      "      g_DistParams AllRenditions (1)",
      "      g_DistParams OtherAttach   (1)",
      "      CreateCopy                 (1)",
      "      Filestore [1] = g_DistParams - [0], dp_CurrRow [0]",
      "      Filestore [4] = g_DistParams - [1], dp_CurrRow [0]",
      "      Create FileCopy FileStoreId=4, Cookie='BBBB'",
      "      Filestore [5] = g_DistParams - [0], dp_CurrRow [1]",
      "    }  dp_NewCookie",
      "    {  dp_NewDocId",
      "      {  dp_findDistParams, docpPath= /abc",
      "        Checking against (/ab) ",
      "        Matched part of path but no path separator found",
      "      }  dp_findDistParams, bsf = NULL",
      "    }  dp_NewDocId",
      "    {  dp_NewCookie",
      "      *** No distribution parameters ***",
      "    }  dp_NewCookie",
      "  }  dp_ProcessDocs",
      "}  dp_ProcessTopParams, rows = 2",
      "{  dp_DeInit",
      "}  dp_DeInit",
  });
}

}  // namespace
