// Test hosts for unit tests: a C++ handle on testing/hosts/testhosts.
//
// TestHosts::Start brings up named hosts, each with its own host name, its
// own loopback address named in a private /etc/hosts, its own file roots,
// TempDir, FILESERVER ini file, private /tmp/dbg and file server, all servers
// on one random port. The hosts end when the handle goes away, and also when
// the test process dies without ending them (a watchdog). Needs root.
#ifndef KVW_TESTING_TEST_HOSTS_H
#define KVW_TESTING_TEST_HOSTS_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace kvwtest {

class TestHosts {
 public:
  // Starts the hosts with the given number of file roots each, their servers
  // serving at most children connections at once. Returns null and sets *why
  // when they cannot be had (not root, no file server program, namespaces
  // refused).
  static std::unique_ptr<TestHosts> Start(const std::vector<std::string>& names,
                                          std::string* why, int roots = 2, int children = 16);
  ~TestHosts();
  TestHosts(const TestHosts&) = delete;
  TestHosts& operator=(const TestHosts&) = delete;

  // The service name of every server: its port in decimal.
  const std::string& service() const { return service_; }
  const std::string& dir() const { return dir_; }
  std::string Addr(const std::string& host) const;
  std::string Ini(const std::string& host) const { return dir_ + "/" + host + "/fileserver.ini"; }
  std::string Tmp(const std::string& host) const { return dir_ + "/" + host + "/tmp"; }
  std::string Root(const std::string& host, int i) const {
    return dir_ + "/" + host + "/root" + std::to_string(i);
  }
  // The host's private trace file (its /tmp/dbg).
  std::string Trace(const std::string& host) const { return dir_ + "/" + host + "/dbg"; }
  // Adds the line "addr names" to the hosts file of host, or of every host
  // when host is empty. Returns false on failure.
  bool AddAlias(const std::string& host, const std::string& addr, const std::string& names) const;
  // The process id of the host's file server, or -1.
  int ServerPid(const std::string& host) const;

  // Stops or starts the host's file server. Returns false on failure.
  bool StopServer(const std::string& host);
  bool StartServer(const std::string& host);

  // Runs fn in a child process that has joined the host's namespaces, with
  // FILESERVER naming the host's ini file. Returns fn's result, or INT32_MIN
  // when the child could not run it to its end.
  int RunOn(const std::string& host, const std::function<int()>& fn) const;

  // Runs a program on the host (argv[0] a path) with the given input.
  ProgramResult Run(const std::string& host, const std::vector<std::string>& argv,
                    const std::string& input = "") const;

 private:
  TestHosts() = default;
  std::string dir_;
  std::string service_;
};

// The path of the testhosts script.
std::string TestHostsTool();

// A fixture whose test hosts start once per test program (starting them
// costs a moment) and end after its last test; without them every test
// gives up, saying why. Fixture names the hosts and how they are made:
//   class MyTest : public kvwtest::HostsFixture<MyTest> {
//    public:
//     static std::vector<std::string> Names() { return {"alpha", "beta"}; }
//   };
// with static constexpr kRoots and kChildren where 2 and 16 do not fit.
template <class Fixture>
class HostsFixture : public testing::Test {
 public:
  static constexpr int kRoots = 2;
  static constexpr int kChildren = 16;

 protected:
  static void SetUpTestSuite() {
    hosts_ = TestHosts::Start(Fixture::Names(), &why_, Fixture::kRoots, Fixture::kChildren).release();
  }
  static void TearDownTestSuite() {
    delete hosts_;
    hosts_ = nullptr;
  }
  void SetUp() override {
    if (hosts_ == nullptr) KVW_SKIP_OR_FAIL(why_);
  }
  static inline TestHosts* hosts_ = nullptr;
  static inline std::string why_;
};

}  // namespace kvwtest

#endif  // KVW_TESTING_TEST_HOSTS_H
