// fsload: many clients at once against one file server that idle
// connections try to hold.
//   fsload SERVICE HOST PATH CLIENTS IDLE
// Opens IDLE connections to HOST's server that never deliver a whole
// Request (half send nothing, half all of a Request but its last byte), then
// starts CLIENTS processes at once, each asking fs_exists of PATH on HOST,
// and reports how many were served, the slowest answer, and whether the
// server closed every idle connection.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs.h"
#include "fs_requests.h"
#include "fsclient.h"
#include "xdrobj.h"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: fsload SERVICE HOST PATH CLIENTS IDLE\n");
    return 2;
  }
  const char* service = argv[1];
  const char* host = argv[2];
  const char* path = argv[3];
  const int clients = std::atoi(argv[4]);
  const int idle_count = std::atoi(argv[5]);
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

  auto start = std::chrono::steady_clock::now();
  std::vector<int> pipes;
  for (int i = 0; i < clients; ++i) {
    int p[2];
    if (pipe(p) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      close(p[0]);
      int stat = fs_exists(service, host, FS_OBJ_PATH, path);
      double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
      ++failed;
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
