// fsload: clients against one file server that idle or slow connections try
// to hold.
//   fsload burst SERVICE HOST PATH CLIENTS IDLE
//   fsload held SERVICE HOST PATH REQUESTS HOLDERS FROM [PAUSE_MS]
// burst: opens IDLE connections to HOST's server that never deliver a whole
// Request (half send nothing, half all of a Request but its last byte), then
// starts CLIENTS processes at once, each asking fs_exists of PATH on HOST,
// and reports how many were served, the slowest answer, and whether the
// server closed every idle connection.
// held: a process of its own holds HOLDERS connections from the local
// address FROM to HOST's server, half of them sending nothing, half sending a
// Request one byte every 5 seconds, and reopens each as soon as the server
// closes it; meanwhile REQUESTS fs_exists of PATH on HOST follow each other
// (PAUSE_MS apart, default 0). Reports how many were served, the median and
// the slowest answer, and how often the server closed a held connection;
// fails unless every one was served, the slowest within 3 seconds.
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs.h"
#include "fs_requests.h"
#include "fsclient.h"
#include "xdrobj.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds that no answer of the held run may take.
constexpr double kSlowestBar = 3;

int Burst(const char* service, const char* host, const char* path, int clients, int idle_count) {
  const std::string partial = kvwtest::HandRequest(FSOPEXISTS, service, host, FS_OBJ_PATH, path).Wire();
  std::vector<int> idle;
  for (int i = 0; i < idle_count; ++i) {
    int fd = -1;
    if (fs_host_connect(host, service, &fd) != 0) {
      std::fprintf(stderr, "fsload: idle connection %d not made\n", i);
      return 1;
    }
    if (i % 2 == 1 && write(fd, partial.data(), partial.size() - 1) < 0) return 1;
    idle.push_back(fd);
  }
  std::printf("%d idle connections held\n", idle_count);
  std::fflush(stdout);

  auto start = Clock::now();
  std::vector<int> pipes;
  for (int i = 0; i < clients; ++i) {
    int p[2];
    if (pipe(p) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      int stat = fs_exists(service, host, FS_OBJ_PATH, path);
      double t = std::chrono::duration<double>(Clock::now() - start).count();
      char line[64];
      int n = std::snprintf(line, sizeof line, "%d %.3f\n", stat, t);
      _exit(write(p[1], line, static_cast<size_t>(n)) == n ? 0 : 1);
    }
    close(p[1]);
    pipes.push_back(p[0]);
  }
  int served = 0, failed = 0;
  double slowest = 0;
  for (int fd : pipes) {
    char line[64] = "";
    ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    int stat = 1;
    double t = 0;
    if (n > 0 && std::sscanf(line, "%d %lf", &stat, &t) == 2 && stat == 0) {
      ++served;
    } else {
      if (failed++ == 0) std::fprintf(stderr, "fsload: first failure: status %d after %.2f s\n", stat, t);
    }
    if (t > slowest) slowest = t;
  }
  while (wait(nullptr) > 0) {
  }
  int closed = 0;
  for (int fd : idle) {
    pollfd p = {fd, POLLIN, 0};
    char b;
    if (poll(&p, 1, 0) == 1 && read(fd, &b, 1) == 0) ++closed;
    close(fd);
  }
  std::printf("%d clients: %d served, %d failed, slowest answer after %.2f s; %d of %d idle connections closed by the server\n",
              clients, served, failed, slowest, closed, idle_count);
  return failed == 0 && closed == idle_count ? 0 : 1;
}

// A connection to to from the local address from, or -1.
int ConnectFrom(const sockaddr_in& from, const sockaddr_in& to) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
                  connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// Holds the connections until killed; writes the number of closings by the
// server to report when it gets SIGTERM.
volatile sig_atomic_t sEnd = 0;
void OnEnd(int) { sEnd = 1; }

