// Client operations and the request handler, on test hosts: each host has
// its own name, file roots and file server; the client runs "on" a host.
#include "fs_handler.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "fs.h"
#include "fs_lib.h"
#include "fs_requests.h"
#include "fs_test_support.h"
#include "fs_util.h"
#include "fsclient.h"
#include "test_hosts.h"
#include "test_support.h"
#include "xdrobj.h"

namespace {

namespace stdfs = std::filesystem;
using kvwtest::ReadFile;
using kvwtest::TestHosts;
using kvwtest::WriteFile;

// A fake peer's side of one exchange: takes the next connection on lfd and
// its Request, and answers with the given status. Returns the connection
// (its descriptor in *fd when fd is given).
Xdr_object* TakeRequest(int lfd, Status_code answer, std::int32_t size, int* fd = nullptr) {
  const int c = accept(lfd, nullptr, nullptr);
  if (fd != nullptr) *fd = c;
  Xdr_object* conn = xdrobj_init(nullptr, "", c);
  Request req{};
  fs_recv_req(conn, &req);
  Response res = {answer, size};
  fs_send_res(conn, &res);
  return conn;
}

// Waits for a fake peer, which ends once its client has closed; one that
// was never reached is ended rather than waited for (a failure). Returns
// its wait status.
int EndPeer(pid_t peer) {
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 100 && (done = waitpid(peer, &status, WNOHANG)) == 0; ++i) usleep(50000);
  if (done == 0) {
    ADD_FAILURE() << "the fake peer was never reached";
    kill(peer, SIGKILL);
    waitpid(peer, &status, 0);
  }
  return status;
}

class HostsTest : public kvwtest::HostsFixture<HostsTest> {
 public:
  static std::vector<std::string> Names() { return {"alpha", "beta", "gamma"}; }

 protected:
  const char* svc() const { return hosts_->service().c_str(); }

  // The path of a cookie on a host (roots chosen as the host's server does).
  std::string CookiePath(const std::string& host, const std::string& cookie) {
    return kvwtest::CookiePathOn(*hosts_, host, cookie);
  }
  void PutCookie(const std::string& host, const std::string& cookie, const std::string& data) {
    std::string path = CookiePath(host, cookie);
    stdfs::create_directories(stdfs::path(path).parent_path());
    ASSERT_TRUE(WriteFile(path, data));
  }
  static bool Exists(const std::string& path) { return stdfs::exists(path); }

};

using kvwtest::HandRequest;

enum Op { kCopy, kMove };

// The client operation of op; a copy stores its size in *size when given.
int CopyOrMove(Op op, const char* service, const char* from, int type_from, const char* obj_from,
               const char* to, int type_to, const char* obj_to, std::int32_t* size = nullptr) {
  return op == kCopy ? fs_copy(service, from, type_from, obj_from, to, type_to, obj_to, size)
                     : fs_move(service, from, type_from, obj_from, to, type_to, obj_to);
}

TEST_F(HostsTest, EveryChainOfCopyAndMove) {
  static const struct {
    const char* name;
    Op op;
    const char* client;
    const char* from;
    const char* to;
    const char* server;  // nullptr: the client library routes; else sent to this server
    const char* source_row;  // trace line expected on the source host
    const char* target_row;  // on the target host
  } cases[] = {
      {"copy, client on source", kCopy, "alpha", "alpha", "beta", nullptr, "CASE 4\n", "CASE 5\n"},
      {"move, client on source", kMove, "alpha", "alpha", "beta", nullptr, "CASE 4\n", "CASE 5\n"},
      {"copy, client on target", kCopy, "beta", "alpha", "beta", nullptr, "CASE 3\n", "CASE 2\n"},
      {"move, client on target", kMove, "beta", "alpha", "beta", nullptr, "CASE 3\n", "CASE 2\n"},
      {"copy, client on third host", kCopy, "gamma", "alpha", "beta", nullptr, "CASE 4\n", "CASE 5\n"},
      {"move, client on third host", kMove, "gamma", "alpha", "beta", nullptr, "CASE 4\n", "CASE 5\n"},
      {"copy, sent to a third server", kCopy, "gamma", "alpha", "beta", "gamma", "CASE 3\n", "CASE 2\n"},
      {"move, sent to a third server", kMove, "gamma", "alpha", "beta", "gamma", "CASE 3\n", "CASE 2\n"},
      {"copy, one host", kCopy, "beta", "alpha", "alpha", nullptr, "OPTIMISATION\n", "OPTIMISATION\n"},
      {"move, one host", kMove, "gamma", "alpha", "alpha", nullptr, "OPTIMISATION\n", "OPTIMISATION\n"},
  };
  char cookie[] = "QAAAA";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs_inc_cookie(cookie);
    char target[] = "RAAAA";
    std::memcpy(target + 1, cookie + 1, 4);
    std::string data = std::string(20000, 'x') + c.name;  // three packets
    PutCookie(c.from, cookie, data);
    const std::string source_path = CookiePath(c.from, cookie);
    const std::string target_path = CookiePath(c.to, target);
    std::uint64_t source_trace = stdfs::file_size(hosts_->Trace(c.from));
    std::uint64_t target_trace = stdfs::file_size(hosts_->Trace(c.to));
    std::int32_t size = -5;
    int stat = hosts_->RunOn(c.client, [&] {
      if (c.server != nullptr) {
        HandRequest h(c.op == kCopy ? FSOPCOPY : FSOPMOVE, svc(), c.from, FS_OBJ_COOKIE, cookie, c.to,
                      FS_OBJ_COOKIE, target);
        Response res = {FS_OK, 0};
        fs_client(&h.req, &res, c.server, nullptr, h.request_from.c_str());
        return static_cast<int>(res.stat);
      }
      std::int32_t got = -1;
      int r = CopyOrMove(c.op, svc(), c.from, FS_OBJ_COOKIE, cookie, c.to, FS_OBJ_COOKIE, target, &got);
      // A copy that succeeded hands back the size it reported instead.
      return r == 0 && c.op == kCopy ? got : r;
    });
    if (c.op == kCopy && c.server == nullptr) {
      size = stat;
      EXPECT_EQ(size, static_cast<std::int32_t>(data.size()));
    } else {
      EXPECT_EQ(stat, 0);
    }
    EXPECT_EQ(ReadFile(target_path), data);
    EXPECT_EQ(Exists(source_path), c.op == kCopy);
    EXPECT_NE(ReadFile(hosts_->Trace(c.from)).find(c.source_row, source_trace), std::string::npos);
    EXPECT_NE(ReadFile(hosts_->Trace(c.to)).find(c.target_row, target_trace), std::string::npos);
  }
}

