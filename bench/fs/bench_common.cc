/*
 * Prepares and checks benchmark files: it can hide /tmp behind a private mount, fills a source
 * file with repeatable bytes, reads it into the page cache and compares copies. File contents pass
 * through 1 MiB buffers, so memory use does not grow with file size. The functions share no
 * variables, but PrivateTrace changes what /tmp means for later opens in this process and its
 * children.
 */
#include "bench_common.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace fsbench {

bool PrivateTrace() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Without this, a shared mount tree would pass the tmpfs below on to the parent namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0;
}

bool MakeFile(const std::string& path, long long bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> buf(1 << 20);
  unsigned x = 12345;
  for (auto& c : buf) {
    // The fixed seed repeats the same bytes each run; the generator's low bits have short cycles,
    // so bits 16-23 are used.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  long long left = bytes;
  while (left > 0) {
    // 2.5 MiB goes out as 1 MiB, 1 MiB and 512 KiB.
    size_t n = left < static_cast<long long>(buf.size()) ? static_cast<size_t>(left) : buf.size();
    buf[0]++;  // no two megabytes alike
    if (write(fd, buf.data(), n) != static_cast<ssize_t>(n)) {
      close(fd);
      return false;
    }
    left -= static_cast<long long>(n);
  }
  return close(fd) == 0;
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long PeakKiB() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // A high-water mark that never falls, so a later reading shows only growth beyond the earlier
  // peak.
  return ru.ru_maxrss;
}

void Warm(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<char> buf(1 << 20);
  while (read(fd, buf.data(), buf.size()) > 0) {
  }
  close(fd);
}

bool SameFiles(const std::string& a, const std::string& b) {
  int fa = open(a.c_str(), O_RDONLY | O_CLOEXEC), fb = open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (same) {
    ssize_t na = read(fa, ba.data(), ba.size()), nb = read(fb, bb.data(), bb.size());
    // Both reads returning 0 together is the only way out with a match, so two empty files are
    // equal.
    if (na != nb || na < 0) same = false;
    else if (na == 0) break;
    else same = memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) == 0;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

}  // namespace fsbench
