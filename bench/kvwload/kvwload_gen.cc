// Writes a consistent data file for kvwload of a chosen size: DOCS documents
// under a few top-level folders, each with an archived and a current version,
// a content file and a rendition per version, the main copy of every file on
// store 1 and cache copies on the others, and one distribution entry per
// folder. About 17 rows per document.
//   kvwload_gen DOCS [STORES]
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The cookie of file number n: eight upper-case letters.
std::string Cookie(long n) {
  std::string c(8, 'A');
  for (int i = 7; i >= 0; --i) {
    c[static_cast<size_t>(i)] = static_cast<char>('A' + n % 26);
    n /= 26;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: kvwload_gen DOCS [STORES]\n");
    return 2;
  }
  long docs = std::atol(argv[1]);
  long stores = argc == 3 ? std::atol(argv[2]) : 4;
  if (docs < 1 || stores < 1 || stores > 100) {
    std::fprintf(stderr, "kvwload_gen: DOCS >= 1, STORES from 1 to 100\n");
    return 2;
  }
  static const char* const kFolders[] = {"/corp", "/eng", "/sales", "/legal"};
  std::printf("[st_filestore]\n");
  for (long s = 1; s <= stores; ++s) std::printf("%ld|STORE%ld|vthost%ld\n", s, s, s);
  std::printf("[st_docobj]\n");
  for (long d = 1; d <= docs; ++d)
    std::printf("%ld|%s/f%ld/doc%ld\n", d, kFolders[d % 4], d % 97, d);
  for (long f = 0; f < 4; ++f) std::printf("%ld|%s\n", docs + 1 + f, kFolders[f]);
  std::printf("[st_version]\n");
  for (long d = 1; d <= docs; ++d) {
    std::printf("%ld|1|20240105093000|PDF|20240301000000\n", d);
    std::printf("%ld|2|%s|PDF|\n", d, d % 3 ? "20240302100000" : "");
  }
  std::printf("[st_attachment]\n");
  for (long d = 1; d <= docs; ++d)
    for (long v = 1; v <= 2; ++v) {
      long a = (d * 2 + v - 2) * 2;
      std::printf("%ld|%ld|%ld|CONTENT|PDF\n", a, d, v);
      std::printf("%ld|%ld|%ld|RENDITION|%s\n", a + 1, d, v, d % 2 ? "PDF" : "TIFF");
    }
  std::printf("[st_file]\n");
  for (long a = 0; a < docs * 4; ++a) std::printf("%s|%ld\n", Cookie(a).c_str(), a + 2);
  std::printf("[st_file_copy]\n");
  for (long a = 0; a < docs * 4; ++a) {
    std::printf("1|%s|Y\n", Cookie(a).c_str());
    if (stores > 1 && a % 2 == 0) std::printf("%ld|%s|N\n", 2 + a % (stores - 1), Cookie(a).c_str());
  }
  std::printf("[st_distparams]\n");
  for (long f = 0; f < 4; ++f) std::printf("%ld|%s|N|N\n", docs + 1 + f, f % 2 ? "Y" : "N");
  std::printf("[st_distfilestore]\n");
  for (long f = 0; f < 4; ++f)
    for (long s = 2; s <= stores; ++s) std::printf("%ld|%ld\n", docs + 1 + f, s);
  return 0;
}