// The client's own trace lines of one copy, in order and nested: the
// operation, the request, the routing line, the exchange, and their exits.
TEST_F(HostsTest, TraceOfOneCopyNestsItsSteps) {
  const std::string from = hosts_->Tmp("alpha") + "/trace-src";
  const std::string to = hosts_->Tmp("alpha") + "/trace-dst";
  ASSERT_TRUE(WriteFile(from, "t"));
  int bad = hosts_->RunOn("alpha", [&] {
    kvwtest::FsTraceReader trace;
    if (fs_copy(svc(), "alpha", FS_OBJ_PATH, from.c_str(), "alpha", FS_OBJ_PATH, to.c_str(), nullptr) != 0)
      return 100;
    const std::string curr = get_host_name();
    static const struct {
      int depth;  // blanks of indentation beyond the first line's
      std::string text;
    } want[] = {
        {0, ">fs_copy"},
        {4, ">fs_request:"},
        {8, "curr " + curr + " from alpha to alpha"},
        {8, ">fs_client: host " + curr},
        {8, "<fs_client: return 0"},
        {4, "<fs_request: (0)"},
        {0, "<fs_copy"},
    };
    auto lines = trace.Messages();
    if (lines.empty()) return 101;
    const std::size_t base = lines[0].find_first_not_of(' ');
    std::size_t at = 0;
    int step = 0;
    for (const auto& w : want) {
      ++step;
      const std::string line = std::string(base + w.depth, ' ') + w.text;
      while (at < lines.size() && lines[at] != line) ++at;
      if (at == lines.size()) return step;
      ++at;
    }
    return 0;
  });
  EXPECT_EQ(bad, 0) << "first step not found in order (100: the copy failed)";
  EXPECT_EQ(ReadFile(to), "t");
}

TEST_F(HostsTest, ExistsAndDeleteLocalAndForwarded) {
  static const struct {
    const char* name;
    const char* client;
    const char* host;  // where the object lies
    Request_code op;
    bool present;
    int want;
  } cases[] = {
      {"exists here", "alpha", "alpha", FSOPEXISTS, true, 0},
      {"exists forwarded", "alpha", "beta", FSOPEXISTS, true, 0},
      {"missing forwarded", "gamma", "beta", FSOPEXISTS, false, FS_FILE_NOT_EXIST},
      {"delete here", "beta", "beta", FSOPDELETE, true, 0},
      {"delete forwarded", "gamma", "alpha", FSOPDELETE, true, 0},
      {"delete missing", "alpha", "beta", FSOPDELETE, false, FS_FILE_NOT_EXIST},
  };
  char cookie[] = "EAAA";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs_inc_cookie(cookie);
    if (c.present) PutCookie(c.host, cookie, "e");
    int stat = hosts_->RunOn(c.client, [&] {
      return c.op == FSOPEXISTS ? fs_exists(svc(), c.host, FS_OBJ_COOKIE, cookie)
                                : fs_delete(svc(), c.host, FS_OBJ_COOKIE, cookie);
    });
    EXPECT_EQ(stat, c.want);
    EXPECT_EQ(Exists(CookiePath(c.host, cookie)), c.present && c.op == FSOPEXISTS);
  }
  // An object that cannot be opened for reading (a path through a plain
  // file): exists cannot tell, delete finds nothing to remove.
  const std::string blocked = hosts_->Tmp("beta") + "/notadir";
  ASSERT_TRUE(WriteFile(blocked, "n"));
  const std::string inside = blocked + "/x";
  EXPECT_EQ(hosts_->RunOn("alpha", [&] { return fs_exists(svc(), "beta", FS_OBJ_PATH, inside.c_str()); }),
            FS_RESOURCE_ERROR);
  EXPECT_EQ(hosts_->RunOn("alpha", [&] { return fs_delete(svc(), "beta", FS_OBJ_PATH, inside.c_str()); }),
            FS_FILE_NOT_EXIST);
  EXPECT_EQ(ReadFile(blocked), "n");
  // A host name with a domain denotes the same host.
  PutCookie("beta", "EDOM", "e");
  EXPECT_EQ(hosts_->RunOn("beta", [&] { return fs_exists(svc(), "BETA.kvw.test", FS_OBJ_COOKIE, "EDOM"); }), 0);
}

TEST_F(HostsTest, CookieListOfRemoteHostIntoPlainPath) {
  // Beta's roots hold exactly these cookies (others of this test may come later).
  const std::string list_dir = hosts_->Tmp("alpha") + "/lists";
  PutCookie("beta", "LISTA", "1");
  PutCookie("beta", "LISTBB", "2");
  const std::string target = list_dir + "/beta.lst";
  int stat = hosts_->RunOn("alpha", [&] {
    return fs_copy(svc(), "beta", FS_OBJ_COOKIE_LIST, "", "alpha", FS_OBJ_PATH, target.c_str(), nullptr);
  });
  ASSERT_EQ(stat, 0);
  std::string text = ReadFile(target);
  EXPECT_NE(text.find("LISTA\n"), std::string::npos);
  EXPECT_NE(text.find("LISTBB\n"), std::string::npos);
  EXPECT_FALSE(Exists(hosts_->Tmp("beta") + "/cookie.lst"));
}

