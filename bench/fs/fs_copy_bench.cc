// fs_file_copy of one large file against cp on the same file system.
//   fs_copy_bench [DIR [MIB]]   (default: the current folder, 1024 MiB)
// Prints both times of one run, their ratio, and the peak memory of this
// process before and after the copy.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_common.h"
#include "fs_util.h"

extern char** environ;

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  long long mib = argc > 2 ? atoll(argv[2]) : 1024;
  bool private_trace = fsbench::PrivateTrace();
  std::string src = dir + "/fs_copy_bench.src", a = dir + "/fs_copy_bench.cp",
              b = dir + "/fs_copy_bench.fs";
  unlink(a.c_str());
  unlink(b.c_str());
  if (!fsbench::MakeFile(src, mib << 20)) {
    fprintf(stderr, "cannot write %s\n", src.c_str());
    return 1;
  }
  fsbench::Warm(src);

  double t0 = fsbench::Now();
  pid_t pid;
  const char* cp_argv[] = {"cp", src.c_str(), a.c_str(), nullptr};
  if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(cp_argv), environ) != 0) {
    fprintf(stderr, "cannot run cp\n");
    return 1;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double t_cp = fsbench::Now() - t0;

  long before = fsbench::PeakKiB();
  t0 = fsbench::Now();
  std::int32_t size = 0;
  int rc = fs_file_copy(src.c_str(), b.c_str(), -1, &size);
  double t_fs = fsbench::Now() - t0;
  long after = fsbench::PeakKiB();
  bool same = rc == 0 && fsbench::SameFiles(src, b);

  printf("file: %lld MiB in %s (trace %s)\n", mib, dir.c_str(),
         private_trace ? "in a private /tmp" : "in the shared /tmp/dbg");
  printf("cp:           %.3f s  %.0f MiB/s\n", t_cp, static_cast<double>(mib) / t_cp);
  printf("fs_file_copy: %.3f s  %.0f MiB/s  (result %d, copy %s)\n", t_fs,
         static_cast<double>(mib) / t_fs, rc, same ? "identical" : "DIFFERENT");
  printf("ratio fs_file_copy / cp: %.2f (target at most 1.50)\n", t_fs / t_cp);
  printf("peak memory: %ld KiB before the copy, %ld KiB after\n", before, after);
  unlink(src.c_str());
  unlink(a.c_str());
  unlink(b.c_str());
  return same ? 0 : 1;
}
