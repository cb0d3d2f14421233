// kvwload through the real program on both engines: what it loads reads back
// the same from SQLite and PostgreSQL, the tools' own queries run on the
// sample data with the same rows on both, and a bad data file fails with its
// line and leaves no database behind.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "pg_cluster.h"
#include "test_support.h"

namespace {

using kvwtest::ProgramResult;

const char kSqlite3[] = "/usr/bin/sqlite3";

// Puts the program's path ahead of args, so args[0] is the engine or an option such as --schema.
// The caller must check the exit status itself.
ProgramResult Kvwload(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kvwtest::ProgramPath("kvwload")};
  argv.insert(argv.end(), args.begin(), args.end());
  return kvwtest::RunProgram(argv);
}

// Runs SQL with the sqlite3 shell; LIKE is made case-sensitive as the tools'
// client layer does.
ProgramResult SqliteSql(const std::string& path, const std::string& sql) {
  return kvwtest::RunProgram({kSqlite3, "-batch", "-list", path},
                             "PRAGMA case_sensitive_like = ON;\n" + sql);
}

// Sorted because readdir gives names in no fixed order and the tests compare the whole list. A
// directory that cannot be opened gives an empty list, which no test expects, so it shows up as a
// failure.
std::vector<std::string> DirEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The lines of text sorted; with by_first_column, only lines of equal first
// column ('|'-separated) are sorted among themselves, so the order of the
// first column itself is kept.
std::string SortedLines(const std::string& text, bool by_first_column = false) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  auto first = [](const std::string& l) { return l.substr(0, l.find('|')); };
  if (by_first_column) {
    // Each pass takes one run of neighbouring lines with the same first column, sorts it and goes
    // on behind it. Separate runs are not joined: first columns a, b, a stay in that order, so a
    // wrong order of that column still shows in the comparison.
    for (auto begin = lines.begin(); begin != lines.end();) {
      auto end = std::find_if(begin, lines.end(),
                              [&](const std::string& l) { return first(l) != first(*begin); });
      std::sort(begin, end);
      begin = end;
    }
  } else {
    std::sort(lines.begin(), lines.end());
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Covers the escapes and edge values of the format: "\|" and "\\" for characters that are
// otherwise syntax, "\t" and "\s" for white space, an empty field and "\N" for NULL, plain
// trailing spaces in "ABC  ", a cookie of the full eight bytes, and the years 0001 and 9999.
// st_filestore and st_file_copy come in two sections each, with columns reordered or left out, so
// values must land by column name.
const char kRoundTripData[] =
    "[st_filestore]\n"
    "1|MAIN|vthost1.example.com\n"
    "2|pipe\\|name|h2\n"
    "# a second section of the same table, columns in another order\n"
    "[st_filestore: hostname|filestoreid|filestorename]\n"
    "h3|3|tab\\there\n"
    "[st_file_copy: cookie|filestoreid]\n"
    "ABC  |1\n"
    "ABCDEFGH|2\n"
    "[st_file_copy]\n"
    "1|\\N|Yes\n"
    "3|XYZ\\s|y\n"
    "[st_version]\n"
    "7|1|19951231235959|PDF|\n"
    "7|2||\\N|00010101000000\n"
    "7|3|99991231235959|A\\\\B|\n";

// The brackets make trailing spaces of a cookie visible. For a NULL cookie the whole concatenation
// is NULL and prints as nothing, while an empty one would print as [].
const char kRoundTripQuery[] =
    "SELECT filestoreid, filestorename, hostname FROM st_filestore ORDER BY filestoreid;\n"
    "SELECT '[' || cookie || ']', filestoreid, maincopy FROM st_file_copy "
    "ORDER BY filestoreid, coalesce(cookie, '~');\n"  // NULLs sort apart per engine
    "SELECT docid, version, authorisedate, formatname, archivedate FROM st_version "
    "ORDER BY version;\n";

// Values are printed unescaped, so the name pipe|name looks like two columns. The row "|1|Yes" is
// the NULL cookie, placed behind "ABC  " by the '~' that coalesce gives it. Dates loaded as
// fourteen digits read back as 1995-12-31 23:59:59.
const char kRoundTripRows[] =
    "1|MAIN|vthost1.example.com\n"
    "2|pipe|name|h2\n"
    "3|tab\there|h3\n"
    "[ABC  ]|1|\n"
    "|1|Yes\n"
    "[ABCDEFGH]|2|\n"
    "[XYZ ]|3|y\n"
    "7|1|1995-12-31 23:59:59|PDF|\n"
    "7|2|||0001-01-01 00:00:00\n"
    "7|3|9999-12-31 23:59:59|A\\B|\n";

TEST(Kvwload, RoundTripOnBothEngines) {
  kvwtest::ScopedTempDir tmp;
  std::string data = tmp.Join("data.load");
  ASSERT_TRUE(kvwtest::WriteFile(data, kRoundTripData));

  std::string db = tmp.Join("rt.db");
  ProgramResult r = Kvwload({"sqlite", db, data});
  ASSERT_EQ(r.status, 0) << r.err;
  ProgramResult q = SqliteSql(db, kRoundTripQuery);
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out, kRoundTripRows);
  // Only the finished database may stand beside the data; a leftover of the temporary file that
  // SqliteTarget builds would make this list longer.
  EXPECT_EQ(DirEntries(tmp.path()), (std::vector<std::string>{"data.load", "rt.db"}));

  // The SQLite half stands above this line, so it has been checked even if the macro skips the
  // rest of the test.
  KVW_PG_CLUSTER_OR_SKIP(pg);
  std::string uri = pg->CreateDatabase("roundtrip");
  ASSERT_FALSE(uri.empty());
  r = Kvwload({"postgresql", uri, data});
  ASSERT_EQ(r.status, 0) << r.err;
  q = pg->RunSql(kRoundTripQuery, uri);
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(q.out, kRoundTripRows);
}