TEST_F(HostsTest, RefusedRequests) {
  PutCookie("alpha", "REFUSE", "keep");
  PutCookie("beta", "REFUSE", "old");
  const std::string path = hosts_->Tmp("beta") + "/plain";
  ASSERT_TRUE(WriteFile(path, "x"));
  static const struct {
    const char* name;
    const char* client;
    int (*run)(const char* svc, const std::string& path);
    int want;
  } cases[] = {
      {"existing target", "alpha",
       [](const char* s, const std::string&) {
         return fs_copy(s, "alpha", FS_OBJ_COOKIE, "REFUSE", "beta", FS_OBJ_COOKIE, "REFUSE", nullptr);
       },
       FS_FILE_EXISTS},
      {"existing plain target, client on target", "beta",
       [](const char* s, const std::string& p) {
         return fs_copy(s, "alpha", FS_OBJ_COOKIE, "REFUSE", "beta", FS_OBJ_PATH, p.c_str(), nullptr);
       },
       FS_FILE_EXISTS},
      {"missing source", "beta",
       [](const char* s, const std::string&) {
         return fs_move(s, "alpha", FS_OBJ_COOKIE, "NOSUCH", "beta", FS_OBJ_COOKIE, "NOSUCH");
       },
       FS_FILE_NOT_EXIST},
      {"empty cookie", "alpha",
       [](const char* s, const std::string&) { return fs_exists(s, "beta", FS_OBJ_COOKIE, ""); },
       FS_SYSTEM_CONFIG},
      {"blank target cookie", "alpha",
       [](const char* s, const std::string&) {
         return fs_copy(s, "alpha", FS_OBJ_COOKIE, "REFUSE", "beta", FS_OBJ_COOKIE, "00 ", nullptr);
       },
       FS_SYSTEM_CONFIG},
      {"cookie list as target", "alpha",
       [](const char* s, const std::string&) {
         HandRequest h(FSOPCOPY, s, "alpha", FS_OBJ_COOKIE, "REFUSE", "beta", FS_OBJ_COOKIE_LIST, "");
         Response res = {FS_OK, 0};
         fs_client(&h.req, &res, "beta", nullptr, h.request_from.c_str());
         return static_cast<int>(res.stat);
       },
       FS_SYSTEM_CONFIG},
      {"stamp an hour off", "alpha",
       [](const char* s, const std::string&) {
         HandRequest h(FSOPEXISTS, s, "beta", FS_OBJ_COOKIE, "REFUSE", "", 0, "");
         h.req.datetime -= 3600;
         Response res = {FS_OK, 0};
         fs_client(&h.req, &res, "beta", nullptr, h.request_from.c_str());
         return static_cast<int>(res.stat);
       },
       FS_OUT_OF_DATE},
      {"wrong authenticator", "alpha",
       [](const char* s, const std::string&) {
         HandRequest h(FSOPEXISTS, s, "beta", FS_OBJ_COOKIE, "REFUSE", "", 0, "");
         h.auth[5] = h.auth[5] == 'a' ? 'b' : 'a';
         Response res = {FS_OK, 0};
         fs_client(&h.req, &res, "beta", nullptr, h.request_from.c_str());
         return static_cast<int>(res.stat);
       },
       FS_NO_AUTH},
      {"invalid parameters", "alpha",
       [](const char* s, const std::string&) {
         return fs_copy(s, "alpha", FS_OBJ_COOKIE, "REFUSE", "beta", FS_OBJ_COOKIE_LIST, "", nullptr);
       },
       FS_INVALID_PARAMS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hosts_->RunOn(c.client, [&] { return c.run(svc(), path); }), c.want);
  }
  EXPECT_EQ(ReadFile(CookiePath("alpha", "REFUSE")), "keep");
  EXPECT_EQ(ReadFile(CookiePath("beta", "REFUSE")), "old");
  EXPECT_EQ(ReadFile(path), "x");
}

TEST_F(HostsTest, ServerDown) {
  ASSERT_TRUE(hosts_->StopServer("gamma"));
  PutCookie("alpha", "DOWN", "d");
  int own = hosts_->RunOn("gamma", [&] { return fs_exists(svc(), "gamma", FS_OBJ_PATH, "/"); });
  int next = hosts_->RunOn("alpha", [&] {
    return fs_move(svc(), "alpha", FS_OBJ_COOKIE, "DOWN", "gamma", FS_OBJ_COOKIE, "DOWN");
  });
  ASSERT_TRUE(hosts_->StartServer("gamma"));
  EXPECT_EQ(own, FS_CANNOT_CONNECT);
  EXPECT_EQ(next, FS_CANNOT_CONNECT);
  EXPECT_EQ(ReadFile(CookiePath("alpha", "DOWN")), "d");
}

