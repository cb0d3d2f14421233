// The SQL layer on both engines: every test runs once on an SQLite file and
// once on a database of the test program's throwaway PostgreSQL cluster.
#include "sql_ora.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "log.h"
#include "oraclient.h"
#include "test_support.h"
#include "pg_cluster.h"

namespace {

// The test tables, with the declared types of the schema; PostgreSQL spells
// them with its own type names.
const char kSetup[] =
    "CREATE TABLE t (id NUMBER(10), name VARCHAR2(10), note VARCHAR2(2000), "
    "flag CHAR(3), big CHAR(255), n5 NUMBER(5), nneg NUMBER(10,-2), nfree NUMBER, "
    "fl FLOAT, n38 NUMBER(38), d DATE);\n"
    "INSERT INTO t VALUES (1, 'abcdefghij', NULL, 'Y', NULL, -12345, 1200, 2.5, 0.5, 7, "
    "'1995-12-31 23:59:59');\n"
    "INSERT INTO t VALUES (2, 'ABC', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
    "'2000-01-01 00:00:00');\n"
    "INSERT INTO t VALUES (3, 'abc', NULL, 'N', NULL, 0, NULL, 100, NULL, NULL, "
    "'0001-01-01 00:00:00');\n"
    "CREATE TABLE w (a NUMBER(10), b NUMBER(10), c NUMBER(10), d NUMBER(10), e NUMBER(10), "
    "f NUMBER(10), g NUMBER(10), h NUMBER(10), i NUMBER(10), j NUMBER(10), k NUMBER(10), "
    "l NUMBER(10), m NUMBER(10), n NUMBER(10));\n"
    "INSERT INTO w VALUES (1,2,3,4,5,6,7,8,9,10,11,12,13,14);\n";

// The search resumes behind the text just inserted, so a replacement that contains the searched
// text is not replaced again. The searched text must not be empty: it would be found at every
// position and the loop would not end.
void ReplaceAll(std::string* s, const std::string& from, const std::string& to) {
  for (size_t at = s->find(from); at != std::string::npos; at = s->find(from, at + to.size()))
    s->replace(at, from.size(), to);
}

// Plain, case-sensitive text replacement, so words inside quoted values would change too. "n5
// NUMBER(5)" becomes "n5 numeric(5)" and "nfree NUMBER" becomes "nfree numeric". The blank in
// front of DATE keeps the word UPDATE intact, which the side channel's statements need.
std::string ForPostgres(std::string sql) {
  ReplaceAll(&sql, "VARCHAR2(", "varchar(");
  ReplaceAll(&sql, "NUMBER(", "numeric(");
  ReplaceAll(&sql, "NUMBER", "numeric");
  ReplaceAll(&sql, "FLOAT", "double precision");
  ReplaceAll(&sql, " DATE", " timestamp(0)");
  return sql;
}

// One database of one engine: its connect string and a side channel that
// runs SQL text outside the layer (another session).
class Database {
 public:
  // Virtual because the fixture deletes the engine's object through a pointer to this base.
  virtual ~Database() = default;
  virtual std::string Connect() const = 0;
  // Gives true when the engine accepted the text; the reason for a failure is not passed on.
  virtual bool Run(const std::string& sql) const = 0;
  // Lets a test that is shared by both engines choose its expected values where the engines
  // differ.
  virtual bool IsPostgres() const = 0;
};

// Each Run opens its own connection to the file and closes it again, so the layer's session sees
// nothing but what was committed to the file.
class SqliteDatabase : public Database {
 public:
  explicit SqliteDatabase(const std::string& path) : path_(path) {}
  // The account in front of "@" is no part of the file name: after a refused connect the layer is
  // expected to report the bare path as its database.
  std::string Connect() const override { return "scott/tiger@" + path_; }
  bool Run(const std::string& sql) const override {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path_.c_str(), &db) == SQLITE_OK;
    // The layer's session may hold a lock on the same file; the statement then waits up to two
    // seconds before it fails as busy.
    sqlite3_busy_timeout(db, 2000);
    // The text may hold several statements. They run in order up to the first error, and those
    // before it stay in effect unless the text opens a transaction itself.
    ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closed on the failure path as well, because sqlite3_open normally hands out a handle even
    // when it fails.
    sqlite3_close(db);
    return ok;
  }
  bool IsPostgres() const override { return false; }

 private:
  std::string path_;
};

class PgDatabase : public Database {
 public:
  PgDatabase(kvwtest::PgCluster* c, const std::string& uri) : cluster_(c), uri_(uri) {}
  std::string Connect() const override { return uri_; }
  bool Run(const std::string& sql) const override {
    // The translation happens here, so tests write one SQL text with the schema's type names for
    // both engines.
    return cluster_->RunSql(ForPostgres(sql), uri_).status == 0;
  }
  bool IsPostgres() const override { return true; }

 private:
  // Borrowed, not owned: the cluster serves several tests and must outlive this object.
  kvwtest::PgCluster* cluster_;
  std::string uri_;
};