// The queries of storecheck and copyspread, as they send them.
const struct {
  const char* what;
  const char* sql;
  // Where a flag below is set, these rows must be written already sorted, since Comparable sorts
  // the query's output but not this text.
  const char* rows;  // nullptr: only the same on both engines
  bool unordered = false;
  // Document 201 has the stores 2 and 3, which an engine may return in either order. Sorting
  // within equal paths settles that, while the order of the paths themselves is still tested.
  bool ties_unordered = false;  // ordered by the first column only
} kToolQueries[] = {
    {"store host", "SELECT hostname FROM st_filestore WHERE filestorename='EAST'", "vthost2\n"},
    {"store host (actions)", "SELECT hostname FROM st_filestore WHERE FilestoreName = 'WEST'",
     "vthost3\n"},
    {"relational list",
     "SELECT cookie FROM sv_file_copy WHERE         filestorename = 'EAST' ORDER BY cookie",
     "RPTQA\nTRVLB\n"},
    {"main copy",
     "SELECT MainCopy FROM sv_file_copy WHERE FileStoreName = 'MAIN' AND Cookie = 'TRVLB'", "Y\n"},
    {"cache copy",
     "SELECT MainCopy FROM sv_file_copy WHERE FileStoreName = 'EAST' AND Cookie = 'TRVLB'", "N\n"},
    {"copy sources",
     "SELECT fst.hostname, fst.filestorename FROM st_filestore fst, st_file_copy fc "
     "WHERE fst.filestoreid = fc.filestoreid AND fst.filestorename != 'MAIN' "
     "AND fc.cookie = 'RPTQA'",
     "vthost2|EAST\n", true},
    {"highest store id", "SELECT MAX(FilestoreId) FROM st_filestore", "3\n"},
    {"entries",
     "SELECT doc.docPath,doc.DocId,dist.AllVersions, dist.AllRenditions, \t       "
     "dist.OtherAttach , dfs.FileStoreId         FROM   "
     "sv_DistParams dist, ST_Docobj doc, st_distfilestore dfs         WHERE  "
     "Doc.DocId = dfs.DocId and doc.DocId = dist.DocId         ORDER  by doc.docPath",
     "/corp|200|Y|N|N|2\n/corp/reports|201|N|N|Y|2\n/corp/reports|201|N|N|Y|3\n"
     "/eng|202|N|N|N|3\n",
     false, true},  // ORDER BY docPath leaves the target stores of one entry in any order
    {"documents of /corp",
     "SELECT doc.docid, doc.docPath,       \t\t\t      ver.Version, ver.AuthoriseDate,"
     "                               fil.cookie, att.attachtype,"
     "                               ver.formatname, att.formatname,"
     "                               fc.filestoreid     FROM     "
     "st_file fil, st_file_copy fc, st_attachment att,              "
     "st_version ver, st_docobj doc     WHERE        fil.cookie = fc.cookie \t     "
     "and att.attachid = fil.attachid \t     and ver.version = att.version              "
     "and ver.docid = att.docid              and doc.docid = ver.docid              "
     "and doc.docPath like '/corp%'              and ver.archivedate is NULL     "
     "ORDER BY doc.docid,              ver.Version,              fil.cookie,              "
     "fc.filestoreid ",
     "100|/corp/policy/travel|2|2024-03-02 10:00:00|TRVLB|CONTENT|PDF|PDF|1\n"
     "100|/corp/policy/travel|2|2024-03-02 10:00:00|TRVLB|CONTENT|PDF|PDF|2\n"
     "100|/corp/policy/travel|2|2024-03-02 10:00:00|TRVLR|RENDITION|PDF|PDF|1\n"
     "100|/corp/policy/travel|2|2024-03-02 10:00:00|TRVLT|RENDITION|PDF|TIFF|1\n"
     "101|/corp/policy/expenses|1||EXPNA|CONTENT|DOC|DOC|1\n"
     "102|/corp/reports/q1|1|2024-04-10 16:00:00|RPTQA|CONTENT|PDF|PDF|1\n"
     "102|/corp/reports/q1|1|2024-04-10 16:00:00|RPTQA|CONTENT|PDF|PDF|2\n"
     "102|/corp/reports/q1|1|2024-04-10 16:00:00|RPTQN|NOTES|PDF|TXT|1\n"},
    {"underscore is a wildcard",
     "SELECT docid FROM st_docobj WHERE docPath like '/eng/specs/widget_v%' ORDER BY docid",
     "104\n"},
};

