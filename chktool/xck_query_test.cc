// The query helpers of storecheck: the quoting limit, and whole column values
// on both engines (a value that the SQL layer had to cut is refused).
#include "xck_query.h"

#include <gtest/gtest.h>

#include <string>

#include "log.h"
#include "pg_cluster.h"
#include "sql_ora.h"
#include "test_support.h"

namespace {

using kvwtest::ScopedTempDir;

TEST(XckQuotable, UpToTheQuotingLimit) {
  ScopedTempDir tmp;
  ASSERT_EQ(KVWLogFileName(tmp.Join("trace").c_str()), 0);
  // The length plus the number of quotes may reach 252.
  static const struct {
    std::string text;
    bool quotable;
  } cases[] = {
      {"", true},
      {std::string(252, 'x'), true},
      {std::string(253, 'x'), false},
      {std::string(250, 'x') + "'", true},
      {std::string(251, 'x') + "'", false},
      {std::string(126, '\''), true},
      {std::string(127, '\''), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xck_Quotable("Value", c.text.c_str()), c.quotable) << c.text.size();
  }
  EXPECT_NE(kvwtest::ReadFile(tmp.Join("trace")).find("Value too long for a query, 253 characters"),
            std::string::npos);
}

// A table whose column holds values past its declared width: SQLite keeps
// them as they are; on PostgreSQL the column is wider than the 255
// characters of the layer's buffer.
class XckWholeColumn : public ::testing::TestWithParam<std::string> {};

TEST_P(XckWholeColumn, RefusesACutValue) {
  ScopedTempDir tmp;
  std::string connect;
  const std::string long_value = GetParam() == "sqlite" ? "ABCDEFGHIJ" : std::string(300, 'L');
  const std::string sql = "CREATE TABLE c (n NUMBER(2), v VARCHAR2(8), w VARCHAR2(8));\n"
                          "INSERT INTO c VALUES (1, 'ABCDEFGH', NULL);\n"
                          "INSERT INTO c VALUES (2, '" + long_value + "', 'AB');\n";
  if (GetParam() == "sqlite") {
    connect = tmp.Join("c.db");
    kvwtest::ProgramResult r = kvwtest::RunProgram({"/usr/bin/sqlite3", connect}, sql);
    ASSERT_EQ(r.status, 0) << r.err;
  } else {
    KVW_PG_CLUSTER_OR_SKIP(pg);
    connect = pg->CreateDatabase("xckquery");
    ASSERT_FALSE(connect.empty());
    std::string pg_sql = sql;
    pg_sql.replace(pg_sql.find("NUMBER(2)"), 9, "numeric(2)");
    pg_sql.replace(pg_sql.find("VARCHAR2(8)"), 11, "varchar(300)");
    pg_sql.replace(pg_sql.find("VARCHAR2(8)"), 11, "varchar(8)");
    kvwtest::ProgramResult r = pg->RunSql(pg_sql, connect);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::string trace = tmp.Join("trace");
  ASSERT_EQ(KVWLogFileName(trace.c_str()), 0);
  ASSERT_EQ(sql_Init(connect.c_str()), 0) << sql_ErrMessage();
  ASSERT_EQ(sql_ExecSql(nullptr, nullptr, "SELECT v, w FROM c ORDER BY n"), 0);
  ASSERT_EQ(sql_Open(), 0);
  ASSERT_EQ(sql_Fetch(), 0);
  const char* value = xck_WholeColumn(0, "Cookie");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "ABCDEFGH");
  value = xck_WholeColumn(1, "Cookie");
  ASSERT_NE(value, nullptr) << "a NULL is whole";
  EXPECT_STREQ(value, "");
  ASSERT_EQ(sql_Fetch(), 0);
  EXPECT_EQ(xck_WholeColumn(0, "Cookie"), nullptr);
  EXPECT_STREQ(xck_WholeColumn(1, "Cookie"), "AB");
  EXPECT_EQ(sql_Fetch(), SQL_NO_MORE_ROWS);
  sql_Close();
  sql_DeInit();
  const std::string cut = long_value.substr(0, GetParam() == "sqlite" ? 8 : 255);
  EXPECT_NE(kvwtest::ReadFile(trace).find("Cookie [" + cut + "] cut from " +
                                          std::to_string(long_value.size()) + " characters"),
            std::string::npos)
      << kvwtest::ReadFile(trace);
}

INSTANTIATE_TEST_SUITE_P(Engines, XckWholeColumn, ::testing::Values("sqlite", "postgres"));

}  // namespace
