// cookie_list_bench: the cookie list of a host with many cookie files under 4
// roots, against `find ROOTS -type f` writing the same names to a file.
//   cookie_list_bench [FILES]   (default 1000000)
// The tree is made under $TMPDIR (else /tmp) and removed afterwards. As root
// the library trace goes to a file of the benchmark's own (a private mount
// namespace over /tmp/dbg); otherwise into /tmp/dbg.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fs_lib.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  long files = argc > 1 ? std::atol(argv[1]) : 1000000;
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/cookiebench.XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::string dir = tmpl;
  // BENCH_TRACE names another file to take the trace (a tmpfs, /dev/null).
  const char* trace_env = std::getenv("BENCH_TRACE");
  const std::string trace = trace_env && *trace_env ? trace_env : dir + "/dbg";
  if (geteuid() == 0) {
    // The mount point: a regular /tmp/dbg, never made through a link.
    int point = open("/tmp/dbg", O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK, 0666);
    struct stat st;
    if (point < 0 || fstat(point, &st) != 0 || !S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "/tmp/dbg is no regular file\n");
      return 1;
    }
    close(point);
    close(open(trace.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666));
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(trace.c_str(), "/tmp/dbg", nullptr, MS_BIND, nullptr) != 0) {
      std::perror("private trace file");
      return 1;
    }
  }
  std::string ini = "[Directories]\nNumFileRoots=4\n";
  for (int r = 1; r <= 4; ++r) ini += "Fileroot" + std::to_string(r) + "=" + dir + "/root" + std::to_string(r) + "\n";
  ini += "TempDir=" + dir + "\n";
  FILE* f = std::fopen((dir + "/fs.ini").c_str(), "w");
  std::fputs(ini.c_str(), f);
  std::fclose(f);
  setenv("FILESERVER", (dir + "/fs.ini").c_str(), 1);

  // Cookies of five letters from AAAAA on: /dxx/dxx/fx under their roots.
  auto start = std::chrono::steady_clock::now();
  char cookie[] = "AAAAA";
  for (long i = 0; i < files; ++i, fs_inc_cookie(cookie)) {
    std::string path = dir + "/root" + std::to_string(fs_cookie2int(cookie) % 4 + 1);
    // The cookie path, without the trace of fs_cookie_to_file_map.
    std::string rel = std::string("/d") + static_cast<char>(cookie[0] + 32) + static_cast<char>(cookie[1] + 32) + "/d" +
          static_cast<char>(cookie[2] + 32) + static_cast<char>(cookie[3] + 32) + "/f" +
          static_cast<char>(cookie[4] + 32);
    std::filesystem::create_directories(std::filesystem::path(path + rel).parent_path());
    close(open((path + rel).c_str(), O_WRONLY | O_CREAT, 0666));
  }
  std::printf("made %ld cookie files in %.1f s\n", files, Seconds(start));

  start = std::chrono::steady_clock::now();
  const char* list = fs_create_cookie_list();
  double t_list = Seconds(start);
  if (list == nullptr) {
    std::fprintf(stderr, "cookie list failed\n");
    return 1;
  }
  struct stat st;
  stat(list, &st);
  long lines = static_cast<long>(st.st_size / 6);

  std::string find = "find";
  for (int r = 1; r <= 4; ++r) find += " " + dir + "/root" + std::to_string(r);
  find += " -type f > " + dir + "/find.out";
  start = std::chrono::steady_clock::now();
  int rc = std::system(find.c_str());
  double t_find = Seconds(start);
  struct stat tr;
  stat(trace.c_str(), &tr);
  std::printf("cookie list: %ld cookies %.3f s (trace %lld bytes)\n", lines, t_list,
              static_cast<long long>(tr.st_size));
  std::printf("find -type f: %.3f s (status %d)\n", t_find, rc);
  std::printf("ratio %.2f (target <= 1.5)\n", t_list / t_find);
  std::filesystem::remove_all(dir);
  return 0;
}