// Gives each test a fresh database filled with kSetup; the parameter names the engine. SetUp does
// not connect, so a test can change data through db_->Run first and then call Init, or try a
// connect of its own that must fail. Query drives the layer through one whole statement, Lines
// reads what the layer traced meanwhile.
class SqlLayer : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    trace_ = tmp_.Join("trace");
    ASSERT_EQ(KVWLogFileName(trace_.c_str()), 0);
    if (GetParam() == "sqlite") {
      std::string path = tmp_.Join("kvw.db");
      db_ = std::make_unique<SqliteDatabase>(path);
      // WAL lets another session commit while the layer holds a read transaction, which the
      // snapshot test depends on. The mode is stored in the file, so setting it once here also
      // holds for later connections.
      ASSERT_TRUE(db_->Run("PRAGMA journal_mode=WAL;")) << "cannot create " << path;
    } else {
      KVW_PG_CLUSTER_OR_SKIP(cluster);
      const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
      // The name of a parameterized test contains a slash: "StatementBufferLimit/postgres" gives
      // the database sqlora_StatementBufferLimit_postgres. The test name in it keeps the databases
      // of different tests apart within the one cluster.
      std::string base = info->name();
      for (char& ch : base)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      std::string uri = cluster->CreateDatabase("sqlora_" + base);
      ASSERT_FALSE(uri.empty());
      db_ = std::make_unique<PgDatabase>(cluster, uri);
    }
    ASSERT_TRUE(db_->Run(kSetup));
  }
  // Disconnects before the members go, so the session is closed by the time the temporary
  // directory is removed. A test that calls sql_DeInit itself must clear connected_, or the
  // session would be ended twice.
  void TearDown() override {
    if (connected_) sql_DeInit();
  }

  // A failed assertion leaves this helper but not the calling test, which runs on without a
  // session; connected_ then stays false and TearDown does nothing.
  void Init() {
    ASSERT_EQ(sql_Init(db_->Connect().c_str()), 0) << sql_ErrMessage();
    connected_ = true;
    Lines();  // start with an empty trace
  }

  // The messages traced since the last call, with their indentation.
  std::vector<std::string> Lines() {
    std::vector<std::string> out;
    std::istringstream in(kvwtest::ReadFile(trace_));
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      // The whole file is read again at each call and the lines handed out earlier are skipped:
      // with seen_ at 2 and five lines in the file, the last three are returned. The trace must
      // therefore grow and never be truncated during a test.
      if (n++ < seen_) continue;
      // Drops the prefix up to the first bar, which would differ from run to run; a line without a
      // bar is kept whole.
      size_t bar = line.find(" | ");
      out.push_back(bar == std::string::npos ? line : line.substr(bar + 3));
    }
    seen_ = n;
    return out;
  }

  // All values of one query, rows joined by ";" and columns by ","; with
  // NULL, those of the query that sql_ExecSql ran last.
  std::string Query(const char* sql) {
    // The text goes in as an argument of "%s", so a percent sign in a LIKE pattern is not taken
    // for a format.
    int rc = sql ? sql_ExecSql(nullptr, nullptr, "%s", sql) : 0;
    // A failure is returned as text such as "exec -15", so it cannot pass for a result and the
    // comparison in the test shows the status.
    if (rc != 0) return "exec " + std::to_string(rc);
    if ((rc = sql_Open()) != 0) return "open " + std::to_string(rc);
    int cols = sql_Sqlda()->F;
    std::string out;
    while ((rc = sql_Fetch()) == 0) {
      if (!out.empty()) out += ";";
      // NULL shows as an empty text, so a single row with one NULL column gives the same empty
      // string as a query without rows. Tests that must tell them apart use sql_ColumnIndicator.
      for (int i = 0; i < cols; ++i) out += (i ? "," : "") + std::string(sql_ColumnValue(i));
    }
    // Running out of rows is the one good end of the loop. The cursor is not closed here; the next
    // sql_ExecSql has to cope with that.
    if (rc != SQL_NO_MORE_ROWS) return "fetch " + std::to_string(rc);
    return out;
  }

  kvwtest::ScopedTempDir tmp_;
  std::string trace_;
  std::unique_ptr<Database> db_;
  bool connected_ = false;
  // Number of trace lines already handed out by Lines.
  int seen_ = 0;
};

