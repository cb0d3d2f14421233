// The test cluster fixture: databases of one cluster are separate, the
// socket needs no password, TCP refuses a wrong one, and a program that dies
// without its exit handlers leaves no server behind.
#include "pg_cluster.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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

namespace {

// Run only by CrashedProgramLeavesNoCluster: takes a cluster, says where, and
// dies without running any exit handler.
TEST(PgCluster, DISABLED_TakeClusterAndCrash) {
  KVW_PG_CLUSTER_OR_SKIP(pg);
  std::printf("SOCKDIR=%s\n", pg->socket_dir().c_str());
  std::fflush(stdout);
  std::abort();
}

TEST(PgCluster, CrashedProgramLeavesNoCluster) {
  if (std::getenv("KVW_PG_CLUSTER")) KVW_SKIP_OR_FAIL("a shared cluster is never stopped");
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  kvwtest::ProgramResult r = kvwtest::RunProgram(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=PgCluster.DISABLED_TakeClusterAndCrash"});
  size_t at = r.out.find("SOCKDIR=");
  if (at == std::string::npos) KVW_SKIP_OR_FAIL("no cluster in the child: " + r.out + r.err);
  std::string sockdir = r.out.substr(at + 8, r.out.find('\n', at) - at - 8);
  std::string dir = sockdir.substr(0, sockdir.rfind('/'));
  EXPECT_NE(r.status, 0);
  // The watchdog polls twice a second, then stops the server.
  struct stat st;
  for (int i = 0; i < 100 && stat(dir.c_str(), &st) == 0; ++i) usleep(100 * 1000);
  EXPECT_NE(stat(dir.c_str(), &st), 0) << dir << " is still there";
}

}  // namespace
