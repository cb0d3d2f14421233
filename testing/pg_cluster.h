// A throwaway PostgreSQL cluster for the tests of one test program.
//
// The first call of PgCluster::Get() starts a cluster with testing/pgcluster.sh
// in a fresh directory under $TMPDIR (else /tmp); it is stopped and removed
// when the program exits, and by a small watchdog process should the program
// die without running its exit handlers. When the environment names a running
// cluster made by that script (KVW_PG_CLUSTER=DIR), that one is used and left
// running. Every test takes a database of its own with CreateDatabase().
//
// The socket URIs need no password; the TCP URIs need password().
#ifndef KVW_TESTING_PG_CLUSTER_H
#define KVW_TESTING_PG_CLUSTER_H

#include <string>

#include "test_support.h"

namespace kvwtest {

class PgCluster {
 public:
  // Returns the program's cluster, starting it on first use; nullptr when no
  // cluster can be had, with the reason in WhyUnavailable().
  static PgCluster* Get();
  static const std::string& WhyUnavailable();

  // Socket URI of the database postgres (superuser, no password needed).
  const std::string& uri() const { return uri_; }
  // The same database over 127.0.0.1, without the password.
  const std::string& tcp_uri() const { return tcp_uri_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  const std::string& socket_dir() const { return sockdir_; }
  int port() const { return port_; }

  // Socket URI, and TCP URI without the password, of the database db.
  std::string UriOf(const std::string& db) const;
  std::string TcpUriOf(const std::string& db) const;

  // Runs SQL text through psql (stopping at the first error, unaligned output
  // without headers) on the database of the URI, by default postgres.
  ProgramResult RunSql(const std::string& sql, const std::string& uri = "") const;

  // Creates a fresh empty database for one test and returns its socket URI,
  // or "" on failure. The database's real name is base with the process id
  // appended (see DatabaseName), so that programs sharing a cluster never
  // meet; an existing database of that name is dropped first.
  // REQUIRES: base is letters, digits and '_'.
  std::string CreateDatabase(const std::string& base) const;
  static std::string DatabaseName(const std::string& base);

  // The psql program used by RunSql.
  const std::string& psql() const { return psql_; }

 private:
  PgCluster() = default;
  bool Start(std::string* why);
  bool Load(const std::string& dir, std::string* why);

  std::string dir_, uri_, tcp_uri_, user_, password_, sockdir_, psql_;
  int port_ = 0;
  bool owned_ = false;
  friend void StopOwnedCluster();
};

}  // namespace kvwtest

// In a test body: binds var to the program's cluster, or, when there is none,
// gives up with the reason as KVW_SKIP_OR_FAIL does (skips; fails under CI).
#define KVW_PG_CLUSTER_OR_SKIP(var)                                       \
  ::kvwtest::PgCluster* var = ::kvwtest::PgCluster::Get();                \
  if (var == nullptr) KVW_SKIP_OR_FAIL(::kvwtest::PgCluster::WhyUnavailable())

#endif  // KVW_TESTING_PG_CLUSTER_H
