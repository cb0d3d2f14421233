// A large file sent with fs_filesend/fs_filerecv between two processes over
// loopback TCP, against a plain TCP copy of the same file between two
// processes of the same kind (read, send, receive, write with 64 KiB buffers).
//   fs_transfer_bench [DIR [MIB]]   (default: the current folder, 1024 MiB)
// Prints both throughputs (the best of FSBENCH_RUNS runs each, default 3,
// taken in turns), their ratio, and the peak memory of
// the sending and the receiving process; with FSBENCH_CPU=1 also the CPU
// time of every child on standard error. When it may, it runs in a private
// /tmp so that its trace lines do not grow the shared /tmp/dbg, and then also
// runs the library transfer with a trace file of its own for each side.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.h"
#include "fs.h"
#include "fs_part.h"
#include "fs_transfer.h"
#include "fs_util.h"
#include "fsclient.h"
#include "xdrobj.h"

namespace {

int Listen(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 1);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

struct Run {
  double seconds = 0;
  long sender_kib = 0, receiver_kib = 0;
  bool ok = false;
};

long ChildPeak(pid_t pid, bool* ok) {
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  if (getenv("FSBENCH_CPU"))
    fprintf(stderr, "child %d: user %.3f s, system %.3f s\n", static_cast<int>(pid),
            static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec / 1e6,
            static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec / 1e6);
  *ok = *ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ru.ru_maxrss;
}

// When set, each child gets a /tmp (and so a trace file) of its own, as two
// hosts would have.
bool separate_traces = false;

// The receiving process: accepts one connection and runs receive(fd).
template <typename F>
pid_t Receiver(int lfd, F receive) {
  pid_t pid = fork();
  if (pid == 0) {
    if (separate_traces && !fsbench::PrivateTrace()) _exit(2);
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    _exit(receive(fd));
  }
  return pid;
}

// The sending process connects and runs send(fd).
template <typename F>
pid_t Sender(int port, F send_fn) {
  pid_t pid = fork();
  if (pid == 0) {
    if (separate_traces && !fsbench::PrivateTrace()) _exit(2);
    _exit(send_fn(Connect(port)));
  }
  return pid;
}

template <typename R, typename S>
Run Time(R receive, S send_fn) {
  int port = 0;
  int lfd = Listen(&port);
  Run run;
  double t0 = fsbench::Now();
  pid_t r = Receiver(lfd, receive);
  pid_t s = Sender(port, send_fn);
  run.ok = true;
  run.sender_kib = ChildPeak(s, &run.ok);
  run.receiver_kib = ChildPeak(r, &run.ok);
  run.seconds = fsbench::Now() - t0;
  close(lfd);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  long long mib = argc > 2 ? atoll(argv[2]) : 1024;
  const char* runs_env = getenv("FSBENCH_RUNS");
  int runs = runs_env && atoi(runs_env) > 0 ? atoi(runs_env) : 3;
  bool private_trace = fsbench::PrivateTrace();
  std::string src = dir + "/fs_transfer_bench.src", dst_plain = dir + "/fs_transfer_bench.tcp",
              dst_fs = dir + "/fs_transfer_bench.fs";
  unlink(dst_plain.c_str());
  unlink(dst_fs.c_str());
  if (!fsbench::MakeFile(src, mib << 20)) {
    fprintf(stderr, "cannot write %s\n", src.c_str());
    return 1;
  }
  fsbench::Warm(src);

  const size_t kBuf = 65536;
  auto plain_run = [&] {
    unlink(dst_plain.c_str());
    return Time(
      [&](int fd) {
        int out = open(dst_plain.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        std::vector<char> buf(kBuf);
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0)
          if (write(out, buf.data(), static_cast<size_t>(n)) != n) return 1;
        return close(out) == 0 && n == 0 ? 0 : 1;
      },
      [&](int fd) {
        int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> buf(kBuf);
        ssize_t n;
        while ((n = read(in, buf.data(), buf.size())) > 0)
          for (ssize_t done = 0; done < n;) {
            ssize_t w = send(fd, buf.data() + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
            if (w <= 0) return 1;
            done += w;
          }
        close(in);
        return close(fd) == 0 ? 0 : 1;
      });
  };

  auto fs_run = [&] {
    unlink(dst_fs.c_str());
    return Time(
      [&](int fd) {
        Xdr_object* o = xdrobj_init(nullptr, nullptr, fd);
        if (o == nullptr || fs_create_file(dst_fs.c_str()) != 0) return 1;
        int rc = fs_filerecv(o, dst_fs.c_str(), -1);
        Response res{rc == 0 ? FS_OK : FS_NETWORK_ERROR, -1};
        fs_send_res(o, &res);
        xdrobj_end(o);
        return rc == 0 ? 0 : 1;
      },
      [&](int fd) {
        Xdr_object* o = xdrobj_init(nullptr, nullptr, fd);
        if (o == nullptr) return 1;
        std::int32_t size = 0;
        int rc = fs_filesend(o, src.c_str(), &size);
        Response res{};
        if (rc == 0 && fs_recv_res(o, &res) != 0) rc = -1;
        xdrobj_end(o);
        return rc == 0 && res.stat == FS_OK ? 0 : 1;
      });
  };
  // The contestants take turns; each keeps its fastest run, so that a moment
  // of load on the machine does not decide the ratio.
  Run plain, fs, fs2;
  bool same_plain = true, same_fs = true, same_fs2 = true;
  auto keep_best = [](Run* best, const Run& run) {
    if (best->seconds == 0 || run.seconds < best->seconds) *best = run;
  };
  for (int i = 0; i < runs; ++i) {
    Run p = plain_run();
    same_plain = same_plain && p.ok && fsbench::SameFiles(src, dst_plain);
    keep_best(&plain, p);
    separate_traces = false;
    Run f = fs_run();
    same_fs = same_fs && f.ok && fsbench::SameFiles(src, dst_fs);
    keep_best(&fs, f);
    if (private_trace) {
      separate_traces = true;
      Run f2 = fs_run();
      same_fs2 = same_fs2 && f2.ok && fsbench::SameFiles(src, dst_fs);
      keep_best(&fs2, f2);
    }
  }

  double tp_plain = static_cast<double>(mib) / plain.seconds;
  double tp_fs = static_cast<double>(mib) / fs.seconds;
  printf("file: %lld MiB in %s (trace %s), best of %d runs each\n", mib, dir.c_str(),
         private_trace ? "in a private /tmp" : "in the shared /tmp/dbg", runs);
  printf("plain TCP copy:          %.3f s  %.0f MiB/s  (copy %s; peak memory sender %ld KiB, receiver %ld KiB)\n",
         plain.seconds, tp_plain, same_plain ? "identical" : "DIFFERENT", plain.sender_kib,
         plain.receiver_kib);
  printf("fs_filesend/fs_filerecv: %.3f s  %.0f MiB/s  (copy %s; peak memory sender %ld KiB, receiver %ld KiB)\n",
         fs.seconds, tp_fs, same_fs ? "identical" : "DIFFERENT", fs.sender_kib, fs.receiver_kib);
  printf("throughput ratio: %.2f (target at least 0.50)\n", tp_fs / tp_plain);
  if (private_trace) {
    double tp_fs2 = static_cast<double>(mib) / fs2.seconds;
    printf("fs_filesend/fs_filerecv, each side its own trace file (as on two hosts): %.3f s  %.0f MiB/s  (copy %s)\n",
           fs2.seconds, tp_fs2, same_fs2 ? "identical" : "DIFFERENT");
    printf("throughput ratio with separate trace files: %.2f\n", tp_fs2 / tp_plain);
  }
  unlink(src.c_str());
  unlink(dst_plain.c_str());
  unlink(dst_fs.c_str());
  return same_plain && same_fs && (!private_trace || same_fs2) ? 0 : 1;
}