// Runs each entry of kToolQueries on the loaded sample. SQLite's results are held against the
// written rows and kept in lite; PostgreSQL's are then held against lite, so an entry with null
// rows is still compared between the engines.
TEST(Kvwload, ToolQueriesRunAlikeOnTheSample) {
  // A query's rows in the form both engines must agree on: sorted where the
  // query leaves their order open.
  auto Comparable = [](const auto& q, const std::string& rows) {
    // An ordered query passes through untouched, so that its ORDER BY is itself under test.
    if (!q.unordered && !q.ties_unordered) return rows;
    return SortedLines(rows, q.ties_unordered);
  };
  kvwtest::ScopedTempDir tmp;
  std::string sample = std::string(KVW_SOURCE_DIR) + "/schema/sample.load";
  std::string db = tmp.Join("sample.db");
  ProgramResult r = Kvwload({"sqlite", db, sample});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lite;
  for (const auto& q : kToolQueries) {
    ProgramResult out = SqliteSql(db, std::string(q.sql) + ";\n");
    ASSERT_EQ(out.status, 0) << q.what << ": " << out.err;
    // One result for each query in table order, since the PostgreSQL loop looks it up by the same
    // index. A failed ASSERT leaves the test, so lite is complete when that loop runs.
    lite.push_back(Comparable(q, out.out));
    if (q.rows) {
      EXPECT_EQ(lite.back(), q.rows) << "SQLite, " << q.what;
    }
  }
  // The declared types that the client's describe reads, through the views too.
  ProgramResult types = SqliteSql(
      db, "SELECT name || ' ' || type FROM pragma_table_info('sv_file_copy');\n"
          "SELECT name || ' ' || type FROM pragma_table_info('sv_distparams');\n");
  // Four columns of each view in turn. A view column shows a declared type only when it passes a
  // table column straight through; SQLite reports none for a computed expression.
  EXPECT_EQ(types.out,
            "filestorename VARCHAR2(32)\ncookie VARCHAR2(8)\nmaincopy VARCHAR2(3)\n"
            "filestoreid NUMBER(10)\ndocid NUMBER(10)\nallversions VARCHAR2(3)\n"
            "allrenditions VARCHAR2(3)\notherattach VARCHAR2(3)\n");

  KVW_PG_CLUSTER_OR_SKIP(pg);
  std::string uri = pg->CreateDatabase("sample");
  ASSERT_FALSE(uri.empty());
  r = Kvwload({"postgresql", uri, sample});
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t i = 0; i < std::size(kToolQueries); ++i) {
    const auto& q = kToolQueries[i];
    ProgramResult out = pg->RunSql(std::string(q.sql) + ";\n", uri);
    ASSERT_EQ(out.status, 0) << q.what << ": " << out.err;
    EXPECT_EQ(Comparable(q, out.out), lite[i]) << "PostgreSQL, " << q.what;
  }
  types = pg->RunSql(
      "SELECT attname || ' ' || format_type(atttypid, atttypmod) FROM pg_attribute "
      "WHERE attrelid = 'sv_file_copy'::regclass AND attnum > 0 ORDER BY attnum;\n"
      "SELECT attname || ' ' || format_type(atttypid, atttypmod) FROM pg_attribute "
      "WHERE attrelid = 'st_version'::regclass AND attnum > 0 ORDER BY attnum;\n",
      uri);
  // The counterparts of the declared types: VARCHAR2(32) shows as character varying(32) and
  // NUMBER(10) as numeric(10,0). timestamp(0) keeps whole seconds, which is as fine as the
  // fourteen-digit dates of the data go.
  EXPECT_EQ(types.out,
            "filestorename character varying(32)\ncookie character varying(8)\n"
            "maincopy character varying(3)\nfilestoreid numeric(10,0)\n"
            "docid numeric(10,0)\nversion numeric(10,0)\n"
            "authorisedate timestamp(0) without time zone\nformatname character varying(16)\n"
            "archivedate timestamp(0) without time zone\n");
}