TEST_P(SqlLayer, QueryTracesAndReturnsRowsAsText) {
  Init();
  int rows = -1, cols = -1;
  ASSERT_EQ(sql_ExecSql(&rows, &cols, "SELECT id, name FROM t WHERE id < %d ORDER BY id", 3), 0);
  // No row has been fetched yet, so the row count is 0 although two rows will follow; the column
  // count is known at once.
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(cols, 2);
  ASSERT_EQ(sql_Open(), 0);
  ASSERT_EQ(sql_Fetch(), 0);
  EXPECT_STREQ(sql_ColumnValue(0), "1");
  EXPECT_STREQ(sql_ColumnValue(1), "abcdefghij");
  ASSERT_EQ(sql_Fetch(), 0);
  EXPECT_STREQ(sql_ColumnValue(1), "ABC");
  EXPECT_EQ(sql_Fetch(), SQL_NO_MORE_ROWS);
  // The end of the rows has two numbers: the engine-style code 1403 here and in the inner trace
  // line, and the layer's own status, traced as -19.
  EXPECT_EQ(sql_Sqlcode(), 1403);
  EXPECT_EQ(sql_Close(), 0);
  std::vector<std::string> want = {
      "{ sql_vExecSql \"SELECT id, name FROM t WHERE id < 3 ORDER BY id\"",
      "} sql_vExecSql returning 0",
      "{ sql_Open",
      "} sql_Open returning 0",
      "{ sql_Fetch",
      "  sql_Fetch sqlcode = 0",
      "} sql_Fetch returning 0",
      "{ sql_Fetch",
      "  sql_Fetch sqlcode = 0",
      "} sql_Fetch returning 0",
      "{ sql_Fetch",
      "  sql_Fetch sqlcode = 1403",
      "} sql_Fetch returning -19",
      "{ sql_Close",
      "} sql_Close returning 0",
  };
  EXPECT_EQ(Lines(), want);

  // Counts are optional; a result without rows ends at the first fetch.
  ASSERT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT id FROM t WHERE id > 99"), 0);
  ASSERT_EQ(sql_Open(), 0);
  EXPECT_EQ(sql_Fetch(), SQL_NO_MORE_ROWS);
}

TEST_P(SqlLayer, FailedStatementsGiveTheirStatusAndTheEngineCode) {
  Init();
  // Preparing: a table that does not exist.
  EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT x FROM missing"), SQL_ERR_PREPARE);
  // The engines use different codes, so the test asks for a negative one and builds the expected
  // trace line from it.
  int code = sql_Sqlcode();
  EXPECT_LT(code, 0);
  EXPECT_GT(std::strlen(sql_ErrMessage()), 0u);
  EXPECT_LE(std::strlen(sql_ErrMessage()), 70u);
  std::vector<std::string> want = {
      "{ sql_vExecSql \"SELECT x FROM missing\"",
      "  sql_ExecSql error " + std::to_string(code) + " on prepare",
      "} sql_vExecSql returning -15",
  };
  EXPECT_EQ(Lines(), want);
  // Opening: a statement that is no query is refused and changes nothing.
  EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "DELETE FROM t"), SQL_ERR_EXECUTE);
  code = sql_Sqlcode();
  EXPECT_LT(code, 0);
  want = {"{ sql_vExecSql \"DELETE FROM t\"",
          "  sql_ExecSql error " + std::to_string(code) + " on open",
          "} sql_vExecSql returning -16"};
  EXPECT_EQ(Lines(), want);
  // The failures left the session usable.
  EXPECT_EQ(Query("SELECT count(*) FROM t"), "3");
  // Two statements in one text never run.
  EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT 1 FROM t; DELETE FROM t"), SQL_ERR_PREPARE);
  EXPECT_EQ(Query("SELECT count(*) FROM t"), "3");
}

TEST_P(SqlLayer, ColumnBuffersFollowTheDescribedTypes) {
  Init();
  // MAX(id) makes this an aggregate query, so the other columns must be listed in GROUP BY; with
  // id = 1 there is exactly one group.
  ASSERT_EQ(sql_ExecSql(nullptr, nullptr,
                        "SELECT name, note, flag, big, id, nneg, nfree, fl, n38, n5, d, "
                        "MAX(id) FROM t WHERE id = 1 GROUP BY name, note, flag, big, id, nneg, "
                        "nfree, fl, n38, n5, d"),
            0);
  ASSERT_EQ(sql_Open(), 0);
  // The pointer is used across the fetch and the second sql_Open below, so both must leave the
  // descriptor in place.
  const SQLDA* d = sql_Sqlda();
  // name VARCHAR2(10), note VARCHAR2(2000), flag CHAR(3), big CHAR(255),
  // NUMBER(10), NUMBER(10,-2), NUMBER, FLOAT, NUMBER(38), NUMBER(5), DATE.
  static const struct {
    // Bytes including the terminator. VARCHAR2(10) needs 10 + 1 = 11, and character columns stop
    // at 256, as for VARCHAR2(2000). NUMBER(10) needs 10 digits, sign and terminator = 12;
    // NUMBER(10,-2) has two more digits, so 14. The date's 7 is the size of its binary form, not
    // of the 14 digits it is shown with.
    int32_t length;
    uint16_t type;
  } want[] = {{11, SQLT_STRING}, {256, SQLT_STRING}, {4, SQLT_STRING}, {256, SQLT_STRING},
              {12, SQLT_STRING}, {14, SQLT_STRING},  {42, SQLT_STRING}, {42, SQLT_STRING},
              {40, SQLT_STRING}, {7, SQLT_STRING},   {7, SQLT_DATE}};
  // One more than the table above holds: the twelfth column, MAX(id), is described differently by
  // the engines and is checked by itself.
  ASSERT_EQ(d->N, 12);
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(d->L[i], want[i].length) << "column " << i;
    EXPECT_EQ(d->T[i], want[i].type) << "column " << i;
  }
  // MAX(...): a NUMBER of no precision on SQLite, the type of its argument
  // on PostgreSQL (numeric(10) there has no precision either).
  EXPECT_EQ(d->T[11], SQLT_STRING);
  EXPECT_GE(d->L[11], 12);
  ASSERT_EQ(sql_Fetch(), 0);
  // Both engines must give the same text: CHAR(3) is padded with blanks to "Y  ", 0.5 loses its
  // leading zero, a date becomes 14 digits, and NULL is empty even for CHAR(255), with no padding.
  static const char* values[] = {"abcdefghij", "", "Y  ", "", "1", "1200", "2.5", ".5", "7",
                                 "-12345", "19951231235959", "1"};
  for (size_t i = 0; i < std::size(values); ++i)
    EXPECT_STREQ(sql_ColumnValue(int(i)), values[i]) << "column " << i;
  // sql_Open again for the same result changes nothing.
  ASSERT_EQ(sql_Open(), 0);
  EXPECT_EQ(d->L[0], 11);
  EXPECT_EQ(d->T[10], SQLT_DATE);
}

