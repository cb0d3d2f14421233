// The file server program: start-up failures, one connection on standard
// input and output, and the limit on connections served at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fs.h"
#include "fs_lib.h"
#include "fs_test_support.h"
#include "fs_util.h"
#include "fs_requests.h"
#include "fsclient.h"
#include "trace_file.h"
#include "test_hosts.h"
#include "test_support.h"
#include "xdrobj.h"

namespace {

using kvwtest::ProgramPath;
using kvwtest::RunProgram;

// An exists request for a plain path on this host, stamped and
// authenticated as the client library does, in its wire form.
std::string ExistsRequest(const std::string& path, std::string service = "0") {
  return kvwtest::HandRequest(FSOPEXISTS, std::move(service), get_host_name(), FS_OBJ_PATH, path).Wire();
}

const std::string kFound("\0\0\0\0\xff\xff\xff\xff", 8);      // stat 0, size -1
const std::string kMissing("\xff\xff\xff\xf6\xff\xff\xff\xff", 8);  // stat -10

TEST(FileServer, StartupFailures) {
  kvwtest::ScopedTempDir dir;
  const std::string ini = dir.Join("fs.ini");
  ASSERT_TRUE(kvwtest::WriteFile(ini, "[Directories]\nNumFileRoots=0\n"));
  static const struct {
    const char* name;
    std::vector<std::string> args;
    bool fileserver_set;
    int status;
    const char* message;
  } cases[] = {
      {"no port", {"0"}, true, 1, "no port for service '0'"},
      {"bad address", {"-a", "300.1.1.1", "7070"}, true, 1, "'300.1.1.1' is no IPv4 address"},
      {"no ini file", {"-a", "127.0.0.1", "7070"}, false, 1, "FILESERVER names no ini file"},
      {"no ini file, standard io", {"-i"}, false, 1, "FILESERVER names no ini file"},
      {"no service", {}, true, 2, "Usage:"},
      {"bad limit", {"-c", "0", "7070"}, true, 2, "-c wants"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {ProgramPath("fileserver")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(argv, "", {{"FILESERVER", c.fileserver_set ? ini : "\x01unset"}});
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(FileServer, AnswersOneRequestOnStandardIo) {
  kvwtest::ScopedTempDir dir;
  const std::string file = dir.Join("here");
  ASSERT_TRUE(kvwtest::WriteFile(file, "h"));
  static const struct {
    const char* name;
    bool present;
    const std::string* reply;
  } cases[] = {{"present", true, &kFound}, {"missing", false, &kMissing}};
  const std::map<std::string, std::string> env = {{"FILESERVER", dir.Join("fs.ini")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunProgram({ProgramPath("fileserver"), "-i"},
                        ExistsRequest(c.present ? file : dir.Join("missing")), env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, *c.reply);
  }
  auto bad = RunProgram({ProgramPath("fileserver"), "-i"}, "xx", env);
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
}

// A listening file server on a free port of 127.0.0.1 (or of every address),
// ended with the test.
class ListeningServer {
 public:
  explicit ListeningServer(const std::string& ini, int children, const char* address = "127.0.0.1") {
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
      port_ = kvwtest::FreeLoopbackPort();
      pid_t pid = fork();
      if (pid == 0) {
        kvwtest::EndWithParent();
        setenv("FILESERVER", ini.c_str(), 1);
        std::string p = std::to_string(port_), c = std::to_string(children);
        std::string prog = ProgramPath("fileserver");
        execl(prog.c_str(), prog.c_str(), "-a", address, "-c", c.c_str(), p.c_str(), nullptr);
        _exit(127);
      }
      for (int i = 0; i < 200; ++i) {
        int fd = -1;
        if (fs_host_connect("127.0.0.1", std::to_string(port_).c_str(), &fd) == 0) {
          close(fd);
          pid_ = pid;
          break;
        }
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;  // the port was taken
        usleep(10000);
      }
      if (pid_ < 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  ~ListeningServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string service() const { return std::to_string(port_); }
  // A connected socket to the server, or -1.
  int Connect() const {
    int fd = -1;
    return fs_host_connect("127.0.0.1", std::to_string(port_).c_str(), &fd) == 0 ? fd : -1;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};


// Reads a reply of 8 bytes within the time given; "" when none came.
std::string Reply(int fd, int timeout_ms) {
  std::string out;
  char buf[16];
  while (out.size() < 8) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int Children(pid_t parent, bool zombies_only) {
  return static_cast<int>(kvwtest::ChildrenOf(parent, zombies_only).size());
}

TEST(FileServer, LimitsConnectionsAtOnceAndReapsChildren) {
  kvwtest::ScopedTempDir dir;
  const std::string ini = dir.Join("fs.ini");
  ASSERT_TRUE(kvwtest::WriteFile(ini, "[Directories]\nNumFileRoots=0\n"));
  const std::string file = dir.Join("here");
  ASSERT_TRUE(kvwtest::WriteFile(file, "h"));
  ListeningServer server(ini, 1);
  ASSERT_TRUE(server.ok());
  const std::string request = ExistsRequest(file, server.service());

  int idle = server.Connect();  // sends nothing: holds no child
  ASSERT_GE(idle, 0);
  int slow = server.Connect();  // the first byte of a Request: holds the one child
  ASSERT_GE(slow, 0);
  ASSERT_EQ(write(slow, request.data(), 1), 1);
  usleep(100000);
  int waiting = server.Connect();
  ASSERT_GE(waiting, 0);
  ASSERT_EQ(write(waiting, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(Reply(waiting, 300), "");  // not served while the other is
  close(slow);  // that child ends: its request cannot be read
  EXPECT_EQ(Reply(waiting, 5000), kFound);
  close(waiting);
  close(idle);

  for (int i = 0; i < 5; ++i) {
    int fd = server.Connect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(Reply(fd, 5000), kFound);
    close(fd);
  }
  for (int i = 0; i < 100 && Children(server.pid(), false) > 0; ++i) usleep(10000);
  EXPECT_EQ(Children(server.pid(), true), 0);
}

volatile sig_atomic_t sWakes = 0;

// The processes of a server that was stopped while one of its peers waited
// for its readers wake no one else when their Request is read: their new
// parent (here a subreaper, which SIGUSR1 would end) gets no signal.
TEST(FileServer, ChildrenOfAStoppedServerSignalNoOtherProcess) {
  kvwtest::ScopedTempDir dir;
  const std::string ini = dir.Join("fs.ini");
  ASSERT_TRUE(kvwtest::WriteFile(ini, "[Directories]\nNumFileRoots=0\n"));
  int rc = kvwtest::RunInChild([&] {
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 1;
    signal(SIGUSR1, [](int) { sWakes = sWakes + 1; });
    pid_t server_pid;
    std::vector<int> slow;
    {
      ListeningServer server(ini, 4);  // two readers per peer
      if (!server.ok()) return 2;
      server_pid = server.pid();
      for (int i = 0; i < 3; ++i) {
        int fd = server.Connect();
        if (fd < 0 || write(fd, "\0", 1) != 1) return 3;
        slow.push_back(fd);
      }
      for (int i = 0; i < 200 && Children(server_pid, false) < 2; ++i) usleep(10000);
      if (Children(server_pid, false) != 2) return 4;
      usleep(200000);  // the third waits for one of the two
    }  // the server is stopped; its two processes are now this process's
    for (int fd : slow) close(fd);
    int ended = 0;
    while (ended < 2) {
      pid_t pid = waitpid(-1, nullptr, 0);
      if (pid > 0) ++ended;
      else if (errno != EINTR) break;
    }
    return ended == 2 && sWakes == 0 ? 0 : 10 + sWakes;
  });
  EXPECT_EQ(rc, 0);
}

// The trace of a running server in a private /tmp: /tmp/dbg removed or
// rotated is written anew by the next request, a symbolic link or FIFO put
// there is neither followed nor written nor waited on, and requests are
// answered throughout.
TEST(FileServer, TraceFileRemovedRotatedOrReplacedByLinkOrFifo) {
  if (!kvwtest::PrivateTmpAvailable()) KVW_SKIP_OR_FAIL("no private mount namespace for /tmp");
  int rc = kvwtest::RunInChild(
      [] {
        kvwtest::ScopedTempDir dir;
        const std::string ini = dir.Join("fs.ini");
        const std::string file = dir.Join("here");
        if (!kvwtest::WriteFile(ini, "[Directories]\nNumFileRoots=0\n") ||
            !kvwtest::WriteFile(file, "h") || !kvwtest::WriteFile("/tmp/victim", "precious\n"))
          return 1;
        ListeningServer server(ini, 4);
        if (!server.ok()) return 2;
        const std::string request = ExistsRequest(file, server.service());
        auto ask = [&] {
          int fd = server.Connect();
          if (fd < 0) return false;
          bool sent = write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size());
          bool found = sent && Reply(fd, 10000) == kFound;
          close(fd);
          return found;
        };
        auto size = [](const char* path) {
          struct stat st;
          return lstat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
        };
        static const struct {
          const char* shell;  // done to /tmp/dbg before the request
          bool written;       // the request's lines reach a new /tmp/dbg
        } cases[] = {
            {"true", true},
            {"mv /tmp/dbg /tmp/dbg.1", true},
            {"rm /tmp/dbg", true},
            {"rm /tmp/dbg && ln -s /tmp/victim /tmp/dbg", false},
            {"rm /tmp/dbg && mkfifo /tmp/dbg", false},
        };
        int step = 10;
        for (const auto& c : cases) {
          if (RunProgram({"/bin/sh", "-c", c.shell}).status != 0) return step;
          long long rotated = size("/tmp/dbg.1");
          if (!ask()) return step + 1;
          struct stat st;
          if (c.written && (lstat("/tmp/dbg", &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0))
            return step + 2;
          // The rotated file gets no line of the server's processes (this
          // process, which traces too, may add its own within the second).
          std::string later = kvwtest::ReadFile("/tmp/dbg.1").substr(rotated < 0 ? 0 : rotated);
          char own[16];
          snprintf(own, sizeof own, "%6d ", static_cast<int>(getpid()));
          std::istringstream lines(later);
          for (std::string line; std::getline(lines, line);)
            if (line.compare(0, strlen(own), own) != 0) return step + 3;
          step += 10;
        }
        return kvwtest::ReadFile("/tmp/victim") == "precious\n" ? 0 : 3;
      },
      true);
  EXPECT_EQ(rc, 0);
}

// A request as a client stamps it, in its wire form, for sending by hand.
std::string WireRequest(Request_code code, std::string service, std::string from, int type_from,
                        std::string obj_from, std::string to = "", int type_to = 0, std::string obj_to = "") {
  return kvwtest::HandRequest(code, std::move(service), std::move(from), type_from, std::move(obj_from),
                              std::move(to), type_to, std::move(obj_to))
      .Wire();
}

// Sends a request to the server at host and returns the stat of the first
// Response, or 1 when none came within the seconds given.
int Ask(const std::string& host, const std::string& service, const std::string& request, int seconds = 20) {
  int fd = -1;
  if (fs_host_connect(host.c_str(), service.c_str(), &fd) != 0) return 2;
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return 3;
  }
  std::string reply = Reply(fd, seconds * 1000);
  close(fd);
  if (reply.size() < 8) return 1;
  return static_cast<int>(ntohl(*reinterpret_cast<const uint32_t*>(reply.data())));
}

// Waits until the process has no children left; returns how many it has.
int ChildrenAfterAWhile(pid_t server) {
  int n = Children(server, false);
  for (int i = 0; i < 200 && n > 0; ++i) {
    usleep(10000);
    n = Children(server, false);
  }
  return n;
}

// Test hosts whose servers serve at most kChildren connections at once.
class ServerOnHosts : public kvwtest::HostsFixture<ServerOnHosts> {
 public:
  static constexpr int kChildren = 3;
  static std::vector<std::string> Names() { return {"alpha", "beta", "gamma"}; }
  // Another address of the hosts' loopback network, one that no host has.
  static std::string Spare(int n) {
    const std::string a = hosts_->Addr("alpha");
    return a.substr(0, a.rfind('.') + 1) + std::to_string(200 + n);
  }
};

// A request that names this server by its address or by an alias of its host
// is not this host by name, but passing it on would reach this same server:
// it fails at once, and no process is left waiting for itself.
TEST_F(ServerOnHosts, NeverPassesARequestToItself) {
  const std::string addr = hosts_->Addr("alpha");
  ASSERT_TRUE(hosts_->AddAlias("", addr, "other-name-of-alpha"));
  const std::string svc = hosts_->service();
  const std::string file = hosts_->Tmp("alpha") + "/self";
  ASSERT_TRUE(kvwtest::WriteFile(file, "s"));
  const std::string target = hosts_->Tmp("alpha") + "/self-target";
  static const struct {
    const char* name;
    const char* client;
    Request_code op;
    const char* from;  // "@" stands for alpha's address
    const char* to;
  } cases[] = {
      {"exists by address", "gamma", FSOPEXISTS, "@", ""},
      {"exists by alias", "gamma", FSOPEXISTS, "other-name-of-alpha", ""},
      {"exists by localhost", "gamma", FSOPEXISTS, "localhost", ""},
      {"delete by alias", "beta", FSOPDELETE, "other-name-of-alpha", ""},
      {"copy to alias", "alpha", FSOPCOPY, "alpha", "other-name-of-alpha"},
      {"copy to address", "alpha", FSOPCOPY, "alpha", "@"},
      {"move from alias", "gamma", FSOPMOVE, "other-name-of-alpha", "alpha"},
      {"copy through a second server", "beta", FSOPCOPY, "beta", "other-name-of-alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = std::string(c.from) == "@" ? addr : c.from;
    const std::string to = std::string(c.to) == "@" ? addr : c.to;
    int stat = hosts_->RunOn(c.client, [&] {
      alarm(20);  // a request that loops would hold the client for ever
      switch (c.op) {
        case FSOPEXISTS: return fs_exists(svc.c_str(), from.c_str(), FS_OBJ_PATH, file.c_str());
        case FSOPDELETE: return fs_delete(svc.c_str(), from.c_str(), FS_OBJ_PATH, file.c_str());
        case FSOPCOPY:
          return fs_copy(svc.c_str(), from.c_str(), FS_OBJ_PATH, file.c_str(), to.c_str(), FS_OBJ_PATH,
                         target.c_str(), nullptr);
        default:
          return fs_move(svc.c_str(), from.c_str(), FS_OBJ_PATH, file.c_str(), to.c_str(), FS_OBJ_PATH,
                         target.c_str());
      }
    });
    EXPECT_EQ(stat, FS_CANNOT_CONNECT);
    EXPECT_EQ(ChildrenAfterAWhile(hosts_->ServerPid("alpha")), 0);
    EXPECT_EQ(kvwtest::ReadFile(file), "s");
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  EXPECT_NE(kvwtest::ReadFile(hosts_->Trace("alpha")).find("other-name-of-alpha (" + addr + ") port " + svc +
                                                           " is this server\n"),
            std::string::npos);
  // The server still answers: a copy that does reach another server.
  EXPECT_EQ(hosts_->RunOn("alpha", [&] {
    return fs_copy(svc.c_str(), "alpha", FS_OBJ_PATH, file.c_str(), "beta", FS_OBJ_PATH,
                   (hosts_->Tmp("beta") + "/self-copy").c_str(), nullptr);
  }), 0);
}

// A server listening on every address: any address of this machine with its
// port is this server; on 127.0.0.1 only, its own address and the
// unspecified address (which reaches this machine) are.
TEST(FileServer, OnEveryAddressNeverPassesARequestToItself) {
  kvwtest::ScopedTempDir dir;
  const std::string ini = dir.Join("fs.ini");
  ASSERT_TRUE(kvwtest::WriteFile(ini, "[Directories]\nNumFileRoots=0\n"));
  const std::string file = dir.Join("here");
  ASSERT_TRUE(kvwtest::WriteFile(file, "h"));
  static const struct {
    const char* listen;
    std::vector<const char*> names;
  } cases[] = {
      {"0.0.0.0", {"localhost", "127.0.0.1", "127.3.4.5", "0.0.0.0", "0"}},
      {"127.0.0.1", {"localhost", "127.0.0.1", "0.0.0.0", "0"}},
  };
  for (const auto& c : cases) {
    ListeningServer server(ini, 2, c.listen);
    ASSERT_TRUE(server.ok());
    for (const char* name : c.names) {
      SCOPED_TRACE(std::string(c.listen) + ": " + name);
      EXPECT_EQ(Ask("127.0.0.1", server.service(), WireRequest(FSOPEXISTS, server.service(), name, FS_OBJ_PATH, file), 5),
                FS_CANNOT_CONNECT);
      EXPECT_EQ(ChildrenAfterAWhile(server.pid()), 0);
    }
    // The server's own host name is this host: answered here.
    EXPECT_EQ(Ask("127.0.0.1", server.service(),
                  WireRequest(FSOPEXISTS, server.service(), get_host_name(), FS_OBJ_PATH, file)),
              FS_OK);
  }
}

// True when the peer closes fd within the time given (what it sends first
// is read and dropped).
bool ClosedWithin(int fd, int timeout_ms) {
  char buf[512];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return true;
  }
}

// Connections that never deliver their whole Request are closed after the
// deadline, and the clients waiting behind them are then served; also by a
// server started with the deadline's signal blocked.
TEST_F(ServerOnHosts, ClosesConnectionsThatSendNoWholeRequest) {
  const std::string file = hosts_->Tmp("alpha") + "/idle";
  ASSERT_TRUE(kvwtest::WriteFile(file, "i"));
  const std::string request = WireRequest(FSOPEXISTS, hosts_->service(), "alpha", FS_OBJ_PATH, file);
  const std::string ini = hosts_->Ini("beta");
  sigset_t alarm_only, mask;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarm_only, &mask);
  ListeningServer masked(ini, 2);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  ASSERT_TRUE(masked.ok());
  int slow = masked.Connect();
  ASSERT_GE(slow, 0);
  ASSERT_EQ(write(slow, request.data(), 1), 1);
  int idle[kChildren];
  for (int i = 0; i < kChildren; ++i) {
    ASSERT_EQ(fs_host_connect(hosts_->Addr("alpha").c_str(), hosts_->service().c_str(), &idle[i]), 0);
  }
  // One sends nothing; the other all of a Request but its last byte.
  ASSERT_EQ(write(idle[1], request.data(), request.size() - 1), static_cast<ssize_t>(request.size() - 1));
  int stat = hosts_->RunOn("gamma", [&] {
    alarm(120);
    return fs_exists(hosts_->service().c_str(), "alpha", FS_OBJ_PATH, file.c_str());
  });
  EXPECT_EQ(stat, 0);
  for (int i = 0; i < kChildren; ++i) {
    SCOPED_TRACE(i);
    char b;
    pollfd p = {idle[i], POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_EQ(read(idle[i], &b, 1), 0) << "closed by the server, without a reply";
    close(idle[i]);
  }
  EXPECT_NE(kvwtest::ReadFile(hosts_->Trace("alpha")).find("no whole request within 30 seconds"),
            std::string::npos);
  EXPECT_TRUE(ClosedWithin(slow, 5000)) << "by the server started with SIGALRM blocked";
  close(slow);
}

// A listener on an address and port of its own (port 0: any free one).
class OtherListener {
 public:
  explicit OtherListener(const std::string& addr, const std::string& service = "0") {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(service.c_str())));
    inet_pton(AF_INET, addr.c_str(), &sa.sin_addr);
    socklen_t len = sizeof sa;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
      close(fd_);
      fd_ = -1;
    }
    port_ = ntohs(sa.sin_port);
  }
  ~OtherListener() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  std::string service() const { return std::to_string(port_); }
  // Accepts one connection; -1 when none can be had.
  int Accept() const { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  // Accepts one connection that comes within the time given; -1 when none.
  int AcceptWithin(int timeout_ms) const {
    pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1 ? Accept() : -1;
  }
  int fd() const { return fd_; }
  // True when a connection came in.
  bool Reached() const {
    pollfd p = {fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A request under a service that is not the server's own is never passed on:
// the server is no relay to other ports. What it serves itself it serves
// under any service.
TEST_F(ServerOnHosts, RefusesAServiceThatIsNotItsOwn) {
  OtherListener other(hosts_->Addr("beta"));
  ASSERT_TRUE(other.ok());
  const std::string target = hosts_->Tmp("alpha") + "/relayed";
  static const struct {
    const char* name;
    Request_code op;
    const char* from;
    const char* to;
  } cases[] = {
      {"exists passed on", FSOPEXISTS, "beta", ""},
      {"copy passed on", FSOPCOPY, "beta", "alpha"},
  };
  for (const char* service : {"other", "no-such-service"}) {
    for (const auto& c : cases) {
      const std::string svc = std::string(service) == "other" ? other.service() : service;
      SCOPED_TRACE(std::string(c.name) + " under " + svc);
      const std::string request = WireRequest(c.op, svc, c.from, FS_OBJ_PATH, "/etc/hostname", c.to,
                                              c.op == FSOPCOPY ? FS_OBJ_PATH : 0,
                                              c.op == FSOPCOPY ? target : "");
      EXPECT_EQ(Ask(hosts_->Addr("alpha"), hosts_->service(), request), FS_SYSTEM_CONFIG);
      EXPECT_FALSE(other.Reached());
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
  EXPECT_NE(kvwtest::ReadFile(hosts_->Trace("alpha")).find("service " + other.service() + " is not this server's\n"),
            std::string::npos);
  // A request that the server serves itself connects nowhere: served under
  // any service, as a client behind a translated port or with a name that
  // this host's services database lacks sends it.
  for (const std::string& svc : {other.service(), std::string("no-such-service"), " " + hosts_->service()}) {
    SCOPED_TRACE("exists here under " + svc);
    EXPECT_EQ(Ask(hosts_->Addr("alpha"), hosts_->service(),
                  WireRequest(FSOPEXISTS, svc, "alpha", FS_OBJ_PATH, "/etc/hostname")),
              FS_OK);
  }
  // The server's own service, by its number with leading blanks, is passed on.
  EXPECT_EQ(Ask(hosts_->Addr("alpha"), hosts_->service(),
                WireRequest(FSOPEXISTS, " " + hosts_->service(), "beta", FS_OBJ_PATH, "/etc/hostname")),
            FS_OK);
  EXPECT_FALSE(other.Reached());
}

// A connection to addr:service made from the source address src, or -1.
int ConnectFrom(const std::string& src, const std::string& addr, const std::string& service) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, src.c_str(), &from.sin_addr);
  inet_pton(AF_INET, addr.c_str(), &to.sin_addr);
  to.sin_port = htons(static_cast<uint16_t>(std::atoi(service.c_str())));
  if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                  connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)) {
    close(fd);
    fd = -1;
  }
  return fd;
}


// A TCP relay, as a port forward in front of a server: every connection to
// addr:service is passed on to to:service, in processes of their own.
class Relay {
 public:
  Relay(const std::string& addr, const std::string& to, const std::string& service) : listener_(addr, service) {
    if (!listener_.ok()) return;
    pid_ = fork();
    if (pid_ != 0) return;
    kvwtest::EndWithParent();
    for (;;) {
      int in = listener_.Accept();
      if (in < 0) continue;
      if (fork() == 0) {
        kvwtest::EndWithParent();
        int out = -1;
        if (fs_host_connect(to.c_str(), service.c_str(), &out) == 0) Pump(in, out);
        _exit(0);
      }
      close(in);
    }
  }
  ~Relay() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0; }

 private:
  // Copies each side to the other until either ends.
  static void Pump(int a, int b) {
    char buf[8192];
    for (;;) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents == 0) continue;
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        if (n <= 0 || write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n) return;
      }
    }
  }
  OtherListener listener_;
  pid_t pid_ = -1;
};

// A request that comes back to a server that is passing it on, by a way that
// no address shows (a relay in front of the server, two hosts files that each
// name the other's server "peer", three that name the next one "ring"), is
// refused with -40 after a few rounds,
// the refusal runs back along the chain, and every process is freed.
TEST_F(ServerOnHosts, RefusesARequestThatComesBack) {
  const std::string svc = hosts_->service();
  ASSERT_TRUE(hosts_->AddAlias("alpha", Spare(0), "relayed"));
  ASSERT_TRUE(hosts_->AddAlias("alpha", hosts_->Addr("beta"), "peer"));
  ASSERT_TRUE(hosts_->AddAlias("beta", hosts_->Addr("alpha"), "peer"));
  ASSERT_TRUE(hosts_->AddAlias("alpha", hosts_->Addr("beta"), "ring"));
  ASSERT_TRUE(hosts_->AddAlias("beta", hosts_->Addr("gamma"), "ring"));
  ASSERT_TRUE(hosts_->AddAlias("gamma", hosts_->Addr("alpha"), "ring"));
  Relay relay(Spare(0), hosts_->Addr("alpha"), svc);
  ASSERT_TRUE(relay.ok());
  const std::string file = hosts_->Tmp("alpha") + "/loop";
  ASSERT_TRUE(kvwtest::WriteFile(file, "l"));
  const std::string target = hosts_->Tmp("alpha") + "/loop-target";
  static const struct {
    const char* name;
    Request_code op;
    const char* from;
    const char* to;
    int type_from = FS_OBJ_PATH;
  } cases[] = {
      {"exists through a relay", FSOPEXISTS, "relayed", ""},
      {"copy through a relay", FSOPCOPY, "relayed", "alpha"},
      {"exists between peers", FSOPEXISTS, "peer", ""},
      {"copy between peers", FSOPCOPY, "peer", "alpha"},
      {"copy to a peer", FSOPCOPY, "alpha", "peer"},
      {"exists around three servers", FSOPEXISTS, "ring", ""},
      {"move around three servers", FSOPMOVE, "ring", "alpha"},
      {"cookie list around three servers", FSOPCOPY, "ring", "alpha", FS_OBJ_COOKIE_LIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool copy = c.op == FSOPCOPY || c.op == FSOPMOVE;
    EXPECT_EQ(Ask(hosts_->Addr("alpha"), svc,
                  WireRequest(c.op, svc, c.from, c.type_from, c.type_from == FS_OBJ_PATH ? file : "", c.to,
                              copy ? FS_OBJ_PATH : 0, copy ? target : ""),
                  20),
              FS_CANNOT_CONNECT);
    for (const char* host : {"alpha", "beta", "gamma"}) EXPECT_EQ(ChildrenAfterAWhile(hosts_->ServerPid(host)), 0) << host;
    EXPECT_EQ(kvwtest::ReadFile(file), "l");
    EXPECT_FALSE(std::filesystem::exists(target));
    // Every child is free again: a request is answered at once.
    EXPECT_EQ(Ask(hosts_->Addr("alpha"), svc, WireRequest(FSOPEXISTS, svc, "alpha", FS_OBJ_PATH, file), 5), FS_OK);
  }
  EXPECT_NE(kvwtest::ReadFile(hosts_->Trace("alpha")).find("is being passed on 2 times already: a loop\n"),
            std::string::npos);
}

// Two clients may send the identical request in the same second (two checks
// of one store at once): both copies are passed on, and both are answered.
TEST_F(ServerOnHosts, PassesOnTwoIdenticalRequestsAtOnce) {
  const std::string svc = hosts_->service();
  OtherListener next(Spare(1), svc);
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(hosts_->AddAlias("alpha", Spare(1), "next-server"));
  const std::string request = WireRequest(FSOPEXISTS, svc, "next-server", FS_OBJ_PATH, "/same");
  int clients[2], passed[2];
  for (int& fd : clients) {
    ASSERT_EQ(fs_host_connect(hosts_->Addr("alpha").c_str(), svc.c_str(), &fd), 0);
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  }
  // Both copies reach the next server before it answers either.
  for (int& fd : passed) {
    fd = next.AcceptWithin(5000);
    ASSERT_GE(fd, 0);
  }
  for (int fd : passed) ASSERT_EQ(write(fd, kMissing.data(), kMissing.size()), 8);
  for (int fd : clients) {
    EXPECT_EQ(Reply(fd, 5000), kMissing);
    close(fd);
  }
  for (int fd : passed) close(fd);
}

// A forwarding process whose client closes its connection stops waiting on
// the next server and closes its forward, so a chain unwinds hop by hop: the
// client of alpha, alpha to beta, beta to a server that never answers. The
// connections that the servers hold have keepalive.
TEST_F(ServerOnHosts, AForwardEndsWhenItsClientHasGone) {
  const std::string svc = hosts_->service();
  OtherListener silent(Spare(2), svc);
  ASSERT_TRUE(silent.ok());
  ASSERT_TRUE(hosts_->AddAlias("alpha", hosts_->Addr("beta"), "far"));
  ASSERT_TRUE(hosts_->AddAlias("beta", Spare(2), "far"));
  int client = -1;
  ASSERT_EQ(fs_host_connect(hosts_->Addr("alpha").c_str(), svc.c_str(), &client), 0);
  const std::string request = WireRequest(FSOPEXISTS, svc, "far", FS_OBJ_PATH, "/far");
  ASSERT_EQ(write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  int held = silent.AcceptWithin(5000);
  ASSERT_GE(held, 0);
  const struct {
    const char* name;
    bool local;  // where is the socket's own address, else its peer's
    std::string where;
  } sockets[] = {
      {"accepted by alpha", true, hosts_->Addr("alpha") + ":" + svc},
      {"accepted by beta", true, hosts_->Addr("beta") + ":" + svc},
      {"forwarded by beta", false, Spare(2) + ":" + svc},
  };
  const std::string ss = RunProgram({"/bin/sh", "-c", "ss -Htno state established"}).out;
  for (const auto& k : sockets) {
    SCOPED_TRACE(k.name);
    bool found = false, keepalive = true;
    std::istringstream lines(ss);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string recv, send, local, peer, timer;
      words >> recv >> send >> local >> peer >> timer;
      if ((k.local ? local : peer) != k.where) continue;
      found = true;
      keepalive = keepalive && timer.find("keepalive") != std::string::npos;
    }
    EXPECT_TRUE(found && keepalive) << ss;
  }
  close(client);
  EXPECT_TRUE(ClosedWithin(held, 10000));
  close(held);
  EXPECT_EQ(ChildrenAfterAWhile(hosts_->ServerPid("alpha")), 0);
  EXPECT_EQ(ChildrenAfterAWhile(hosts_->ServerPid("beta")), 0);
  EXPECT_NE(kvwtest::ReadFile(hosts_->Trace("alpha")).find("the client has closed its connection: the wait ends\n"),
            std::string::npos);
}

// A forwarding process whose next server does not take its connection (a
// listen queue that is full, a host that drops what is sent to it) stops
// connecting when its client closes, as it stops waiting for an answer.
TEST_F(ServerOnHosts, AForwardThatConnectsEndsWhenItsClientHasGone) {
  const std::string svc = hosts_->service();
  int full = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(full, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(svc.c_str())));
  inet_pton(AF_INET, Spare(4).c_str(), &sa.sin_addr);
  int one = 1;
  setsockopt(full, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ASSERT_EQ(bind(full, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(full, 0), 0);
  std::vector<int> queued;  // fill its listen queue: further connections wait
  for (int i = 0; i < 3; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    queued.push_back(fd);
  }
  ASSERT_TRUE(hosts_->AddAlias("alpha", Spare(4), "unanswering"));
  int client = -1;
  ASSERT_EQ(fs_host_connect(hosts_->Addr("alpha").c_str(), svc.c_str(), &client), 0);
  const std::string request = WireRequest(FSOPEXISTS, svc, "unanswering", FS_OBJ_PATH, "/far");
  ASSERT_EQ(write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  usleep(300000);  // alpha's process is connecting
  EXPECT_EQ(Children(hosts_->ServerPid("alpha"), false), 1);
  close(client);
  EXPECT_EQ(ChildrenAfterAWhile(hosts_->ServerPid("alpha")), 0);
  for (int fd : queued) close(fd);
  close(full);
}

// Connections of one address that send nothing or send slowly, four times as
// many as the server has children, neither get a child before their first
// bytes nor hold more than half of the children: a client elsewhere is
// served at once.
TEST_F(ServerOnHosts, IdleAndSlowPeersLeaveChildrenToOthers) {
  const std::string svc = hosts_->service();
  const std::string file = hosts_->Tmp("alpha") + "/busy";
  ASSERT_TRUE(kvwtest::WriteFile(file, "b"));
  const std::string request = WireRequest(FSOPEXISTS, svc, "alpha", FS_OBJ_PATH, file);
  std::vector<int> holders;
  for (int i = 0; i < 4 * kChildren; ++i) {
    int fd = ConnectFrom(Spare(3), hosts_->Addr("alpha"), svc);
    ASSERT_GE(fd, 0);
    if (i % 2 == 1) {
      ASSERT_EQ(write(fd, request.data(), 1), 1);  // slow: one byte so far
    }
    holders.push_back(fd);
  }
  usleep(200000);
  EXPECT_LE(Children(hosts_->ServerPid("alpha"), false), kChildren / 2);
  int stat = hosts_->RunOn("gamma", [&] {
    alarm(10);  // far below the 30 seconds that a held child would take
    return fs_exists(svc.c_str(), "alpha", FS_OBJ_PATH, file.c_str());
  });
  EXPECT_EQ(stat, 0);
  EXPECT_LE(Children(hosts_->ServerPid("alpha"), false), kChildren / 2);
  for (int fd : holders) close(fd);
  EXPECT_EQ(ChildrenAfterAWhile(hosts_->ServerPid("alpha")), 0);
}

// Runs "fileserver -i" on a connection accepted by listener, as inetd starts
// it, sends it the request and returns its reply ("" when none came).
std::string ServeOnSocket(const OtherListener& listener, const std::string& ini, const std::string& request) {
  int client = -1;
  if (fs_host_connect("127.0.0.1", listener.service().c_str(), &client) != 0) return "";
  int conn = listener.Accept();
  if (conn < 0) {
    close(client);
    return "";
  }
  pid_t pid = fork();
  if (pid == 0) {
    kvwtest::EndWithParent();
    dup2(conn, 0);
    dup2(conn, 1);
    setenv("FILESERVER", ini.c_str(), 1);
    std::string prog = ProgramPath("fileserver");
    execl(prog.c_str(), prog.c_str(), "-i", nullptr);
    _exit(127);
  }
  close(conn);
  std::string reply;
  if (write(client, request.data(), request.size()) == static_cast<ssize_t>(request.size())) reply = Reply(client, 5000);
  close(client);
  waitpid(pid, nullptr, 0);
  return reply;
}

// A server on standard input and output that is a TCP socket takes the port
// of that socket as its own, serves what it holds under any service and
// passes on only under its own.
TEST(FileServer, StandardIoServerTakesThePortOfItsSocket) {
  kvwtest::ScopedTempDir dir;
  const std::string ini = dir.Join("fs.ini");
  ASSERT_TRUE(kvwtest::WriteFile(ini, "[Directories]\nNumFileRoots=0\nTempDir=" + dir.path() + "\n"));
  const std::string file = dir.Join("here");
  ASSERT_TRUE(kvwtest::WriteFile(file, "h"));
  OtherListener listener("127.0.0.1");
  ASSERT_TRUE(listener.ok());
  OtherListener elsewhere("127.0.0.1");
  ASSERT_TRUE(elsewhere.ok());
  static const struct {
    const char* name;
    bool own_service;
    const char* from;  // "" stands for this host
    int want;
  } cases[] = {
      {"own port, here", true, "", FS_OK},
      {"another port, here", false, "", FS_OK},
      {"own port, passed on to this machine", true, "127.3.4.5", FS_CANNOT_CONNECT},
      {"another port, passed on", false, "127.3.4.5", FS_SYSTEM_CONFIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string svc = c.own_service ? listener.service() : elsewhere.service();
    const std::string reply = ServeOnSocket(
        listener, ini, WireRequest(FSOPEXISTS, svc, c.from[0] != '\0' ? c.from : get_host_name(), FS_OBJ_PATH, file));
    ASSERT_EQ(reply.size(), 8u);
    EXPECT_EQ(static_cast<int>(ntohl(*reinterpret_cast<const uint32_t*>(reply.data()))), c.want);
  }
  // The processes of that server share the table of requests passed on
  // through a file in TempDir, for this user only.
  struct stat st;
  ASSERT_EQ(stat(dir.Join(".fileserver." + listener.service() + ".passing").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A table file in TempDir that is a second name of another file of the
// server's user (a hard link that someone made there) is never used: the
// other file is neither grown nor written.
TEST(FileServer, StandardIoServerNeverWritesATableThatIsAHardLink) {
  kvwtest::ScopedTempDir dir;
  const std::string ini = dir.Join("fs.ini");
  ASSERT_TRUE(kvwtest::WriteFile(ini, "[Directories]\nNumFileRoots=0\nTempDir=" + dir.path() + "\n"));
  OtherListener listener("127.0.0.1");
  ASSERT_TRUE(listener.ok());
  const std::string victim = dir.Join("victim");
  ASSERT_TRUE(kvwtest::WriteFile(victim, "keep me\n"));
  ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
  ASSERT_EQ(link(victim.c_str(), dir.Join(".fileserver." + listener.service() + ".passing").c_str()), 0);
  // Passed on, and refused there as this same machine.
  const std::string reply =
      ServeOnSocket(listener, ini, WireRequest(FSOPEXISTS, listener.service(), "127.3.4.5", FS_OBJ_PATH, "/x"));
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(static_cast<int>(ntohl(*reinterpret_cast<const uint32_t*>(reply.data()))), FS_CANNOT_CONNECT);
  EXPECT_EQ(std::filesystem::file_size(victim), 8u);
  EXPECT_EQ(kvwtest::ReadFile(victim).substr(0, 8), "keep me\n");
}

// ---- The trace of a server ----------------------------------------------------

// Runs "fileserver -i" on one request in its wire form and returns what it
// did; the reply's stat is then ReplyStat(result.out).
kvwtest::ProgramResult ServeOne(const std::string& ini, const std::string& wire) {
  return RunProgram({ProgramPath("fileserver"), "-i"}, wire, {{"FILESERVER", ini}});
}

// The stat of an 8-byte reply, or 1 when there is none.
int ReplyStat(const std::string& reply) {
  if (reply.size() < 8) return 1;
  return static_cast<int>(ntohl(*reinterpret_cast<const uint32_t*>(reply.data())));
}

long long SizeOf(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// How often text occurs in where.
int Count(const std::string& where, const std::string& text) {
  int n = 0;
  for (size_t at = where.find(text); at != std::string::npos; at = where.find(text, at + text.size())) ++n;
  return n;
}

// The fields of a request are traced before its authenticator is checked,
// and its host names again when it is passed on: each is shown with its
// control characters escaped and cut at the path limit, so that a sender can
// neither write a line of its choosing into /tmp/dbg nor make it grow by the
// size of its fields.
TEST(FileServer, TraceShowsTheFieldsOfARequestEscapedAndCut) {
  if (!kvwtest::PrivateTmpAvailable()) KVW_SKIP_OR_FAIL("no private mount namespace for /tmp");
  int rc = kvwtest::RunInChild(
      [] {
        kvwtest::ScopedTempDir dir;
        const std::string ini = dir.Join("fs.ini");
        if (!kvwtest::WriteFile(ini, "[Directories]\nNumFileRoots=0\n")) return 1;
        const std::string big(60 * 1024, 'o');
        const std::string from = "nohost\nFORGED line", to = "tab\there\\x\x01\x7f";
        static const struct {
          const char* name;
          bool wrong_auth;
          int stat;
          const char* line;  // shown once per request
        } cases[] = {
            {"refused", true, FS_NO_AUTH, "fs_to          tab\\there\\\\x\\x01\\x7f\n"},
            {"passed on", false, FS_CANNOT_CONNECT,
             "FSOPCOPY from nohost\\nFORGED line to tab\\there\\\\x\\x01\\x7f\n"},
        };
        int step = 10;
        for (const auto& c : cases) {
          kvwtest::HandRequest r(FSOPCOPY, "0", from, FS_OBJ_PATH, big, to, FS_OBJ_PATH, "\r\n" + big);
          if (c.wrong_auth) r.auth[0] = r.auth[0] == 'x' ? 'y' : 'x';
          const std::string wire = r.Wire();
          if (wire.empty()) return step;
          const long long before = std::max(SizeOf("/tmp/dbg"), 0LL);
          const int kRequests = 20;
          for (int i = 0; i < kRequests; ++i)
            if (ReplyStat(ServeOne(ini, wire).out) != c.stat) return step + 1;
          // Each field shows at most FS_MAX_PATH of its characters: a few
          // KiB a request, far below the 120 KiB that the fields hold.
          const std::string trace = kvwtest::ReadFile("/tmp/dbg").substr(static_cast<size_t>(before));
          if (trace.size() > kRequests * 8 * 1024) return step + 2;
          std::istringstream lines(trace);
          for (std::string line; std::getline(lines, line);) {
            // Every line is the trace's own: a process id in six columns first.
            if (line.size() < 7 || line[6] != ' ' || line.find_first_not_of(" 0123456789") < 6) return step + 3;
            if (line.find("FORGED") != std::string::npos && line.find("nohost\\nFORGED line") == std::string::npos)
              return step + 4;
          }
          if (Count(trace, c.line) != kRequests) return step + 5;
          if (Count(trace, "fs_from        nohost\\nFORGED line\n") != kRequests) return step + 6;
          if (Count(trace, "obj_from       " + big.substr(0, FS_MAX_PATH) + "\\...\n") != kRequests) return step + 7;
          if (Count(trace, "obj_to         \\r\\n" + big.substr(0, FS_MAX_PATH - 2) + "\\...\n") != kRequests)
            return step + 8;
          step += 10;
        }
        return 0;
      },
      true);
  EXPECT_EQ(rc, 0);
}

// A /tmp/dbg that another user made beforehand, or one with a second link
// (to a victim file), is never written: the server goes on without its
// trace and says so on standard error at most once a clock second.
TEST(FileServer, TraceFileOfAnotherUserOrWithASecondLinkIsNotWritten) {
  if (!kvwtest::PrivateTmpAvailable()) KVW_SKIP_OR_FAIL("no private mount namespace for /tmp");
  if (access("/usr/bin/setpriv", X_OK) != 0 || geteuid() != 0) KVW_SKIP_OR_FAIL("needs root and setpriv");
  int rc = kvwtest::RunInChild(
      [] {
        kvwtest::ScopedTempDir dir;
        const std::string ini = dir.Join("fs.ini");
        const std::string file = dir.Join("here");
        if (!kvwtest::WriteFile(ini, "[Directories]\nNumFileRoots=0\n") || !kvwtest::WriteFile(file, "h")) return 1;
        static const struct {
          const char* name;
          const char* shell;  // makes /tmp/dbg before the request
          bool as_nobody;
          bool written;
        } cases[] = {
            {"made by root", ": >/tmp/dbg", false, true},
            {"made by nobody, mode 0600", "umask 077; : >/tmp/dbg", true, false},
            {"made by nobody, mode 0666", "umask 0; : >/tmp/dbg", true, false},
            {"a second link to a victim", "echo precious >/tmp/victim && ln /tmp/victim /tmp/dbg", false, false},
        };
        int step = 10;
        for (const auto& c : cases) {
          RunProgram({"/bin/rm", "-f", "/tmp/dbg", "/tmp/victim"});
          std::vector<std::string> make = {"/bin/sh", "-c", c.shell};
          if (c.as_nobody)
            make.insert(make.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
          if (RunProgram(make).status != 0) return step;
          const std::string before = kvwtest::ReadFile("/tmp/dbg");
          const long long first = trace_second();
          auto r = ServeOne(ini, ExistsRequest(file));
          const long long last = trace_second();
          if (r.out != kFound) return step + 1;
          const std::string after = kvwtest::ReadFile("/tmp/dbg");
          const int complaints = Count(r.err, "ERROR: cannot open '/tmp/dbg'\n");
          if (c.written) {
            if (after.size() <= before.size() || complaints != 0) return step + 2;
          } else {
            if (after != before) return step + 3;
            if (complaints < 1 || complaints > last - first + 1) return step + 4;
          }
          step += 10;
        }
        return 0;
      },
      true);
  EXPECT_EQ(rc, 0);
}

// Writes an ini file of one host: its roots (each given as a path), TempDir.
bool WriteHostIni(const std::string& ini, const std::vector<std::string>& roots, const std::string& temp) {
  std::string text = "[Directories]\nNumFileRoots=" + std::to_string(roots.size()) + "\n";
  for (size_t i = 0; i < roots.size(); ++i) text += "Fileroot" + std::to_string(i + 1) + "=" + roots[i] + "\n";
  return kvwtest::WriteFile(ini, text + "TempDir=" + temp + "\n");
}

// The cookie list of a host with a root that is missing, or no directory,
// fails with -60 and the line of the list's failing start directory.
TEST(FileServer, CookieListOfAMissingRootTracesItsStartDirectory) {
  if (!kvwtest::PrivateTmpAvailable()) KVW_SKIP_OR_FAIL("no private mount namespace for /tmp");
  int rc = kvwtest::RunInChild(
      [] {
        kvwtest::ScopedTempDir dir;
        const std::string ini = dir.Join("fs.ini"), temp = dir.Join("tmp"), root2 = dir.Join("root2");
        if (mkdir(temp.c_str(), 0755) != 0 || mkdir(dir.Join("root1").c_str(), 0755) != 0) return 1;
        if (!WriteHostIni(ini, {dir.Join("root1"), root2}, temp)) return 2;
        static const struct {
          const char* name;
          bool plain_file;
          int error;
        } cases[] = {{"missing", false, ENOENT}, {"a plain file", true, ENOTDIR}};
        int step = 10;
        for (const auto& c : cases) {
          if (c.plain_file && !kvwtest::WriteFile(root2, "x")) return step;
          const long long before = std::max(SizeOf("/tmp/dbg"), 0LL);
          auto r = ServeOne(ini, kvwtest::HandRequest(FSOPEXISTS, "0", get_host_name(), FS_OBJ_COOKIE_LIST, "").Wire());
          if (ReplyStat(r.out) != FS_SYSTEM_CONFIG) return step + 1;
          const std::string trace = kvwtest::ReadFile("/tmp/dbg").substr(static_cast<size_t>(before));
          if (Count(trace, "could not change to start dir, errno " + std::to_string(c.error) + "\n") != 1)
            return step + 2;
          if (trace.find("is missing") != std::string::npos) return step + 3;
          if (!std::filesystem::is_empty(temp)) return step + 4;
          step += 10;
        }
        return 0;
      },
      true);
  EXPECT_EQ(rc, 0);
}

// A server ended by SIGTERM or SIGINT while it writes a cookie list leaves
// no list behind, as it leaves no part.
TEST(FileServer, SignalDuringACookieListLeavesNoList) {
  if (!kvwtest::PrivateTmpAvailable()) KVW_SKIP_OR_FAIL("no private mount namespace for /tmp");
  int rc = kvwtest::RunInChild(
      [] {
        kvwtest::ScopedTempDir dir;
        const std::string ini = dir.Join("fs.ini"), temp = dir.Join("tmp"), root = dir.Join("root1");
        if (mkdir(temp.c_str(), 0755) != 0 || mkdir(root.c_str(), 0755) != 0) return 1;
        if (!WriteHostIni(ini, {root}, temp)) return 2;
        // Every cookie of three letters: a list long enough to be caught.
        for (char a = 'a'; a <= 'z'; ++a) {
          for (char b = 'a'; b <= 'z'; ++b) {
            const std::string level = root + "/d" + a + b;
            if (mkdir(level.c_str(), 0755) != 0) return 3;
            for (char c = 'a'; c <= 'z'; ++c) {
              int fd = open((level + "/f" + c).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
              if (fd < 0) return 4;
              close(fd);
            }
          }
        }
        const std::string wire = kvwtest::HandRequest(FSOPEXISTS, "0", get_host_name(), FS_OBJ_COOKIE_LIST, "").Wire();
        int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, temp.c_str(), IN_CREATE) < 0) return 5;
        int step = 10;
        for (int sig : {SIGTERM, SIGINT}) {
          bool caught = false;
          // A list that ends before the signal comes proves nothing: again.
          for (int attempt = 0; attempt < 10 && !caught; ++attempt) {
            int sv[2];
            if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return step;
            const long long before = std::max(SizeOf("/tmp/dbg"), 0LL);
            pid_t pid = fork();
            if (pid == 0) {
              dup2(sv[1], 0);
              dup2(sv[1], 1);
              setenv("FILESERVER", ini.c_str(), 1);
              const std::string prog = ProgramPath("fileserver");
              execl(prog.c_str(), prog.c_str(), "-i", nullptr);
              _exit(127);
            }
            close(sv[1]);
            if (write(sv[0], wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) return step + 1;
            pollfd p = {watch, POLLIN, 0};
            if (poll(&p, 1, 20000) != 1) return step + 2;
            char events[4096];
            if (read(watch, events, sizeof events) <= 0) return step + 3;
            kill(pid, sig);
            int status = 0;
            waitpid(pid, &status, 0);
            close(sv[0]);
            const std::string trace = kvwtest::ReadFile("/tmp/dbg").substr(static_cast<size_t>(before));
            caught = WIFSIGNALED(status) && WTERMSIG(status) == sig &&
                     trace.find(">create_cookie_list") != std::string::npos &&
                     trace.find("<create_cookie_list") == std::string::npos;
            if (!std::filesystem::is_empty(temp)) return step + 4;
          }
          if (!caught) return step + 5;
          step += 10;
        }
        return 0;
      },
      true);
  EXPECT_EQ(rc, 0);
}

}  // namespace
