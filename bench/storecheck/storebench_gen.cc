// storebench_gen: makes a large file store and the database rows of it.
//
//   storebench_gen COUNT DIFFS ROOT_PREFIX ROOTS HOST LOADFILE
//
// Writes COUNT content files (empty) under the file roots ROOT_PREFIX1 ..
// ROOT_PREFIX<ROOTS>, laid out as a file server expects, and the kvwload data
// file LOADFILE for one store BENCH on HOST that records COUNT copies. DIFFS
// of the recorded cookies have no file, and DIFFS files are not recorded.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The i-th cookie: i in base 26 with six letters, A = 0.
std::string Cookie(long i) {
  std::string c(6, 'A');
  for (int k = 5; k >= 0; --k) {
    c[k] = static_cast<char>('A' + i % 26);
    i /= 26;
  }
  return c;
}

bool MakeDirs(std::string path) {
  for (size_t p = path.find('/', 1); p != std::string::npos; p = path.find('/', p + 1)) {
    if (mkdir(path.substr(0, p).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: storebench_gen COUNT DIFFS ROOT_PREFIX ROOTS HOST LOADFILE\n");
    return 2;
  }
  const long count = atol(argv[1]);
  const long diffs = atol(argv[2]);
  const std::string prefix = argv[3];
  const long roots = atol(argv[4]);
  if (count <= 0 || diffs < 0 || roots <= 0 || 2 * diffs > count) {
    fprintf(stderr, "storebench_gen: bad numbers\n");
    return 2;
  }
  FILE* load = fopen(argv[6], "w");
  if (load == nullptr) {
    perror(argv[6]);
    return 1;
  }
  fprintf(load, "[st_filestore: filestoreid|filestorename|hostname]\n1|BENCH|%s\n", argv[5]);
  fprintf(load, "[st_file_copy: filestoreid|cookie|maincopy]\n");
  // Cookies 0 .. count+diffs-1; every step-th one (from 0) is recorded but
  // missing, every step-th one from step/2 is present but unrecorded.
  const long total = count + diffs;
  const long step = diffs > 0 ? total / diffs : total + 1;
  std::vector<std::string> last_dir(static_cast<size_t>(roots));
  for (long i = 0; i < total; ++i) {
    bool missing = diffs > 0 && i % step == 0 && i / step < diffs;
    bool unrecorded = diffs > 0 && i % step == step / 2 && i / step < diffs;
    std::string cookie = Cookie(i);
    if (!unrecorded) fprintf(load, "1|%s|Y\n", cookie.c_str());
    if (missing) continue;
    std::uint32_t value = 0;
    for (char c : cookie) value = value * 26 + static_cast<std::uint32_t>(c - 'A');
    std::string lower = cookie;
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    const size_t root = value % static_cast<std::uint32_t>(roots);
    std::string path = prefix + std::to_string(root + 1) + "/d" + lower.substr(0, 2) +
                       "/d" + lower.substr(2, 2) + "/f" + lower.substr(4, 2);
    std::string dir = path.substr(0, path.rfind('/'));
    if (dir != last_dir[root]) {
      if (!MakeDirs(path)) {
        perror(dir.c_str());
        return 1;
      }
      last_dir[root] = dir;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
      perror(path.c_str());
      return 1;
    }
    close(fd);
  }
  if (fclose(load) != 0) {
    perror(argv[6]);
    return 1;
  }
  return 0;
}