// A target whose reception fails: the source of the move must survive in
// every chain, and no partial target stays behind.
TEST_F(HostsTest, MoveKeepsSourceWhenReceptionFails) {
  const std::string full = hosts_->Tmp("beta") + "/full";
  stdfs::create_directories(full);
  auto mounted = hosts_->Run("beta", {"/bin/mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", full});
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  const std::string data(512 * 1024, 'm');
  static const struct {
    const char* client;
  } cases[] = {{"alpha"}, {"beta"}, {"gamma"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    std::string cookie = std::string("FULL") + static_cast<char>('A' + n++);
    PutCookie("alpha", cookie, data);
    const std::string target = full + "/" + cookie;
    int stat = hosts_->RunOn(c.client, [&] {
      return fs_move(svc(), "alpha", FS_OBJ_COOKIE, cookie.c_str(), "beta", FS_OBJ_PATH, target.c_str());
    });
    EXPECT_NE(stat, 0);
    EXPECT_EQ(ReadFile(CookiePath("alpha", cookie)), data);
    auto left = hosts_->Run("beta", {"/bin/ls", "-A", full});
    EXPECT_EQ(left.out, "");
  }
  // A local copy that fails part of the way reports no size.
  const std::string big = hosts_->Tmp("beta") + "/big-local";
  ASSERT_TRUE(WriteFile(big, data));
  int fault = hosts_->RunOn("beta", [&] {
    HandRequest h(FSOPCOPY, svc(), "beta", FS_OBJ_PATH, big, "beta", FS_OBJ_PATH, full + "/big-local");
    Xdr_object* conn = xdrobj_init("beta", svc(), -1);
    if (conn == nullptr) return 1;
    Response res = {FS_OK, 0};
    int r = fs_send_req(conn, &h.req) == 0 && fs_recv_res(conn, &res) == 0 ? 0 : 2;
    xdrobj_end(conn);
    return r != 0 ? r : res.stat != FS_RESOURCE_ERROR ? 3 : res.size != -1 ? 4 : 0;
  });
  EXPECT_EQ(fault, 0) << "3: not -50; 4: a size was reported";
  EXPECT_EQ(hosts_->Run("beta", {"/bin/ls", "-A", full}).out, "");
  hosts_->Run("beta", {"/bin/umount", full});

  // A target host that takes the whole file and dies before it confirms:
  // the source host's server that sent it keeps the source.
  PutCookie("alpha", "GONE", data);
  int stat = hosts_->RunOn("beta", [&] {
    std::string target = hosts_->Tmp("beta") + "/gone";
    HandRequest h(FSOPMOVE, svc(), "alpha", FS_OBJ_COOKIE, "GONE", "beta", FS_OBJ_PATH, target);
    Xdr_object* conn = xdrobj_init("alpha", svc(), -1);
    if (conn == nullptr) return -1;
    Response res = {FS_OK, 0};
    int r = fs_send_req(conn, &h.req) == 0 && fs_recv_res(conn, &res) == 0 ? static_cast<int>(res.stat) : -2;
    for (bool more = r == FS_RECV_FROM_ME; more;) {
      Data_packet pkt = {0, 0, {0, nullptr}};
      more = xdrobj_xdr(conn, xdr_Data_packet_proc, &pkt, 1) == 0 &&
             pkt.pkt_no < pkt.pkt_count;
      xdr_free(xdr_Data_packet_proc, reinterpret_cast<char*>(&pkt));
    }
    xdrobj_end(conn);  // without reading the final Response
    return r;
  });
  EXPECT_EQ(stat, FS_RECV_FROM_ME);
  usleep(200000);  // the sender's server ends its request
  EXPECT_EQ(ReadFile(CookiePath("alpha", "GONE")), data);
}

// A source that is not a regular file fails at once, in every row that reads
// it, and is left as it was: it is never even opened (a writer waiting for a
// reader of the pipe stays waiting), and no interim reply goes out for it.
TEST_F(HostsTest, SourcesThatAreNotRegularFilesFailAtOnce) {
  const std::string fifo = hosts_->Tmp("alpha") + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  pid_t writer = fork();
  if (writer == 0) {
    kvwtest::EndWithParent();
    _exit(open(fifo.c_str(), O_WRONLY) >= 0 ? 0 : 1);
  }
  static const struct {
    const char* name;
    Op op;
    const char* client;
    const char* source;
    const char* to;
    int want;
  } cases[] = {
      {"local copy", kCopy, "alpha", "fifo", "alpha", FS_RESOURCE_ERROR},
      {"local move", kMove, "gamma", "fifo", "alpha", FS_RESOURCE_ERROR},
      {"sent by the source's exchange", kCopy, "alpha", "fifo", "beta", FS_NETWORK_ERROR},
      {"sent to the target's exchange", kMove, "beta", "fifo", "beta", FS_NETWORK_ERROR},
      {"a device, local copy", kCopy, "alpha", "/dev/zero", "alpha", FS_RESOURCE_ERROR},
      {"a device, sent", kCopy, "beta", "/dev/zero", "beta", FS_NETWORK_ERROR},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = c.source[0] == '/' ? c.source : fifo;
    const std::string target = hosts_->Tmp(c.to) + "/from-fifo" + std::to_string(n++);
    int stat = hosts_->RunOn(c.client, [&] {
      alarm(20);  // a source that blocks would hold the request for ever
      return CopyOrMove(c.op, svc(), "alpha", FS_OBJ_PATH, source.c_str(), c.to, FS_OBJ_PATH, target.c_str());
    });
    EXPECT_EQ(stat, c.want);
    EXPECT_FALSE(Exists(target));
    EXPECT_TRUE(stdfs::is_fifo(fifo));
  }
  // Asked by the target's server, the source's answers at once with -30.
  int first = hosts_->RunOn("beta", [&] {
    HandRequest h(FSOPCOPY, svc(), "alpha", FS_OBJ_PATH, fifo, "beta", FS_OBJ_PATH, hosts_->Tmp("beta") + "/f3");
    Xdr_object* conn = xdrobj_init("alpha", svc(), -1);
    if (conn == nullptr) return -1000;
    Response res = {FS_OK, 0};
    int r = fs_send_req(conn, &h.req) == 0 && fs_recv_res(conn, &res) == 0 ? static_cast<int>(res.stat) : -1001;
    xdrobj_end(conn);
    return r;
  });
  EXPECT_EQ(first, FS_NETWORK_ERROR);
  EXPECT_EQ(hosts_->RunOn("gamma", [&] { return fs_exists(svc(), "alpha", FS_OBJ_PATH, fifo.c_str()); }), 0);
  EXPECT_EQ(waitpid(writer, nullptr, WNOHANG), 0) << "the pipe was opened for reading";
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
}

// Authenticated texts longer than DES crypt takes: an exists of a long path.
TEST_F(HostsTest, LongPathsAreAuthenticated) {
  std::string dir = hosts_->Tmp("beta");
  while (dir.size() + 61 < 690) dir += "/" + std::string(60, 'l');
  stdfs::create_directories(dir);
  const std::string path = dir + "/" + std::string(700 - dir.size() - 1, 'p');
  ASSERT_EQ(path.size(), 700u);
  ASSERT_TRUE(WriteFile(path, "p"));
  EXPECT_EQ(hosts_->RunOn("alpha", [&] { return fs_exists(svc(), "beta", FS_OBJ_PATH, path.c_str()); }), 0);
  const std::string missing = path.substr(0, 699) + "q";
  EXPECT_EQ(hosts_->RunOn("alpha", [&] { return fs_exists(svc(), "beta", FS_OBJ_PATH, missing.c_str()); }),
            FS_FILE_NOT_EXIST);
}

// Cookies that hold path syntax have no path: nothing is made under a root.
TEST_F(HostsTest, CookiesWithPathSyntaxHaveNoPath) {
  const std::string source = hosts_->Tmp("alpha") + "/syntax";
  ASSERT_TRUE(WriteFile(source, "s"));
  auto entries = [&] {
    std::vector<std::string> all;
    for (int r = 1; r <= 2; ++r)
      for (const auto& e : stdfs::recursive_directory_iterator(hosts_->Root("beta", r)))
        all.push_back(e.path().string());
    return all;
  };
  const auto before = entries();
  static const char* const cookies[] = {"../../etc", "A/B", "A.B", "..", "AB\nCD", "A\tB", "AB\x7f"};
  for (const char* cookie : cookies) {
    SCOPED_TRACE(cookie);
    EXPECT_EQ(hosts_->RunOn("alpha", [&] {
      return fs_copy(svc(), "alpha", FS_OBJ_PATH, source.c_str(), "beta", FS_OBJ_COOKIE, cookie, nullptr);
    }), FS_SYSTEM_CONFIG);
    EXPECT_EQ(hosts_->RunOn("gamma", [&] { return fs_exists(svc(), "beta", FS_OBJ_COOKIE, cookie); }),
              FS_SYSTEM_CONFIG);
  }
  EXPECT_EQ(entries(), before);
}

// Cookie lists asked for at once on one host: each is written, sent and
// removed on its own, and every list that succeeds holds every cookie.
TEST_F(HostsTest, CookieListsAtOnceAreEachWhole) {
  std::string cookie = "LAAAA";
  for (int i = 0; i < 300; ++i) {
    fs_inc_cookie(cookie.data());
    PutCookie("beta", cookie, "l");
  }
  const std::string lists = hosts_->Tmp("alpha") + "/at-once";
  stdfs::create_directories(lists);
  constexpr int kAtOnce = 8;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    int failed = hosts_->RunOn("alpha", [&] {
      std::vector<pid_t> kids;
      for (int i = 0; i < kAtOnce; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
          std::string target = lists + "/" + std::to_string(round) + "." + std::to_string(i);
          _exit(fs_copy(svc(), "beta", FS_OBJ_COOKIE_LIST, "", "alpha", FS_OBJ_PATH, target.c_str(), nullptr) == 0
                    ? 0
                    : 1);
        }
        kids.push_back(pid);
      }
      int bad = 0;
      for (pid_t pid : kids) {
        int status = 0;
        waitpid(pid, &status, 0);
        bad += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
      return bad;
    });
    EXPECT_EQ(failed, 0);
    for (int i = 0; i < kAtOnce; ++i) {
      std::string text = ReadFile(lists + "/" + std::to_string(round) + "." + std::to_string(i));
      EXPECT_GE(std::count(text.begin(), text.end(), '\n'), 300) << i;
      EXPECT_NE(text.find(cookie + "\n"), std::string::npos) << i;
    }
  }
  for (const auto& e : stdfs::directory_iterator(hosts_->Tmp("beta")))
    EXPECT_NE(e.path().filename().string().substr(0, 10), "cookie.lst") << "no list file left behind";
}