TEST_P(SqlLayer, NullsDatesAndLongValues) {
  std::string long_text(300, 'x');
  // Marks the 255th character, the last one that fits the 256-byte buffer. Cutting one character
  // too early would lose the 'y', and one too late would add an 'x' behind it.
  long_text[254] = 'y';
  ASSERT_TRUE(db_->Run("UPDATE t SET note = '" + long_text + "' WHERE id = 1;"));
  ASSERT_TRUE(db_->Run("INSERT INTO t (id, d) VALUES (4, '9999-12-31 23:59:59');"));
  Init();
  EXPECT_EQ(Query("SELECT d, note, flag, n5, fl FROM t ORDER BY id"),
            "19951231235959," + long_text.substr(0, 255) + ",Y  ,-12345,.5;"
            "20000101000000,,,,;"
            "00010101000000,,N  ,0,;"
            "99991231235959,,,,");
  // A NULL leaves no trace of the value a buffer held before.
  EXPECT_EQ(Query("SELECT name FROM t WHERE id = 1"), "abcdefghij");
  // The same first column held "abcdefghij" a moment ago, so leftovers in the buffer would show
  // here.
  EXPECT_EQ(Query("SELECT note FROM t WHERE id = 2"), "");
}

TEST_P(SqlLayer, IndicatorTellsNullWholeAndCutValues) {
  std::string long_text(300, 'x');
  ASSERT_TRUE(db_->Run("UPDATE t SET note = '" + long_text + "' WHERE id = 1;"));
  // SQLite keeps a value longer than its declared width; the layer's buffer
  // for name VARCHAR2(10) holds 10 characters of it.
  if (!db_->IsPostgres()) {
    ASSERT_TRUE(db_->Run("UPDATE t SET name = 'abcdefghijkl' WHERE id = 3;"));
  }
  Init();
  ASSERT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT id, name, note, d FROM t ORDER BY id"), 0);
  ASSERT_EQ(sql_Open(), 0);
  // Row by row: id, name, note, d; 0 whole, -1 NULL, else the full length.
  static const int want[][4] = {{0, 0, 300, 0}, {0, 0, -1, 0}, {0, 12, -1, 0}};
  for (size_t row = 0; row < std::size(want); ++row) {
    ASSERT_EQ(sql_Fetch(), 0) << "row " << row;
    for (int col = 0; col < 4; ++col) {
      int expected = want[row][col];
      if (db_->IsPostgres() && row == 2 && col == 1) expected = 0;  // 'abc' kept
      EXPECT_EQ(sql_ColumnIndicator(col), expected) << "row " << row << ", column " << col;
    }
  }
  // The buffers still hold the third row, the last one fetched in the loop.
  EXPECT_STREQ(sql_ColumnValue(1), db_->IsPostgres() ? "abc" : "abcdefghij");
  EXPECT_STREQ(sql_ColumnValue(2), "");
  EXPECT_EQ(sql_ColumnIndicator(4), 0) << "outside the result";
  EXPECT_EQ(sql_ColumnIndicator(-1), 0) << "outside the result";
  ASSERT_EQ(sql_Fetch(), SQL_NO_MORE_ROWS);
  sql_Close();
}

TEST_P(SqlLayer, DescriptorGrowsPastTenColumnsAndKeepsItsSize) {
  Init();
  int cols = 0;
  ASSERT_EQ(sql_ExecSql(nullptr, &cols, "SELECT * FROM w"), 0);
  EXPECT_EQ(cols, 14);
  EXPECT_EQ(sql_SqldaSize(), 14);
  std::vector<std::string> want = {"{ sql_vExecSql \"SELECT * FROM w\"",
                                   "} sql_vExecSql returning 0"};
  // Enlarging the descriptor must leave no line of its own in the trace.
  EXPECT_EQ(Lines(), want);
  ASSERT_EQ(sql_Open(), 0);
  ASSERT_EQ(sql_Fetch(), 0);
  EXPECT_STREQ(sql_ColumnValue(13), "14");
  const SQLDA* before = sql_Sqlda();
  ASSERT_EQ(sql_ExecSql(nullptr, &cols, "SELECT a, b, n FROM w"), 0);
  EXPECT_EQ(cols, 3);
  EXPECT_EQ(sql_SqldaSize(), 14);
  // A narrower query reuses the descriptor: same address and still room for 14 columns, while N
  // drops to the 3 columns in use.
  EXPECT_EQ(sql_Sqlda(), before);
  ASSERT_EQ(sql_Open(), 0);
  EXPECT_EQ(sql_Sqlda()->N, 3);
  ASSERT_EQ(sql_Fetch(), 0);
  EXPECT_STREQ(sql_ColumnValue(2), "14");
}

