// The test cluster fixture: databases of one cluster are separate, the
// socket needs no password, TCP refuses a wrong one.
#include "pg_cluster.h"

#include <gtest/gtest.h>

namespace {

TEST(PgCluster, DatabasesAreSeparateAndEmpty) {
  KVW_PG_CLUSTER_OR_SKIP(pg);
  std::string a = pg->CreateDatabase("fixture_a");
  std::string b = pg->CreateDatabase("fixture_b");
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  ASSERT_EQ(pg->RunSql("CREATE TABLE t (x int); INSERT INTO t VALUES (7);", a).status, 0);
  EXPECT_EQ(pg->RunSql("SELECT x FROM t;", a).out, "7\n");
  kvwtest::ProgramResult r = pg->RunSql("SELECT x FROM t;", b);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  // Creating it again starts from nothing.
  a = pg->CreateDatabase("fixture_a");
  EXPECT_NE(pg->RunSql("SELECT x FROM t;", a).status, 0);
  EXPECT_EQ(pg->CreateDatabase("bad name;"), "");
}

TEST(PgCluster, TcpAsksForThePassword) {
  KVW_PG_CLUSTER_OR_SKIP(pg);
  static const struct {
    const char* password;
    bool ok;
  } cases[] = {{nullptr, true}, {"wrong", false}, {"", false}};
  for (const auto& c : cases) {
    std::string pw = c.password ? c.password : pg->password();
    kvwtest::ProgramResult r = kvwtest::RunProgram(
        {pg->psql(), "-X", "-A", "-t", "-w", "-d", pg->tcp_uri(), "-c", "SELECT inet_server_port()"},
        "", {{"PGPASSWORD", pw}, {"PGPASSFILE", "/dev/null"}});
    EXPECT_EQ(r.status == 0, c.ok) << (c.password ? c.password : "(the cluster's)") << ": " << r.err;
    if (c.ok) {
      EXPECT_EQ(r.out, std::to_string(pg->port()) + "\n");
    }
  }
}

}  // namespace
