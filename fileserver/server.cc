// The file server: listening, forking, serving one request per connection.
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fs.h"
#include "fs_handler.h"
#include "fs_lib.h"
#include "fs_part.h"
#include "fs_util.h"
#include "fsclient.h"
#include "xdrobj.h"

namespace {

volatile sig_atomic_t sStop = 0;

void OnStop(int) { sStop = 1; }
void OnChild(int) {}

// The connection whose Request is awaited, and whether its time ran out.
volatile sig_atomic_t sAwaited = -1;
volatile sig_atomic_t sDeadlinePassed = 0;

// The Request's time is up: the blocked read ends as at the end of the input.
void OnDeadline(int) {
  sDeadlinePassed = 1;
  if (shutdown(sAwaited, SHUT_RD) != 0) _exit(1);  // no socket to shut down
}

// Reads the Request of the connection, allowing it FSV_REQUEST_DEADLINE
// seconds. Returns 0, or -2 when it cannot be read in that time.
int ReceiveRequest(Xdr_object* conn, int fd, Request* req) {
  struct sigaction sa, old;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnDeadline;  // no SA_RESTART: a blocked read is broken off
  sigaction(SIGALRM, &sa, &old);
  sAwaited = fd;
  sDeadlinePassed = 0;
  alarm(FSV_REQUEST_DEADLINE);
  int r = fs_recv_req(conn, req);
  alarm(0);
  sigaction(SIGALRM, &old, nullptr);
  if (r != 0 && sDeadlinePassed) fs_log("fileserver: no whole request within %u seconds\n", FSV_REQUEST_DEADLINE);
  return r;
}

// Ended by a signal (a stop of the server sends SIGTERM to its whole process
// group): a file half received, and a cookie list, go with the process.
void OnEnd(int sig) {
  fs_remove_pending_part();
  fs_remove_pending_cookie_list();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Standard input that is a TCP socket: its port is this server's, on every
// address (inetd and socket units listen so).
void OwnServerOfStandardInput() {
  struct sockaddr_in local;
  socklen_t len = sizeof local;
  if (getsockname(0, reinterpret_cast<struct sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET)
    return;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  fs_set_own_server(&local, nullptr);
}

// A start-up failure: standard error and the system log.
void StartupFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
void StartupFailure(const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::fprintf(stderr, "fileserver: %s\n", text);
  syslog(LOG_ERR, "%s", text);
}

void Usage(const char* prog) {
  std::fprintf(stderr,
               "Usage: %s [-a address] [-c children] <service>\n"
               "       %s -i\n",
               prog, prog);
}

}  // namespace

int fsv_parse_args(int argc, char** argv, Fsv_options* options) {
  int opt;
  while ((opt = getopt(argc, argv, "a:c:i")) != -1) {
    switch (opt) {
      case 'a':
        options->address = optarg;
        break;
      case 'c': {
        char* end = nullptr;
        long n = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || n < 1 || n > 100000) {
          std::fprintf(stderr, "%s: -c wants a number of children from 1 to 100000\n", argv[0]);
          return -1;
        }
        options->max_children = static_cast<int>(n);
        break;
      }
      case 'i':
        options->standard_io = true;
        break;
      default:
        Usage(argv[0]);
        return -1;
    }
  }
  if (options->standard_io) {
    if (optind != argc) {
      Usage(argv[0]);
      return -1;
    }
    return 0;
  }
  if (optind + 1 != argc) {
    Usage(argv[0]);
    return -1;
  }
  options->service = argv[optind];
  return 0;
}

int fsv_check_environment() {
  if (std::getenv("FILESERVER") == nullptr) {
    StartupFailure("FILESERVER names no ini file");
    return -1;
  }
  return 0;
}

void fsv_quiet_stderr_on_socket() {
  struct stat in, err;
  if (fstat(0, &in) != 0 || fstat(2, &err) != 0) return;
  if (S_ISSOCK(in.st_mode) && in.st_dev == err.st_dev && in.st_ino == err.st_ino) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
}

int fsv_serve_connection(int fd) {
  if (fd < 0) OwnServerOfStandardInput();
  struct sigaction end;
  std::memset(&end, 0, sizeof end);
  end.sa_handler = OnEnd;
  sigaction(SIGTERM, &end, nullptr);
  sigaction(SIGINT, &end, nullptr);
  Xdr_object* conn = xdrobj_init(nullptr, "", fd);
  if (conn == nullptr) {
    if (fd >= 0) close(fd);
    return -1;
  }
  Request req;
  std::memset(&req, 0, sizeof req);
  int result = -1;
  if (ReceiveRequest(conn, fd < 0 ? 0 : fd, &req) != 0) {
    fs_log("fileserver: request cannot be read\n");
  } else {
    // A request code that the handler does not know is refused.
    Response res = {FS_INVALID_PARAMS, -1};
    fs_handle_request(&req, &res, conn);
    if (fs_send_res(conn, &res) == 0) {
      result = 0;
    } else {
      fs_log("fileserver: final response cannot be sent\n");
    }
  }
  xdr_free(xdr_Request_proc, reinterpret_cast<char*>(&req));
  xdrobj_end(conn);
  return result;
}

int fsv_listen_and_serve(const Fsv_options& options) {
  unsigned port = fs_service_port(options.service.c_str());
  if (port == 0) {
    StartupFailure("no port for service '%s'", options.service.c_str());
    return 1;
  }
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, options.address.c_str(), &addr.sin_addr) != 1) {
    StartupFailure("'%s' is no IPv4 address", options.address.c_str());
    return 1;
  }
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (lfd < 0) {
    StartupFailure("socket: %s", std::strerror(errno));
    return 1;
  }
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (bind(lfd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    StartupFailure("cannot listen on %s port %u: %s", options.address.c_str(), port,
                   std::strerror(errno));
    close(lfd);
    return 1;
  }
  if (listen(lfd, SOMAXCONN) != 0) {
    StartupFailure("listen: %s", std::strerror(errno));
    close(lfd);
    return 1;
  }
  // A request is never passed on to this same server.
  fs_set_own_server(&addr, options.service.c_str());

  // The signals are taken only while waiting in ppoll, so that none is lost
  // between reaping and waiting.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = OnChild;
  sigaction(SIGCHLD, &sa, nullptr);
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  sigdelset(&waiting, SIGTERM);
  sigdelset(&waiting, SIGINT);
  sigdelset(&waiting, SIGCHLD);

  int children = 0;
  while (!sStop) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) --children;
    struct pollfd pfd = {lfd, POLLIN, 0};
    // At the limit, wait only for a child to end.
    int n = ppoll(&pfd, children < options.max_children ? 1 : 0, nullptr, &waiting);
    if (n <= 0 || !(pfd.revents & POLLIN) || children >= options.max_children) continue;
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
        syslog(LOG_ERR, "accept: %m");
        usleep(100000);  // out of descriptors or memory: give others a moment
      }
      continue;
    }
    pid_t pid = fork();
    if (pid == 0) {
      close(lfd);
      signal(SIGTERM, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      signal(SIGCHLD, SIG_DFL);
      sigprocmask(SIG_SETMASK, &waiting, nullptr);
      // A normal exit: the parent leaves no buffered output to repeat.
      std::exit(fsv_serve_connection(fd) == 0 ? 0 : 1);
    }
    if (pid < 0) {
      syslog(LOG_ERR, "fork: %m");
    } else {
      ++children;
    }
    close(fd);
  }
  close(lfd);
  return 0;
}