void Hold(const sockaddr_in& from, const sockaddr_in& to, int count, const std::string& request, int report) {
  struct sigaction sa {};
  sa.sa_handler = OnEnd;
  sigaction(SIGTERM, &sa, nullptr);
  struct Held {
    int fd;
    std::size_t sent;
    Clock::time_point next;
  };
  std::vector<Held> held(static_cast<std::size_t>(count), Held{-1, 0, Clock::now()});
  long closings = 0;
  while (!sEnd) {
    const auto now = Clock::now();
    for (std::size_t i = 0; i < held.size(); ++i) {
      Held& h = held[i];
      if (h.fd < 0) h = {ConnectFrom(from, to), 0, now};
      if (h.fd >= 0 && i % 2 == 1 && now >= h.next && h.sent + 1 < request.size()) {
        if (write(h.fd, request.data() + h.sent, 1) == 1) ++h.sent;
        h.next = now + std::chrono::seconds(5);
      }
    }
    std::vector<pollfd> fds;
    for (const Held& h : held) fds.push_back({h.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 200) <= 0) continue;
    char buf[64];
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (held[i].fd < 0 || fds[i].revents == 0) continue;
      if (read(held[i].fd, buf, sizeof buf) <= 0) {
        close(held[i].fd);
        held[i].fd = -1;
        ++closings;
      }
    }
  }
  _exit(write(report, &closings, sizeof closings) == sizeof closings ? 0 : 1);
}

bool Address(const char* name, unsigned short port, sockaddr_in* out) {
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (inet_pton(AF_INET, name, &out->sin_addr) == 1) return true;
  struct hostent* he = gethostbyname(name);
  if (he == nullptr || he->h_addrtype != AF_INET) return false;
  std::memcpy(&out->sin_addr, he->h_addr_list[0], 4);
  return true;
}

int HeldLoad(const char* service, const char* host, const char* path, int requests, int holders, const char* from_addr,
         int pause_ms) {
  sockaddr_in from, to;
  if (!Address(from_addr, 0, &from) || !Address(host, fs_service_port(service), &to)) {
    std::fprintf(stderr, "fsload: bad address\n");
    return 2;
  }
  const std::string request = kvwtest::HandRequest(FSOPEXISTS, service, host, FS_OBJ_PATH, path).Wire();
  int report[2];
  if (pipe(report) != 0) return 1;
  pid_t holder = fork();
  if (holder == 0) {
    close(report[0]);
    Hold(from, to, holders, request, report[1]);
  }
  close(report[1]);
  sleep(1);  // the held connections are in place
  std::printf("%d connections from %s held and reopened\n", holders, from_addr);
  std::fflush(stdout);
  std::vector<double> times;
  int served = 0;
  const auto start = Clock::now();
  for (int i = 0; i < requests; ++i) {
    const auto t0 = Clock::now();
    if (fs_exists(service, host, FS_OBJ_PATH, path) == 0) ++served;
    times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    if (pause_ms > 0) usleep(static_cast<useconds_t>(pause_ms) * 1000);
  }
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  kill(holder, SIGTERM);
  long closings = -1;
  if (read(report[0], &closings, sizeof closings) != sizeof closings) closings = -1;
  waitpid(holder, nullptr, 0);
  std::sort(times.begin(), times.end());
  const double median = times.empty() ? 0 : times[times.size() / 2];
  const double slowest = times.empty() ? 0 : times.back();
  std::printf("%d requests in %.1f s: %d served, median %.4f s, slowest %.4f s; the server closed %ld held connections\n"
              "(bar: every one served, the slowest below %.0f s, a tenth of the Request deadline)\n",
              requests, total, served, median, slowest, closings, kSlowestBar);
  return served == requests && slowest < kSlowestBar ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "burst" && argc == 7)
    return Burst(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]));
  if (mode == "held" && (argc == 8 || argc == 9))
    return HeldLoad(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]), argv[7],
                argc == 9 ? std::atoi(argv[8]) : 0);
  std::fprintf(stderr,
               "usage: fsload burst SERVICE HOST PATH CLIENTS IDLE\n"
               "       fsload held SERVICE HOST PATH REQUESTS HOLDERS FROM [PAUSE_MS]\n");
  return 2;
}