// A file root that is gone fails the cookie list, and a copy under it never
// makes it anew; the other root goes on serving.
TEST_F(HostsTest, MissingRootIsNoEmptyRoot) {
  const std::string root2 = hosts_->Root("beta", 2);
  const std::string source = hosts_->Tmp("alpha") + "/for-root2";
  ASSERT_TRUE(WriteFile(source, "r"));
  PutCookie("beta", "ROOTA", "1");  // under root 1
  ASSERT_EQ(CookiePath("beta", "ROOTB").substr(0, root2.size()), root2);
  ASSERT_EQ(rename(root2.c_str(), (root2 + ".gone").c_str()), 0);
  const std::string list = hosts_->Tmp("alpha") + "/root-list";
  EXPECT_EQ(hosts_->RunOn("alpha", [&] {
    return fs_copy(svc(), "beta", FS_OBJ_COOKIE_LIST, "", "alpha", FS_OBJ_PATH, list.c_str(), nullptr);
  }), FS_SYSTEM_CONFIG);
  EXPECT_EQ(hosts_->RunOn("alpha", [&] {
    return fs_copy(svc(), "alpha", FS_OBJ_PATH, source.c_str(), "beta", FS_OBJ_COOKIE, "ROOTB", nullptr);
  }), FS_CANNOT_WRITE);
  EXPECT_EQ(hosts_->RunOn("gamma", [&] {
    return fs_copy(svc(), "alpha", FS_OBJ_PATH, source.c_str(), "beta", FS_OBJ_COOKIE, "ROOTB", nullptr);
  }), FS_CANNOT_WRITE);
  EXPECT_FALSE(Exists(root2));
  EXPECT_FALSE(Exists(list));
  EXPECT_EQ(hosts_->RunOn("alpha", [&] { return fs_exists(svc(), "beta", FS_OBJ_COOKIE, "ROOTA"); }), 0);
  ASSERT_EQ(rename((root2 + ".gone").c_str(), root2.c_str()), 0);
}