TEST_P(SqlLayer, CursorReopenedWhileRowsRemain) {
  Init();
  ASSERT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT id FROM t ORDER BY id"), 0);
  ASSERT_EQ(sql_Open(), 0);
  ASSERT_EQ(sql_Fetch(), 0);
  EXPECT_STREQ(sql_ColumnValue(0), "1");
  // The next query replaces the unread rows.
  EXPECT_EQ(Query("SELECT name FROM t WHERE id = 3"), "abc");
  // Ids 2 and 3 of the first query were never read; they must not come back once the second query
  // is exhausted, and fetching past the end repeats the same status.
  EXPECT_EQ(sql_Fetch(), SQL_NO_MORE_ROWS);
}

TEST_P(SqlLayer, LikeIsCaseSensitiveAndPercentComesThroughArguments) {
  Init();
  ASSERT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT id FROM t WHERE name like '%s' ORDER BY id",
                        "abc%"),
            0);
  std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "{ sql_vExecSql \"SELECT id FROM t WHERE name like 'abc%' ORDER BY id\"");
  // Row 2 holds 'ABC' and must stay out. SQLite's LIKE ignores the case of ASCII letters by
  // default, so the layer has to provide for this itself.
  EXPECT_EQ(Query("SELECT id FROM t WHERE name like 'abc%' ORDER BY id"), "1;3");
  EXPECT_EQ(Query("SELECT id FROM t WHERE name like 'A_C' ORDER BY id"), "2");
  // A quoted value reaches the database as written: a doubled quote is one
  // quote, a backslash is an ordinary character.
  EXPECT_EQ(Query("SELECT 'it''s a\\b' FROM t WHERE id = 1"), "it's a\\b");
  // A backslash in a pattern is an ordinary character too, not an escape.
  EXPECT_EQ(Query("SELECT id FROM t WHERE id = 1 AND 'a\\b' like 'a\\%'"), "1");
  // The pattern wants a backslash as its second character and 'ab' has none. If the backslash were
  // an escape, as it is by default in PostgreSQL, the pattern would mean 'ab' and match.
  EXPECT_EQ(Query("SELECT id FROM t WHERE id = 1 AND 'ab' like 'a\\b'"), "");
  // The negated form needs the same treatment: 'a%' contains no backslash, so it does not match
  // and the row is returned. With an escape it would match and the row would vanish.
  EXPECT_EQ(Query("SELECT id FROM t WHERE id = 1 AND 'a%' NOT like 'a\\%'"), "1");
}

TEST_P(SqlLayer, ReadOnlyTransactionSeesASnapshotAndRefusesWrites) {
  Init();
  // A query outside any transaction, its cursor left open, comes first.
  ASSERT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT id FROM t"), 0);
  Lines();
  ASSERT_EQ(sql_BeginTransaction(0), 0);
  std::vector<std::string> want = {"{ sql_BeginTransaction", "  set transaction status 0",
                                   "} sql_BeginTransaction returning 0"};
  EXPECT_EQ(Lines(), want);
  // This count has to come before the insert below: a snapshot may be taken by the first query of
  // a transaction and not by its start.
  EXPECT_EQ(Query("SELECT count(*) FROM t"), "3");
  ASSERT_TRUE(db_->Run("INSERT INTO t (id, name) VALUES (4, 'new');"));
  EXPECT_EQ(Query("SELECT count(*) FROM t"), "3");
  // Writing inside is refused.
  int rows = -1;
  EXPECT_EQ(sql_ExecImmediateSql(&rows, nullptr, "DELETE FROM t"), SQL_ERR_EXECUTE);
  EXPECT_LT(sql_Sqlcode(), 0);
  // PostgreSQL normally refuses further queries in a transaction after an error. Here the session
  // must go on, and with the old snapshot: 3 rows, not 4.
  EXPECT_EQ(Query("SELECT count(*) FROM t"), "3");
  Lines();
  ASSERT_EQ(sql_Rollback(), 0);
  want = {"{ sql_Rollback", "} sql_Rollback returning 0 - sqlcode = 0"};
  EXPECT_EQ(Lines(), want);
  // With the transaction over, the row inserted by the other session becomes visible.
  EXPECT_EQ(Query("SELECT count(*) FROM t"), "4");
  // Mode 1 runs no statement.
  Lines();
  EXPECT_EQ(sql_BeginTransaction(1), 0);
  want = {"{ sql_BeginTransaction", "} sql_BeginTransaction returning 0"};
  EXPECT_EQ(Lines(), want);
  // A second read-only transaction after an open cursor of the first.
  ASSERT_EQ(sql_BeginTransaction(0), 0);
  EXPECT_EQ(Query("SELECT count(*) FROM t"), "4");
  EXPECT_EQ(sql_Rollback(), 0);
}