const struct {
  const char* data;
  const char* message;  // what stderr holds after "kvwload: "
} kBadFiles[] = {
    {"[st_filestore]\n1|A|h\n2|B\n", "bad.load:3: expected 3 fields for st_filestore, found 2"},
    {"[st_file_copy]\n1|TOOLONGXX|Y\n", "bad.load:2: column cookie: longer than VARCHAR2(8)"},
    {"[st_filestore]\n1|A|h\n2|B|host.of.sixty.four.characters.abcdefghijklmnopqrstuvwxyz01234567\n",
     "bad.load:3: column hostname: longer than VARCHAR2(63) (64 bytes)"},
    {"[st_version]\n1|1|2024|PDF|\n", "bad.load:2: column authorisedate: a date is fourteen"},
    {"[st_filestore]\n1|A|h\n\n1|B|h\n", "bad.load:4: "},  // the engine's duplicate key
    {"1|A|h\n", "bad.load:1: a row before the first [table] line"},
};

TEST(Kvwload, BadDataFailsWithItsLineAndLeavesNothing) {
  kvwtest::ScopedTempDir tmp;
  std::string good = tmp.Join("good.load");
  std::string bad = tmp.Join("bad.load");
  ASSERT_TRUE(kvwtest::WriteFile(good, "[st_filestore]\n9|GOOD|h\n"));
  for (const auto& c : kBadFiles) {
    ASSERT_TRUE(kvwtest::WriteFile(bad, c.data));
    // The good file first: its rows must go too.
    ProgramResult r = Kvwload({"sqlite", tmp.Join("x.db"), good, bad});
    EXPECT_EQ(r.status, 1) << c.data;
    // rfind with position 0 can match only at the very start, so this tests for a prefix and
    // leaves the text after it open.
    EXPECT_EQ(r.err.rfind(std::string("kvwload: ") + tmp.path() + "/" + c.message, 0), 0u)
        << "SQLite: " << r.err;
    EXPECT_EQ(DirEntries(tmp.path()), (std::vector<std::string>{"bad.load", "good.load"}));
  }
  ProgramResult r = Kvwload({"sqlite", tmp.Join("x.db"), tmp.Join("missing.load")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos);
  EXPECT_EQ(DirEntries(tmp.path()), (std::vector<std::string>{"bad.load", "good.load"}));

  KVW_PG_CLUSTER_OR_SKIP(pg);
  // One database serves all the cases, so a table left by one case would make the next fail with
  // the wrong message.
  std::string uri = pg->CreateDatabase("bad");
  ASSERT_FALSE(uri.empty());
  for (const auto& c : kBadFiles) {
    ASSERT_TRUE(kvwtest::WriteFile(bad, c.data));
    r = Kvwload({"postgresql", uri, good, bad});
    EXPECT_EQ(r.status, 1) << c.data;
    EXPECT_EQ(r.err.rfind(std::string("kvwload: ") + tmp.path() + "/" + c.message, 0), 0u)
        << "PostgreSQL: " << r.err;
    // The backslash makes the underscore literal, so only names beginning with st_ count.
    // PostgreSQL creates tables within the transaction, and the rollback takes them away with the
    // rows.
    ProgramResult left = pg->RunSql("SELECT count(*) FROM pg_class WHERE relname LIKE 'st\\_%';", uri);
    EXPECT_EQ(left.out, "0\n") << "tables left after: " << c.data;
  }
}

// A target that exists must be refused and keep its contents. For SQLite that is a file of any
// kind, here one that is no database at all; for PostgreSQL it is a database that already holds
// the tables.
TEST(Kvwload, NeverOverwritesAnExistingDatabase) {
  kvwtest::ScopedTempDir tmp;
  std::string data = tmp.Join("d.load");
  ASSERT_TRUE(kvwtest::WriteFile(data, "[st_filestore]\n1|A|h\n"));
  std::string db = tmp.Join("exists.db");
  ASSERT_TRUE(kvwtest::WriteFile(db, "precious"));
  ProgramResult r = Kvwload({"sqlite", db, data});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  EXPECT_EQ(kvwtest::ReadFile(db), "precious");
  EXPECT_EQ(DirEntries(tmp.path()), (std::vector<std::string>{"d.load", "exists.db"}));

  KVW_PG_CLUSTER_OR_SKIP(pg);
  std::string uri = pg->CreateDatabase("twice");
  ASSERT_EQ(Kvwload({"postgresql", uri, data}).status, 0);
  r = Kvwload({"postgresql", uri, data});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
  // One row, not two: the second load was refused before it could add its row, and the first one's
  // commit stands.
  EXPECT_EQ(pg->RunSql("SELECT filestorename FROM st_filestore;", uri).out, "A\n");
}

TEST(Kvwload, RefusedLoginShowsNoPassword) {
  KVW_PG_CLUSTER_OR_SKIP(pg);
  std::string db = kvwtest::PgCluster::DatabaseName("login");
  ASSERT_FALSE(pg->CreateDatabase("login").empty());
  std::string uri = "postgresql://" + pg->user() + ":Wr0ngSecret@127.0.0.1:" +
                    std::to_string(pg->port()) + "/" + db;
  // PGPASSFILE names an empty file, so that libpq takes nothing from a password file of whoever
  // runs the tests.
  ProgramResult r = kvwtest::RunProgram({kvwtest::ProgramPath("kvwload"), "postgresql", uri}, "",
                                        {{"PGPASSFILE", "/dev/null"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot connect to PostgreSQL"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Wr0ngSecret"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(Kvwload, PrintedSchemaCreatesTheDatabase) {
  kvwtest::ScopedTempDir tmp;
  ProgramResult ddl = Kvwload({"--schema", "sqlite"});
  ASSERT_EQ(ddl.status, 0);
  // The condition on sql leaves out the indexes that SQLite makes by itself for key constraints,
  // so the five counted are those the schema creates by statement.
  ProgramResult r = kvwtest::RunProgram({kSqlite3, "-batch", tmp.Join("s.db")},
                                        ddl.out + "SELECT type, count(*) FROM sqlite_master WHERE sql IS NOT NULL "
                                                  "GROUP BY type ORDER BY type;\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "index|5\ntable|8\nview|2\n");

  // Wrong usage ends with 2, where a failed load ends with 1. The cases are no arguments, a
  // missing target, an unknown engine in either form of the command, and an empty target.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"sqlite"}, {"oracle", "x"}, {"--schema", "mysql"}, {"sqlite", ""}})
    EXPECT_EQ(Kvwload(args).status, 2);

  KVW_PG_CLUSTER_OR_SKIP(pg);
  std::string uri = pg->CreateDatabase("printed");
  ddl = Kvwload({"--schema", "postgresql"});
  ASSERT_EQ(ddl.status, 0);
  // The pattern is s, any one character, then a literal underscore, so it takes both st_ and sv_
  // names: eight tables and two views make 10. The relkind test keeps indexes out.
  r = pg->RunSql(ddl.out + "SELECT count(*) FROM pg_class WHERE relname LIKE 's_\\_%' AND "
                           "relkind IN ('r', 'v');\n",
                 uri);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "10\n");
}

}  // namespace