// A serving process killed in the middle of a reception leaves no file under
// the target's name; one ended by SIGTERM leaves nothing at all.
TEST_F(HostsTest, ReceptionKilledLeavesNoTarget) {
  static const struct {
    const char* cookie;
    int signal;
  } cases[] = {{"KILLA", SIGKILL}, {"KILLB", SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cookie);
    std::vector<char> data(8192, 'k');
    Xdr_object* conn = kvwtest::StartReception(hosts_->Addr("beta"), svc(), FS_OBJ_COOKIE, c.cookie, -1,
                                      {{1, 3, {8192, data.data()}}});
    ASSERT_NE(conn, nullptr);
    const std::string target = CookiePath("beta", c.cookie);
    // While the sender stalls, the file is nowhere to be seen.
    EXPECT_EQ(hosts_->RunOn("gamma", [&] { return fs_exists(svc(), "beta", FS_OBJ_COOKIE, c.cookie); }),
              FS_FILE_NOT_EXIST);
    EXPECT_FALSE(Exists(target));
    std::vector<int> serving = kvwtest::ChildrenOf(hosts_->ServerPid("beta"));
    ASSERT_EQ(serving.size(), 1u);
    kill(serving[0], c.signal);
    for (int i = 0; i < 200 && !kvwtest::ChildrenOf(hosts_->ServerPid("beta")).empty(); ++i) usleep(10000);
    xdrobj_end(conn);
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(hosts_->RunOn("gamma", [&] { return fs_exists(svc(), "beta", FS_OBJ_COOKIE, c.cookie); }),
              FS_FILE_NOT_EXIST);
    const auto dir = stdfs::path(target).parent_path();
    int parts = 0;
    for (const auto& e : stdfs::directory_iterator(dir)) parts += e.path().filename().string()[0] == '.';
    EXPECT_EQ(parts, c.signal == SIGTERM ? 0 : 1);
    if (parts > 0) {
      // The part that a killed process leaves is no cookie.
      const std::string list = hosts_->Tmp("alpha") + "/after-kill";
      ASSERT_EQ(hosts_->RunOn("alpha", [&] {
        return fs_copy(svc(), "beta", FS_OBJ_COOKIE_LIST, "", "alpha", FS_OBJ_PATH, list.c_str(), nullptr);
      }), 0);
      EXPECT_EQ(ReadFile(list).find(c.cookie), std::string::npos);
      for (const auto& e : stdfs::directory_iterator(dir)) stdfs::remove(e.path());
    }
  }
}

// The count of the first packet binds the stream, and the file it announces
// must be one that a Response can size; a reception that breaks either
// fails and leaves no target.
TEST_F(HostsTest, PacketCountsBindTheReception) {
  char data[8192] = {};
  static const struct {
    const char* cookie;
    std::vector<std::pair<int, int>> packets;  // number, count
    int want;
  } cases[] = {
      {"PKTA", {{1, 3}, {2, 2}}, FS_NETWORK_ERROR},
      {"PKTB", {{1, 0}}, FS_NETWORK_ERROR},
      {"PKTC", {{1, -5}}, FS_NETWORK_ERROR},
      {"PKTD", {{1, 2}, {2, 3}}, FS_NETWORK_ERROR},
      // More packets than a file that a Response can size: it is not written.
      {"PKTE", {{1, 262145}}, FS_CANNOT_WRITE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cookie);
    std::vector<Data_packet> packets;
    for (auto [no, count] : c.packets) packets.push_back({no, count, {sizeof data, data}});
    Xdr_object* conn = kvwtest::StartReception(hosts_->Addr("beta"), svc(), FS_OBJ_COOKIE, c.cookie, -1, packets);
    ASSERT_NE(conn, nullptr);
    Response res = {FS_OK, 0};
    EXPECT_EQ(fs_recv_res(conn, &res), 0);
    EXPECT_EQ(res.stat, c.want);
    xdrobj_end(conn);
    EXPECT_FALSE(Exists(CookiePath("beta", c.cookie)));
  }
}

// Stops the host's server and listens in its place, on its address and
// port. Returns the listening socket, or -1.
int ListenInPlaceOf(TestHosts* hosts, const std::string& host) {
  if (!hosts->StopServer(host)) return -1;
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(hosts->service().c_str())));
  inet_pton(AF_INET, hosts->Addr(host).c_str(), &sa.sin_addr);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(lfd, 4) != 0) {
    close(lfd);
    return -1;
  }
  return lfd;
}