TEST_P(SqlLayer, ImmediateStatementsCommitAndRollBack) {
  Init();
  int rows = -1, cols = -1;
  ASSERT_EQ(sql_ExecImmediateSql(&rows, &cols, "UPDATE t SET n5 = %d WHERE id < 3", 9), 0);
  // Ids 1 and 2 are changed; a statement that is no query has 0 columns.
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(cols, 0);
  std::vector<std::string> want = {
      "{ sql_vExecImmediateSql \"UPDATE t SET n5 = 9 WHERE id < 3\"",
      "} sql_vExecImmediateSql returning 0"};
  EXPECT_EQ(Lines(), want);
  // The rollback can undo the update only because the layer does not commit each statement by
  // itself.
  ASSERT_EQ(sql_Rollback(), 0);
  EXPECT_EQ(Query("SELECT count(*) FROM t WHERE n5 = 9"), "0");
  ASSERT_EQ(sql_ExecImmediateSql(nullptr, nullptr, "UPDATE t SET n5 = 9 WHERE id = 3"), 0);
  // A read-only transaction cannot start while changes are pending.
  EXPECT_EQ(sql_BeginTransaction(0), SQL_ERR_TRANSACTION);
  EXPECT_LT(sql_Sqlcode(), 0);
  Lines();
  // The refused start of the transaction must not have dropped the pending update of id 3, since
  // it is committed here and counted at the end of the test.
  ASSERT_EQ(sql_Commit(), 0);
  want = {"{ sql_Commit", "} sql_Commit returning 0 - sqlcode = 0"};
  EXPECT_EQ(Lines(), want);
  // Immediate statements have no prepare status of their own: a missing table gives -16 here,
  // where sql_ExecSql gives -15.
  EXPECT_EQ(sql_ExecImmediateSql(nullptr, nullptr, "UPDATE nothing SET x = 1"), SQL_ERR_EXECUTE);
  want = {"{ sql_vExecImmediateSql \"UPDATE nothing SET x = 1\"",
          "  sql_ExecImmediateSql error " + std::to_string(sql_Sqlcode()),
          "} sql_vExecImmediateSql returning -16"};
  EXPECT_EQ(Lines(), want);
  ASSERT_EQ(sql_DeInit(), 0);
  // Kept in step with the session, so that TearDown does not disconnect again if the following
  // connect fails.
  connected_ = false;
  ASSERT_EQ(sql_Init(db_->Connect().c_str()), 0);
  connected_ = true;
  // Read in a new session, so the value must have been stored by the commit and not just be
  // visible to the session that wrote it.
  EXPECT_EQ(Query("SELECT count(*) FROM t WHERE n5 = 9"), "1");
}

TEST_P(SqlLayer, StatementBufferLimit) {
  Init();
  // 4095 characters and the terminator fill the buffer exactly.
  std::string head = "SELECT id FROM t WHERE id = 1";
  // The query has 29 characters, so 4066 blanks follow; they do not change its meaning, and the
  // row found shows that it still ran as written.
  std::string fits = head + std::string(4095 - head.size(), ' ');
  EXPECT_EQ(Query(fits.c_str()), "1");
  Lines();
  std::string too_long = fits + " ";
  EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "%s", too_long.c_str()), SQL_ERR_PREPARE);
  std::vector<std::string> lines = Lines();
  // Opening line, reason and closing line. The wording of the reason is left open here.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "} sql_vExecSql returning -15");
  // The same cause gives another status than above, because each of the two calls reports its own
  // kind of failure.
  EXPECT_EQ(sql_ExecImmediateSql(nullptr, nullptr, "%s", too_long.c_str()), SQL_ERR_EXECUTE);
  lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  // rfind from position 0 tests for a prefix, so how much of the overlong text is traced stays
  // open.
  EXPECT_EQ(lines[0].rfind("{ sql_vExecImmediateSql \"SELECT id", 0), 0u) << lines[0];
  EXPECT_EQ(lines[2], "} sql_vExecImmediateSql returning -16");
}

