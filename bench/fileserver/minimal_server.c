/* minimal_server: the least that a server forking per connection does, the
 * yardstick of the file server's per-request cost.
 *
 *   minimal_server ADDR PORT COUNT
 *
 * Listens on ADDR:PORT, prints "listening", and for each of COUNT connections
 * forks a child that reads 52 bytes and answers with 8 (the size of a final
 * Response); then it ends. C and the C library only, so that its process is
 * as small as a forking server can be. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kRequest = 52, kReply = 8 };

/* Reads exactly n bytes. Returns 0, or -1 at an error or the end of input. */
static int read_full(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, buf, n);
    if (r <= 0) return -1;
    buf += r;
    n -= (size_t)r;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: minimal_server ADDR PORT COUNT\n");
    return 2;
  }
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons((unsigned short)atoi(argv[2]));
  int count = atoi(argv[3]);
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (inet_pton(AF_INET, argv[1], &sa.sin_addr) != 1 ||
      bind(l, (struct sockaddr*)&sa, sizeof sa) != 0 || listen(l, 128) != 0) {
    perror("minimal_server");
    return 1;
  }
  signal(SIGCHLD, SIG_IGN); /* children are reaped by the system */
  printf("listening\n");
  fflush(stdout);
  for (int served = 0; served < count;) {
    int c = accept4(l, NULL, NULL, SOCK_CLOEXEC);
    if (c < 0) continue;
    ++served;
    if (fork() == 0) {
      static const char reply[kReply] = {0, 0, 0, 0, '\xff', '\xff', '\xff', '\xff'};
      char buf[kRequest];
      _exit(read_full(c, buf, sizeof buf) == 0 && write(c, reply, sizeof reply) == kReply ? 0 : 1);
    }
    close(c);
  }
  close(l);
  return 0;
}
