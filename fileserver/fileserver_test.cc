// The file server program: start-up failures, one connection on standard
// input and output, and the limit on connections served at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <dirent.h>
#include <string>

#include "fs.h"
#include "fs_lib.h"
#include "fs_test_support.h"
#include "fs_util.h"
#include "test_support.h"
#include "xdrobj.h"

namespace {

using kvwtest::ProgramPath;
using kvwtest::RunProgram;

// An exists request for a plain path on this host, stamped and
// authenticated as the client library does, in its wire form.
std::string ExistsRequest(const std::string& path) {
  std::string host = get_host_name();
  std::string empty, service = "0";
  Request req;
  std::memset(&req, 0, sizeof req);
  req.req = FSOPEXISTS;
  req.uid = -1;
  req.request_from = host.data();
  fs_get_datetime(&req.datetime);
  req.service = service.data();
  req.fs_from = host.data();
  req.type_from = FS_OBJ_PATH;
  req.obj_from = const_cast<char*>(path.c_str());
  req.fs_to = empty.data();
  req.obj_to = empty.data();
  char auth[14];
  fs_create_authentication(&req, auth);
  req.auth = auth;
  char buf[4096];
  XDR x;
  xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
  EXPECT_TRUE(xdr_Request(&x, &req));
  std::string out(buf, xdr_getpos(&x));
  xdr_destroy(&x);
  return out;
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

// A listening file server on 127.0.0.1 and a free port, ended with the test.
class ListeningServer {
 public:
  explicit ListeningServer(const std::string& ini, int children) {
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
      port_ = FreePort();
      pid_t pid = fork();
      if (pid == 0) {
        setenv("FILESERVER", ini.c_str(), 1);
        std::string p = std::to_string(port_), c = std::to_string(children);
        std::string prog = ProgramPath("fileserver");
        execl(prog.c_str(), prog.c_str(), "-a", "127.0.0.1", "-c", c.c_str(), p.c_str(), nullptr);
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
  // A connected socket to the server, or -1.
  int Connect() const {
    int fd = -1;
    return fs_host_connect("127.0.0.1", std::to_string(port_).c_str(), &fd) == 0 ? fd : -1;
  }

 private:
  static int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
    close(s);
    return ntohs(sa.sin_port);
  }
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
  int n = 0;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    std::string stat = kvwtest::ReadFile(std::string("/proc/") + e->d_name + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && (!zombies_only || state == 'Z')) ++n;
  }
  closedir(d);
  return n;
}

TEST(FileServer, LimitsConnectionsAtOnceAndReapsChildren) {
  kvwtest::ScopedTempDir dir;
  const std::string ini = dir.Join("fs.ini");
  ASSERT_TRUE(kvwtest::WriteFile(ini, "[Directories]\nNumFileRoots=0\n"));
  const std::string file = dir.Join("here");
  ASSERT_TRUE(kvwtest::WriteFile(file, "h"));
  ListeningServer server(ini, 1);
  ASSERT_TRUE(server.ok());
  const std::string request = ExistsRequest(file);

  int idle = server.Connect();  // holds the one child, sends nothing
  ASSERT_GE(idle, 0);
  usleep(100000);
  int waiting = server.Connect();
  ASSERT_GE(waiting, 0);
  ASSERT_EQ(write(waiting, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(Reply(waiting, 300), "");  // not served while the other is
  close(idle);  // that child ends: its request cannot be read
  EXPECT_EQ(Reply(waiting, 5000), kFound);
  close(waiting);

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
        const std::string request = ExistsRequest(file);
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

}  // namespace