TEST_P(SqlLayer, RefusedConnectTracesNothingAndShowsNoPassword) {
  std::string bad;
  if (db_->IsPostgres()) {
    kvwtest::PgCluster* c = kvwtest::PgCluster::Get();
    // The account exists and just the password is wrong, so the server itself refuses the login.
    bad = c->user() + "/Secr3tPw@127.0.0.1:" + std::to_string(c->port()) + "/postgres";
  }
  // The directory is never made, so SQLite can neither open nor create the file.
  if (!db_->IsPostgres()) bad = "scott/Secr3tPw@" + tmp_.Join("missing/kvw.db");
  EXPECT_EQ(sql_Init(bad.c_str()), SQL_ERR_CONNECT);
  EXPECT_LT(sql_Sqlcode(), 0);
  EXPECT_EQ(std::string(sql_ErrMessage()).find("Secr3tPw"), std::string::npos);
  // Even the failed call leaves no line, since a traced connect string would carry the password.
  EXPECT_EQ(kvwtest::ReadFile(trace_), "");
  EXPECT_EQ(sql_Sqlda(), nullptr);
  // The reason for the failure lines: the whole message, past the 70
  // characters of the communication area, and the database without account.
  const std::string text = sql_ErrorText();
  EXPECT_EQ(text.find("Secr3tPw"), std::string::npos);
  // The short message must be the beginning of the full text, so both describe the same failure.
  EXPECT_EQ(text.rfind(sql_ErrMessage(), 0), 0u) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  if (db_->IsPostgres()) {
    EXPECT_GT(text.size(), 70u) << text;
    EXPECT_NE(text.find("password authentication failed"), std::string::npos) << text;
    // The name is available although the connect failed, so a failure line can say which database
    // was meant.
    EXPECT_EQ(std::string(sql_DatabaseName()),
              "127.0.0.1:" + std::to_string(kvwtest::PgCluster::Get()->port()) + "/postgres");
  } else {
    EXPECT_EQ(text, "SQLITE-14: unable to open database file");
    EXPECT_EQ(std::string(sql_DatabaseName()), tmp_.Join("missing/kvw.db"));
  }
}

TEST_P(SqlLayer, ErrorTextOfTheLastOperation) {
  Init();
  EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT x FROM missing"), SQL_ERR_PREPARE);
  // The engines word the error differently; the name of the table is what both messages share.
  EXPECT_NE(std::string(sql_ErrorText()).find("missing"), std::string::npos) << sql_ErrorText();
  // A text that never reached the database: the layer's own reason.
  std::string too_long(SQL_STATEMENT_SIZE, ' ');
  EXPECT_EQ(sql_ExecSql(nullptr, nullptr, "%s", too_long.c_str()), SQL_ERR_PREPARE);
  EXPECT_STREQ(sql_ErrorText(), "statement longer than 4095 bytes");
  // Success leaves no reason.
  EXPECT_EQ(Query("SELECT count(*) FROM t"), "3");
  // The query ended with the status for no more rows, and that end does not count as an error
  // either.
  EXPECT_STREQ(sql_ErrorText(), "");
}

// Connects with account and password in front of "@", unlike the tests above, which use the URI
// from CreateDatabase. It does not need the fixture, as nothing here depends on the engine
// parameter or on the test tables.
TEST(SqlLayerPostgres, AccountAndPasswordFromTheConnectString) {
  KVW_PG_CLUSTER_OR_SKIP(c);
  kvwtest::ScopedTempDir tmp;
  KVWLogFileName(tmp.Join("trace").c_str());
  std::string good = c->user() + "/" + c->password() + "@127.0.0.1:" +
                     std::to_string(c->port()) + "/postgres";
  ASSERT_EQ(sql_Init(good.c_str()), 0) << sql_ErrMessage();
  ASSERT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT current_user"), 0);
  ASSERT_EQ(sql_Open(), 0);
  ASSERT_EQ(sql_Fetch(), 0);
  // The server's own answer shows that the account was taken from the connect string and not from
  // the environment.
  EXPECT_EQ(std::string(sql_ColumnValue(0)), c->user());
  EXPECT_EQ(sql_DeInit(), 0);
  // Read after the disconnect, so the check covers the trace of the whole session.
  EXPECT_EQ(kvwtest::ReadFile(tmp.Join("trace")).find(c->password()), std::string::npos);
}

