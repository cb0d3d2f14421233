// The file server: listening, forking, serving one request per connection.
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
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

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "fs.h"
#include "fs_handler.h"
#include "fs_inflight.h"
#include "fs_lib.h"
#include "fs_part.h"
#include "fs_util.h"
#include "fsclient.h"
#include "get_ini.h"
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

// Reads the Request of the connection, allowing it the seconds given.
// Returns 0, or -2 when it cannot be read in that time.
int ReceiveRequest(Xdr_object* conn, int fd, Request* req, unsigned seconds) {
  struct sigaction sa, old;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnDeadline;  // no SA_RESTART: a blocked read is broken off
  sigaction(SIGALRM, &sa, &old);
  // Whatever signal mask the server was started with, the deadline comes.
  sigset_t alarm_only, mask;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarm_only, &mask);
  sAwaited = fd;
  sDeadlinePassed = 0;
  alarm(seconds);
  int r = fs_recv_req(conn, req);
  alarm(0);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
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
// address (inetd and socket units listen so). The connection gets keepalive,
// and the processes of this server share the table of the requests they pass
// on through a file in TempDir, named by the port. Returns true for a socket.
bool OwnServerOfStandardInput() {
  struct sockaddr_in local;
  socklen_t len = sizeof local;
  if (getsockname(0, reinterpret_cast<struct sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET)
    return false;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  fs_set_own_server(&local, nullptr);
  fs_keepalive(0);
  if (const char* temp = fs_ini("Directories", "TempDir")) {
    const std::string table = std::string(temp) + "/.fileserver." + std::to_string(ntohs(local.sin_port)) + ".passing";
    fs_inflight_attach(table.c_str());
  }
  return true;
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

namespace {

// Serves one connection (see fsv_serve_connection), allowing its Request the
// seconds given; *reading, when given, is cleared once the Request is read or
// has failed, and the listening process parent is woken when *parent_waits
// says it waits for that, as long as it is still this process's parent: the
// processes of a stopped server signal no one else.
int ServeConnection(int fd, unsigned seconds, int* reading = nullptr, const int* parent_waits = nullptr,
                    pid_t parent = 0) {
  const bool on_socket = fd >= 0 || OwnServerOfStandardInput();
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
  const int received = ReceiveRequest(conn, fd < 0 ? 0 : fd, &req, seconds);
  if (reading != nullptr) {
    // The parent may hold back a connection of this peer until now.
    __atomic_store_n(reading, 0, __ATOMIC_RELEASE);
    if (parent_waits != nullptr && __atomic_load_n(parent_waits, __ATOMIC_ACQUIRE) != 0 && getppid() == parent)
      kill(parent, SIGUSR1);
  }
  if (received != 0) {
    fs_log("fileserver: request cannot be read\n");
  } else {
    // The client closing its connection ends any wait on a server that the
    // request is passed on to.
    if (on_socket) fs_watch_client(fd < 0 ? 0 : fd);
    // A request code that the handler does not know is refused.
    Response res = {FS_INVALID_PARAMS, -1};
    fs_handle_request(&req, &res, conn);
    if (fs_send_res(conn, &res) == 0) {
      result = 0;
    } else {
      fs_log("fileserver: final response cannot be sent\n");
    }
  }
  fs_watch_client(-1);
  xdr_free(xdr_Request_proc, reinterpret_cast<char*>(&req));
  xdrobj_end(conn);
  return result;
}

// Hands accepted connections to processes of their own. A connection gets a
// process only once its first bytes have arrived; until then the dispatcher
// holds it, and closes it when it has sent nothing by its Request's deadline.
// The connections of one peer address that are still reading their Request
// never take more than half of the processes, so peers that send nothing or
// send slowly leave the others to every other client. When it holds as many
// connections as it can, it closes the oldest of the peer that holds the
// most (one that sent nothing first). Every accepted connection gets
// keepalive.
class Dispatcher {
 public:
  using Clock = std::chrono::steady_clock;

  Dispatcher(int lfd, int max_children)
      : lfd_(lfd), max_children_(max_children), per_peer_(std::max(1, max_children / 2)) {
    // Room for the connections held: raise the descriptor limit to its
    // ceiling, keep some for the process's own use.
    struct rlimit rl;
    long files = 1024;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
      if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 65536);
        setrlimit(RLIMIT_NOFILE, &rl);
        getrlimit(RLIMIT_NOFILE, &rl);
      }
      files = static_cast<long>(std::min<rlim_t>(rl.rlim_cur, 65536));
    }
    hold_limit_ = static_cast<std::size_t>(
        std::clamp<long>(std::clamp<long>(16L * max_children, 256, 4096), 16, std::max<long>(16, files - 64)));
    // Each child's mark "still reading its Request", shared with the children,
    // and after them the parent's mark "waiting for a reader to finish".
    void* m = mmap(nullptr, sizeof(int) * static_cast<std::size_t>(max_children + 1), PROT_READ | PROT_WRITE,
                   MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    reading_ = m == MAP_FAILED ? nullptr : static_cast<int*>(m);
    slot_used_.assign(static_cast<std::size_t>(max_children), false);
    fs_inflight_share(2 * max_children);
  }

  // Serves until *stop is set; signals are taken only inside ppoll, with the
  // mask waiting.
  void Run(const sigset_t& waiting, volatile sig_atomic_t* stop) {
    while (!*stop) {
      Reap();
      const Clock::time_point now = Clock::now();
      CloseExpired(now);
      const bool held_back = HandOut(now, waiting);
      if (reading_ != nullptr) __atomic_store_n(&reading_[max_children_], held_back ? 1 : 0, __ATOMIC_RELEASE);
      std::vector<struct pollfd> fds;
      fds.push_back({lfd_, POLLIN, 0});
      std::vector<std::size_t> polled;
      for (std::size_t i = 0; i < held_.size(); ++i) {
        if (held_[i].ready) continue;
        fds.push_back({held_[i].fd, POLLIN, 0});
        polled.push_back(i);
      }
      // Wake for the next deadline, and soon while a ready connection waits
      // for its peer's readers to finish.
      Clock::duration wait = std::chrono::hours(1);
      for (const Held& h : held_)
        if (!h.ready) wait = std::min(wait, h.accepted + Deadline() - now);
      if (held_back) wait = std::min<Clock::duration>(wait, std::chrono::milliseconds(100));
      const long long ms =
          std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 1);
      struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
      int n = ppoll(fds.data(), fds.size(), &ts, &waiting);
      if (n <= 0) continue;
      for (std::size_t k = 0; k < polled.size(); ++k)
        if (fds[k + 1].revents != 0) held_[polled[k]].ready = true;
      if (fds[0].revents & POLLIN) Accept();
    }
  }

 private:
  struct Held {
    int fd;
    in_addr_t peer;
    Clock::time_point accepted;
    bool ready;  // its first bytes (or its end) have arrived
  };
  struct Child {
    pid_t pid;
    in_addr_t peer;
    std::size_t slot;
  };

  static Clock::duration Deadline() { return std::chrono::seconds(FSV_REQUEST_DEADLINE); }

  void Reap() {
    pid_t pid;
    while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) {
      fs_inflight_release(pid);
      auto it = std::find_if(children_.begin(), children_.end(), [pid](const Child& c) { return c.pid == pid; });
      if (it == children_.end()) continue;
      slot_used_[it->slot] = false;
      children_.erase(it);
    }
  }

  // Closes the connections that have sent nothing by the Request's deadline.
  // One that has sent and waits for a process has its Request in; its
  // process gives it what is left of the deadline, at least a second.
  void CloseExpired(Clock::time_point now) {
    for (std::size_t i = 0; i < held_.size();) {
      if (held_[i].ready || now - held_[i].accepted < Deadline()) {
        ++i;
        continue;
      }
      fs_log("fileserver: no whole request within %u seconds\n", FSV_REQUEST_DEADLINE);
      Drop(i);
    }
  }

  void Drop(std::size_t i) {
    close(held_[i].fd);
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // Children of the peer that still read their Request.
  int Reading(in_addr_t peer) const {
    int n = 0;
    for (const Child& c : children_)
      if (c.peer == peer && (reading_ == nullptr || __atomic_load_n(&reading_[c.slot], __ATOMIC_ACQUIRE) != 0)) ++n;
    return n;
  }

  // Starts a child for each ready connection, in the order they came, while
  // children are free. Returns true when a ready connection is left waiting
  // because its peer has its share of readers.
  bool HandOut(Clock::time_point now, const sigset_t& waiting) {
    bool held_back = false;
    for (std::size_t i = 0; i < held_.size() && static_cast<int>(children_.size()) < max_children_;) {
      if (!held_[i].ready) {
        ++i;
        continue;
      }
      if (Reading(held_[i].peer) >= per_peer_) {
        held_back = true;
        ++i;
        continue;
      }
      Start(i, now, waiting);
    }
    return held_back;
  }

  void Start(std::size_t i, Clock::time_point now, const sigset_t& waiting) {
    const Held h = held_[i];
    held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(i));
    const std::size_t slot =
        static_cast<std::size_t>(std::find(slot_used_.begin(), slot_used_.end(), false) - slot_used_.begin());
    if (reading_ != nullptr) __atomic_store_n(&reading_[slot], 1, __ATOMIC_RELEASE);
    const auto spent = std::chrono::duration_cast<std::chrono::seconds>(now - h.accepted).count();
    const unsigned left = spent >= FSV_REQUEST_DEADLINE ? 1 : FSV_REQUEST_DEADLINE - static_cast<unsigned>(spent);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
      close(lfd_);
      for (const Held& other : held_) close(other.fd);
      signal(SIGTERM, SIG_DFL);
      signal(SIGINT, SIG_DFL);
      signal(SIGCHLD, SIG_DFL);
      signal(SIGUSR1, SIG_IGN);
      sigprocmask(SIG_SETMASK, &waiting, nullptr);
      // A normal exit: the parent leaves no buffered output to repeat.
      const bool marks = reading_ != nullptr;
      std::exit(ServeConnection(h.fd, left, marks ? &reading_[slot] : nullptr,
                                marks ? &reading_[max_children_] : nullptr, parent) == 0
                    ? 0
                    : 1);
    }
    if (pid < 0) {
      syslog(LOG_ERR, "fork: %m");
    } else {
      slot_used_[slot] = true;
      children_.push_back({pid, h.peer, slot});
    }
    close(h.fd);
  }

  void Accept() {
    for (int k = 0; k < 64; ++k) {
      struct sockaddr_in peer;
      socklen_t len = sizeof peer;
      std::memset(&peer, 0, sizeof peer);
      int fd = accept4(lfd_, reinterpret_cast<struct sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
          syslog(LOG_ERR, "accept: %m");
          usleep(100000);  // out of descriptors or memory: give others a moment
        }
        return;
      }
      fs_keepalive(fd);
      // A client sends its Request right after it connects: often it is in.
      struct pollfd p = {fd, POLLIN, 0};
      const bool ready = poll(&p, 1, 0) == 1;
      held_.push_back({fd, peer.sin_addr.s_addr, Clock::now(), ready});
      if (held_.size() > hold_limit_) Evict();
    }
  }

  // Too many connections held: closes the oldest connection of the peer that
  // holds the most, the one that sent nothing first.
  void Evict() {
    // One pass: a flood comes here for every connection it opens.
    std::unordered_map<in_addr_t, std::size_t> count;
    in_addr_t heavy = held_[0].peer;
    std::size_t most = 0;
    for (const Held& h : held_) {
      const std::size_t n = ++count[h.peer];
      if (n > most) {
        most = n;
        heavy = h.peer;
      }
    }
    std::size_t victim = held_.size();
    for (std::size_t i = 0; i < held_.size(); ++i) {
      if (held_[i].peer != heavy) continue;
      if (victim == held_.size()) victim = i;  // the oldest
      if (!held_[i].ready) {
        victim = i;  // the oldest that sent nothing
        break;
      }
    }
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &held_[victim].peer, text, sizeof text);
    fs_log("fileserver: too many connections wait; one of %s closed\n", text);
    Drop(victim);
  }

  int lfd_;
  int max_children_;
  int per_peer_;
  std::size_t hold_limit_ = 0;
  int* reading_ = nullptr;
  std::vector<bool> slot_used_;
  std::vector<Held> held_;
  std::vector<Child> children_;
};

}  // namespace

int fsv_serve_connection(int fd) { return ServeConnection(fd, FSV_REQUEST_DEADLINE); }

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
  int lfd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
  Dispatcher dispatcher(lfd, options.max_children);

  // The signals are taken only while waiting in ppoll, so that none is lost
  // between reaping and waiting.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStop;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = OnChild;
  sigaction(SIGCHLD, &sa, nullptr);
  sigaction(SIGUSR1, &sa, nullptr);  // a child has read its Request
  sigset_t blocked, waiting;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGCHLD);
  sigaddset(&blocked, SIGUSR1);
  sigprocmask(SIG_BLOCK, &blocked, &waiting);
  sigdelset(&waiting, SIGTERM);
  sigdelset(&waiting, SIGINT);
  sigdelset(&waiting, SIGCHLD);
  sigdelset(&waiting, SIGUSR1);
  dispatcher.Run(waiting, &sStop);
  close(lfd);
  return 0;
}
