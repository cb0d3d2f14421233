// fsbench: the client side of the file server benchmarks, and the plain
// counterparts they are set against.
//   fsbench copy SERVICE FROM TYPE OBJ TO TYPE OBJ   one fs_copy, timed
//   fsbench exists SERVICE HOST PATH N              N fs_exists in a row, timed
//   fsbench tcp-recv ADDR PORT OUT                  plain TCP: receive one file
//   fsbench tcp-send ADDR PORT IN                   plain TCP: send one file
//   fsbench mini-client ADDR PORT N                 N requests in a row to the
//                                                   minimal server
//                                                   (minimal_server.c), timed
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fsclient.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

sockaddr_in Address(const char* addr, const char* port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
  inet_pton(AF_INET, addr, &sa.sin_addr);
  return sa;
}

// Buffers of the plain TCP copy, as large as those of the library's stream.
constexpr size_t kTcpBuffer = 65536;

int TcpRecv(const char* addr, const char* port, const char* out) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = Address(addr, port);
  if (bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(l, 1) != 0) {
    std::perror("tcp-recv");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  int c = accept(l, nullptr, nullptr);
  int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  std::vector<char> buf(kTcpBuffer);
  ssize_t n;
  while ((n = read(c, buf.data(), buf.size())) > 0) {
    if (write(fd, buf.data(), static_cast<size_t>(n)) != n) return 1;
  }
  close(fd);
  close(c);
  close(l);
  return 0;
}

int TcpSend(const char* addr, const char* port, const char* in) {
  auto start = std::chrono::steady_clock::now();
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa = Address(addr, port);
  if (connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::perror("tcp-send");
    return 1;
  }
  int fd = open(in, O_RDONLY);
  std::vector<char> buf(kTcpBuffer);
  ssize_t n;
  long long total = 0;
  while ((n = read(fd, buf.data(), buf.size())) > 0) {
    if (write(s, buf.data(), static_cast<size_t>(n)) != n) return 1;
    total += n;
  }
  close(fd);
  shutdown(s, SHUT_WR);
  char b;
  while (read(s, &b, 1) > 0) {
  }
  close(s);
  double t = Seconds(start);
  std::printf("tcp %lld bytes %.3f s %.1f MiB/s\n", total, t, total / t / 1048576.0);
  return 0;
}

// The size of a request and its answer in the minimal exchange (those of
// minimal_server.c).
constexpr size_t kMiniRequest = 52;
constexpr size_t kMiniReply = 8;

// Reads exactly n bytes. Returns false at an error or the end of input.
bool ReadFull(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

int MiniClient(const char* addr, const char* port, int n) {
  sockaddr_in sa = Address(addr, port);
  char request[kMiniRequest] = {};
  auto start = std::chrono::steady_clock::now();
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    char reply[kMiniReply];
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
              write(s, request, sizeof request) == sizeof request && ReadFull(s, reply, sizeof reply);
    failed += ok ? 0 : 1;
    close(s);
  }
  double t = Seconds(start);
  std::printf("minimal server %d requests (%d failed) %.3f s %.0f requests/s\n", n, failed, t, n / t);
  return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "copy" && argc == 9) {
    auto start = std::chrono::steady_clock::now();
    std::int32_t size = -1;
    int r = fs_copy(argv[2], argv[3], std::atoi(argv[4]), argv[5], argv[6], std::atoi(argv[7]), argv[8], &size);
    double t = Seconds(start);
    std::printf("fs_copy status %d size %d %.3f s %.1f MiB/s\n", r, size, t, size / t / 1048576.0);
    return r == 0 ? 0 : 1;
  }
  if (cmd == "exists" && argc == 6) {
    int n = std::atoi(argv[5]);
    auto start = std::chrono::steady_clock::now();
    int failed = 0;
    for (int i = 0; i < n; ++i) failed += fs_exists(argv[2], argv[3], 2, argv[4]) != 0;
    double t = Seconds(start);
    std::printf("fs_exists %d requests (%d failed) %.3f s %.0f requests/s\n", n, failed, t, n / t);
    return failed == 0 ? 0 : 1;
  }
  if (cmd == "tcp-recv" && argc == 5) return TcpRecv(argv[2], argv[3], argv[4]);
  if (cmd == "tcp-send" && argc == 5) return TcpSend(argv[2], argv[3], argv[4]);
  if (cmd == "mini-client" && argc == 5) return MiniClient(argv[2], argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "usage: fsbench copy|exists|tcp-recv|tcp-send|mini-client ...\n");
  return 2;
}