// The parameter also serves as the suffix of the test name, so its values must stay free of
// characters that are not allowed there.
INSTANTIATE_TEST_SUITE_P(Engines, SqlLayer, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace

namespace {

// The tools' own queries on a database made by the schema loader.
const char kToolData[] =
    "[st_filestore: filestoreid|filestorename|hostname]\n"
    "1|MAIN|h1\n2|EAST|h2\n"
    "[st_docobj: docid|docpath]\n"
    "100|/a/x\n101|/a_b/y\n102|/A/z\n200|/a\n"
    "[st_version: docid|version|authorisedate|formatname|archivedate]\n"
    "100|1|19951231235959|PDF|\n101|1||DOC|\n102|1||DOC|\n"
    "[st_attachment: attachid|docid|version|attachtype|formatname]\n"
    "1000|100|1|CONTENT|PDF\n1001|101|1|RENDITION|TIFF\n1002|102|1|CONTENT|DOC\n"
    "[st_file: cookie|attachid]\n"
    "AAA|1000\nBBB|1001\nCCC|1002\n"
    "[st_file_copy: filestoreid|cookie|maincopy]\n"
    "1|AAA|Y\n2|AAA|N\n1|BBB|Y\n1|CCC|Y\n"
    "[st_distparams: docid|allversions|allrenditions|otherattach]\n"
    "200|Y|N|N\n"
    "[st_distfilestore: docid|filestoreid]\n"
    "200|2\n";

// Builds the long runs of blanks in the queries below. The count must not be negative: it would
// turn into a huge size.
std::string Blanks(int n) { return std::string(size_t(n), ' '); }

// Replaces the base SetUp instead of extending it: db_ stays null and the session is already open
// when a test begins, so tests here must use neither db_ nor Init. Query and TearDown are
// inherited and work through the open session and connected_.
class ToolQueries : public SqlLayer {
 protected:
  void SetUp() override {
    std::string kvwload = kvwtest::ProgramPath("kvwload");
    if (access(kvwload.c_str(), X_OK) != 0) KVW_SKIP_OR_FAIL("kvwload is not built");
    std::string data = tmp_.Join("tools.load");
    ASSERT_TRUE(kvwtest::WriteFile(data, kToolData));
    trace_ = tmp_.Join("trace");
    ASSERT_EQ(KVWLogFileName(trace_.c_str()), 0);
    std::string target;
    if (GetParam() == "sqlite") {
      target = tmp_.Join("tools.db");
      connect_ = target;
    } else {
      KVW_PG_CLUSTER_OR_SKIP(cluster);
      // A fixed name, enough while the class has a single test; another one would ask the cluster
      // for the same database again.
      target = connect_ = cluster->CreateDatabase("sqlora_tools");
      ASSERT_FALSE(target.empty());
    }
    // The loader runs to its end as a separate program before the layer connects, so its data is
    // complete by then.
    kvwtest::ProgramResult r = kvwtest::RunProgram(
        {kvwload, GetParam() == "sqlite" ? "sqlite" : "postgresql", target, data});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(sql_Init(connect_.c_str()), 0) << sql_ErrMessage();
    connected_ = true;
  }
  std::string connect_;
};

TEST_P(ToolQueries, RunAndYieldTheirColumns) {
  EXPECT_EQ(Query("SELECT hostname FROM st_filestore WHERE filestorename='EAST'"), "h2");
  // The store name is a column of the view, not of st_file_copy. Store 1 is MAIN and holds all
  // three cookies.
  EXPECT_EQ(Query("SELECT cookie FROM sv_file_copy WHERE         filestorename = 'MAIN' ORDER "
                  "BY cookie"),
            "AAA;BBB;CCC");
  ASSERT_EQ(sql_BeginTransaction(0), 0);
  EXPECT_EQ(Query("SELECT MAX(FilestoreId) FROM st_filestore"), "2");
  std::string entries = "SELECT doc.docPath,doc.DocId,dist.AllVersions, dist.AllRenditions, \t" +
                        Blanks(7) + "dist.OtherAttach , dfs.FileStoreId" + Blanks(9) + "FROM" +
                        Blanks(3) + "sv_DistParams dist, ST_Docobj doc, st_distfilestore dfs" +
                        Blanks(9) + "WHERE" + Blanks(2) +
                        "Doc.DocId = dfs.DocId and doc.DocId = dist.DocId" + Blanks(9) +
                        "ORDER" + Blanks(2) + "by doc.docPath";
  EXPECT_EQ(Query(entries.c_str()), "/a,200,Y,N,N,2");
  EXPECT_EQ(sql_Rollback(), 0);
  std::string docs =
      "SELECT doc.docid, doc.docPath," + Blanks(7) + "\t\t\t" + Blanks(6) +
      "ver.Version, ver.AuthoriseDate," + Blanks(31) + "fil.cookie, att.attachtype," +
      Blanks(31) + "ver.formatname, att.formatname," + Blanks(31) + "fc.filestoreid" +
      Blanks(5) + "FROM" + Blanks(5) + "st_file fil, st_file_copy fc, st_attachment att," +
      Blanks(14) + "st_version ver, st_docobj doc" + Blanks(5) + "WHERE" + Blanks(8) +
      "fil.cookie = fc.cookie \t" + Blanks(5) + "and att.attachid = fil.attachid \t" + Blanks(5) +
      "and ver.version = att.version" + Blanks(14) + "and ver.docid = att.docid" + Blanks(14) +
      "and doc.docid = ver.docid" + Blanks(14) + "and doc.docPath like %s" + Blanks(14) +
      "and ver.archivedate is NULL" + Blanks(5) + "ORDER BY doc.docid," + Blanks(14) +
      "ver.Version," + Blanks(14) + "fil.cookie," + Blanks(14) + "fc.filestoreid ";
  ASSERT_EQ(sql_BeginTransaction(0), 0);
  // The pattern's "%" comes in through the argument; "_" in a path is a
  // wildcard, and the match is case-sensitive.
  int rc = sql_ExecSql(nullptr, nullptr, docs.c_str(), "'/a%'");
  ASSERT_EQ(rc, 0) << sql_ErrMessage();
  // NULL makes Query fetch the statement already executed. AAA appears twice because it has copies
  // in stores 1 and 2. '/A/z' fails on case; '/a' of document 200 does match the pattern, but it
  // has no version and drops out of the join.
  EXPECT_EQ(Query(nullptr),
            "100,/a/x,1,19951231235959,AAA,CONTENT,PDF,PDF,1;"
            "100,/a/x,1,19951231235959,AAA,CONTENT,PDF,PDF,2;"
            "101,/a_b/y,1,,BBB,RENDITION,DOC,TIFF,1");
  EXPECT_EQ(sql_Rollback(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, ToolQueries, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

}  // namespace