// A peer in beta's place that answers with the other interim reply: the
// forwarding server neither writes into its source nor sends from a target.
TEST_F(HostsTest, WrongInterimReplyLeavesSourceAndTarget) {
  PutCookie("alpha", "WRONGA", "the source");
  int lfd = ListenInPlaceOf(hosts_, "beta");
  ASSERT_GE(lfd, 0);
  static const struct {
    const char* name;
    Op op;
    const char* from;
    const char* to;
    Status_code answer;
  } cases[] = {
      {"20 to the source's server", kCopy, "alpha", "beta", FS_RECV_FROM_ME},
      {"20 to the source's server, move", kMove, "alpha", "beta", FS_RECV_FROM_ME},
      {"10 to the target's server", kCopy, "beta", "alpha", FS_SEND_TO_ME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peer: takes one request, answers, and sends a file of its own
    // after a 20.
    pid_t peer = fork();
    if (peer == 0) {
      kvwtest::EndWithParent();
      int fd = -1;
      Xdr_object* conn = TakeRequest(lfd, c.answer, 5, &fd);
      if (c.answer == FS_RECV_FROM_ME) {
        char evil[] = "EVIL";
        Data_packet p = {1, 1, {4, evil}};
        xdrobj_xdr(conn, xdr_Data_packet_proc, &p, 0);
        Response fin = {FS_OK, 4};
        fs_send_res(conn, &fin);
      }
      char b[512];
      while (read(fd, b, sizeof b) > 0) {
      }
      _exit(0);
    }
    const char* cookie = c.from == std::string("alpha") ? "WRONGA" : "WRONGB";
    const char* target = "WRONGT";
    int stat = hosts_->RunOn("alpha", [&] {
      alarm(20);
      return CopyOrMove(c.op, svc(), c.from, FS_OBJ_COOKIE, cookie, c.to, FS_OBJ_COOKIE, target);
    });
    EndPeer(peer);
    EXPECT_EQ(stat, FS_NETWORK_ERROR);
    EXPECT_EQ(ReadFile(CookiePath("alpha", "WRONGA")), "the source");
    EXPECT_FALSE(Exists(CookiePath("alpha", target)));
    const auto dir = stdfs::path(CookiePath("alpha", target)).parent_path();
    if (stdfs::exists(dir)) {
      EXPECT_TRUE(stdfs::is_empty(dir));
    }
  }
  close(lfd);
  ASSERT_TRUE(hosts_->StartServer("beta"));
}

// Puts a new file with text under path by a rename, as a writer of new
// versions does: made while the old one still stands, so its inode cannot
// be the old one's again. Returns false on failure.
bool Replace(const std::string& path, const std::string& text) {
  const std::string next = path + ".next";
  return WriteFile(next, text) && rename(next.c_str(), path.c_str()) == 0;
}

// What a move removes by name once its file is at the target is only that
// file; a file that another writer or request put under the name meanwhile
// stays. A peer in beta's place takes part in the move:
// - A sends to B (CASE 4): the source replaced while it is sent stays after
//   B's confirmation;
// - B fetches from A (CASE 2), and A refuses to delete the source (-13): B
//   takes its new target back, unless the target was replaced meanwhile.
TEST_F(HostsTest, MovesRemoveOnlyTheirOwnFiles) {
  int lfd = ListenInPlaceOf(hosts_, "beta");
  ASSERT_GE(lfd, 0);
  static const struct {
    const char* name;
    bool fetched;   // alpha fetches the file from the peer, else sends it
    bool replaced;  // the file that the move removes is replaced meanwhile
    Status_code want;
  } cases[] = {
      {"sent, source as it was", false, false, FS_OK},
      {"sent, source replaced while it is sent", false, true, FS_OK},
      {"fetched, target as placed", true, false, FS_CANNOT_DELETE},
      {"fetched, target replaced before the delete fails", true, true, FS_CANNOT_DELETE},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string cookie = std::string("OWNFILES") + static_cast<char>('A' + n);
    const std::string source = hosts_->Tmp("alpha") + "/versioned" + std::to_string(n++);
    // The file that the move removes by name.
    const std::string removed = c.fetched ? CookiePath("alpha", cookie) : source;
    ASSERT_TRUE(WriteFile(source, "old version"));
    pid_t peer = fork();
    if (peer == 0) {
      kvwtest::EndWithParent();
      Xdr_object* conn = TakeRequest(lfd, c.fetched ? FS_RECV_FROM_ME : FS_SEND_TO_ME, 0);
      if (c.fetched) {
        char bytes[] = "moved";
        Data_packet p = {1, 1, {5, bytes}};
        xdrobj_xdr(conn, xdr_Data_packet_proc, &p, 0);
      } else {
        for (bool more = true; more;) {
          Data_packet pkt = {0, 0, {0, nullptr}};
          more = xdrobj_xdr(conn, xdr_Data_packet_proc, &pkt, 1) == 0 && pkt.pkt_no < pkt.pkt_count;
          xdr_free(xdr_Data_packet_proc, reinterpret_cast<char*>(&pkt));
        }
      }
      if (c.fetched) {
        // The final Response; then the delete of the source, refused.
        Response fin = {FS_OK, 5};
        fs_send_res(conn, &fin);
        xdrobj_end(conn);
        Request req{};
        conn = xdrobj_init(nullptr, "", accept(lfd, nullptr, nullptr));
        fs_recv_req(conn, &req);
      }
      if (c.replaced && !Replace(removed, "another version")) _exit(1);
      Response fin = {c.fetched ? FS_CANNOT_DELETE : FS_OK, 11};
      fs_send_res(conn, &fin);
      xdrobj_end(conn);
      _exit(0);
    }
    int stat = hosts_->RunOn("alpha", [&] {
      alarm(20);
      return c.fetched ? fs_move(svc(), "beta", FS_OBJ_COOKIE, "SOURCE", "alpha", FS_OBJ_COOKIE, cookie.c_str())
                       : fs_move(svc(), "alpha", FS_OBJ_PATH, source.c_str(), "beta", FS_OBJ_COOKIE, "VERSIONED");
    });
    const int status = EndPeer(peer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(stat, c.want);
    if (c.replaced) {
      EXPECT_EQ(ReadFile(removed), "another version");
    } else {
      EXPECT_FALSE(Exists(removed));
    }
  }
  close(lfd);
  ASSERT_TRUE(hosts_->StartServer("beta"));
}

// The client's checks refuse a request before any connection is made: no
// server runs here.
TEST(ClientChecks, RefuseBeforeConnecting) {
  static const struct {
    const char* name;
    const char* service;
    const char* from;
    int type_from;
    const char* to;
    int type_to;
  } cases[] = {
      {"empty service", "", "h", 1, "h", 1},   {"empty source host", "7", "", 1, "h", 1},
      {"source type 0", "7", "h", 0, "h", 1},  {"source type 4", "7", "h", 4, "h", 1},
      {"empty target host", "7", "h", 1, "", 1}, {"target type 3", "7", "h", 1, "h", 3},
      {"target type 0", "7", "h", 2, "h", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int32_t size = 42;
    EXPECT_EQ(fs_copy(c.service, c.from, c.type_from, "A", c.to, c.type_to, "B", &size), FS_INVALID_PARAMS);
    EXPECT_EQ(fs_move(c.service, c.from, c.type_from, "A", c.to, c.type_to, "B"), FS_INVALID_PARAMS);
    EXPECT_EQ(size, 42);
  }
  // Exists and delete take no target; a cookie list source passes the checks
  // (and then finds no server on the port 0 service).
  EXPECT_EQ(fs_exists("0", "nosuchhost.invalid", FS_OBJ_COOKIE_LIST, ""), FS_CANNOT_CONNECT);
  EXPECT_EQ(fs_delete("", "h", 1, "A"), FS_INVALID_PARAMS);
  char version[6];
  EXPECT_EQ(fs_version(version), 0);
  EXPECT_STREQ(version, "3.0.5");
}

volatile sig_atomic_t sNestedResult = 1;
void NestedRequest(int) { sNestedResult = fs_exists("7", "h", FS_OBJ_PATH, "/"); }

// A request started while another one of the process waits for its server is
// refused at once, and leaves the count as it found it.
TEST(ClientChecks, BusyWhileARequestIsUnderWay) {
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(lfd, 1), 0);
  ASSERT_EQ(getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  // A server that takes the request and never answers.
  pid_t server = fork();
  if (server == 0) {
    kvwtest::EndWithParent();
    int c = accept(lfd, nullptr, nullptr);
    char buf[512];
    while (c >= 0 && read(c, buf, sizeof buf) > 0) {
    }
    _exit(0);
  }
  close(lfd);
  ASSERT_GT(server, 0);
  struct sigaction sa {};
  sa.sa_handler = NestedRequest;
  struct sigaction old {};
  sigaction(SIGALRM, &sa, &old);
  itimerval t{};
  t.it_value.tv_usec = 200000;
  setitimer(ITIMER_REAL, &t, nullptr);
  // The wait for the first Response is broken off by the signal.
  EXPECT_EQ(fs_exists(port.c_str(), "127.0.0.1", FS_OBJ_PATH, "/"), FS_NETWORK_ERROR);
  sigaction(SIGALRM, &old, nullptr);
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  EXPECT_EQ(sNestedResult, FS_BUSY);
  EXPECT_EQ(fs_exists("", "h", FS_OBJ_PATH, "/"), FS_INVALID_PARAMS) << "the count is balanced again";
}

// Sends raw bytes to a host's server as a client would, then closes.
void SendRaw(const std::string& host, const char* service, const std::string& bytes) {
  int fd = -1;
  ASSERT_EQ(fs_host_connect(host.c_str(), service, &fd), 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  shutdown(fd, SHUT_WR);
  char buf[64];
  while (read(fd, buf, sizeof buf) > 0) {
  }
  close(fd);
}

TEST_F(HostsTest, BrokenConnectionsLeaveNothingAndServerGoesOn) {
  const std::string target = hosts_->Tmp("beta") + "/partial";
  int stat = hosts_->RunOn("alpha", [&] {
    // A sender that stops after the first of three packets.
    HandRequest h(FSOPCOPY, svc(), "alpha", FS_OBJ_PATH, "/etc/hostname", "beta", FS_OBJ_PATH, target);
    Xdr_object* conn = xdrobj_init("beta", svc(), -1);
    if (conn == nullptr) return -1;
    Response res = {FS_OK, 0};
    if (fs_send_req(conn, &h.req) != 0 || fs_recv_res(conn, &res) != 0 || res.stat != FS_SEND_TO_ME) {
      xdrobj_end(conn);
      return -2;
    }
    char data[8192] = {};
    Data_packet pkt = {1, 3, {sizeof data, data}};
    xdrobj_xdr(conn, xdr_Data_packet_proc, &pkt, 0);
    xdrobj_end(conn);
    // A truncated request, and one whose first string claims 4 GiB.
    HandRequest g(FSOPEXISTS, svc(), "beta", FS_OBJ_PATH, "/");
    std::string bytes = g.Wire();
    SendRaw("beta", svc(), bytes.substr(0, 10));
    std::string hostile = bytes.substr(0, 8) + std::string("\xff\xff\xff\xf0", 4) + bytes.substr(12);
    SendRaw("beta", svc(), hostile);
    // The server still answers.
    return fs_exists(svc(), "beta", FS_OBJ_PATH, "/");
  });
  EXPECT_EQ(stat, 0);
  // The server's process for the broken transfer removes its partial target.
  for (int i = 0; i < 100 && Exists(target); ++i) usleep(20000);
  EXPECT_FALSE(Exists(target));
}

}  // namespace
