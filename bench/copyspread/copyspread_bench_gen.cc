// copyspread_bench_gen: writes a kvwload data file for the copyspread
// benchmark, and the document queries that copyspread runs on it.
//
//   copyspread_bench_gen DOCS LOADFILE QUERYFILE
//
// 1,000 distribution entries: 100 top-level folders /dNN, each with nine
// sub-entries /dNN/sM (M 1-9). DOCS documents spread evenly over the paths
// /dNN/sM/docK (M 0-9; M 0 is governed by its folder's entry), each with one
// current authorised version, five attachments (content, three renditions in
// two formats, notes), one content file each, and two copies of every file:
// the main copy on store 1 and a cache copy on one of stores 2-4. DOCS =
// 100,000 gives 500,000 files and 1,000,000 copies. QUERYFILE gets the
// document query of each top-level entry, one per line, as copyspread sends it.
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

std::string Blanks(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The document query for a pattern, exactly as copyspread builds it.
std::string DocumentQuery(const std::string& quotedPattern) {
  const std::string b14 = Blanks(14);
  return "SELECT doc.docid, doc.docPath," + Blanks(7) + "\t\t\t" + Blanks(6) +
         "ver.Version, ver.AuthoriseDate," + Blanks(31) + "fil.cookie, att.attachtype," +
         Blanks(31) + "ver.formatname, att.formatname," + Blanks(31) + "fc.filestoreid" +
         Blanks(5) + "FROM" + Blanks(5) + "st_file fil, st_file_copy fc, st_attachment att," + b14 +
         "st_version ver, st_docobj doc" + Blanks(5) + "WHERE" + Blanks(8) +
         "fil.cookie = fc.cookie \t" + Blanks(5) + "and att.attachid = fil.attachid \t" + Blanks(5) +
         "and ver.version = att.version" + b14 + "and ver.docid = att.docid" + b14 +
         "and doc.docid = ver.docid" + b14 + "and doc.docPath like " + quotedPattern + b14 +
         "and ver.archivedate is NULL" + Blanks(5) + "ORDER BY doc.docid," + b14 + "ver.Version," +
         b14 + "fil.cookie," + b14 + "fc.filestoreid ";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: copyspread_bench_gen DOCS LOADFILE QUERYFILE\n");
    return 2;
  }
  long docs = std::atol(argv[1]);
  if (docs < 1000) {
    std::fprintf(stderr, "copyspread_bench_gen: DOCS must be at least 1000\n");
    return 2;
  }
  FILE* out = std::fopen(argv[2], "w");
  FILE* queries = std::fopen(argv[3], "w");
  if (out == nullptr || queries == nullptr) {
    std::perror("copyspread_bench_gen");
    return 1;
  }
  constexpr int kFolders = 100, kSubs = 10;  // sub 0: the folder itself
  std::fprintf(out, "[st_filestore: filestoreid|filestorename|hostname]\n");
  for (int s = 1; s <= 4; ++s) std::fprintf(out, "%d|STORE%d|vthost%d\n", s, s, s);

  // Entry documents 1-1000 and their parameters.
  std::fprintf(out, "[st_docobj: docid|docpath]\n");
  for (int f = 0; f < kFolders; ++f)
    for (int m = 0; m < kSubs; ++m) {
      if (m == 0)
        std::fprintf(out, "%d|/d%02d\n", 1 + f * kSubs, f);
      else
        std::fprintf(out, "%d|/d%02d/s%d\n", 1 + f * kSubs + m, f, m);
    }
  long perPath = docs / (kFolders * kSubs);
  long docId = 100000;
  for (int f = 0; f < kFolders; ++f)
    for (int m = 0; m < kSubs; ++m)
      for (long k = 0; k < perPath; ++k) std::fprintf(out, "%ld|/d%02d/s%d/doc%ld\n", ++docId, f, m, k);
  long lastDoc = docId;

  std::fprintf(out, "[st_distparams: docid|allversions|allrenditions|otherattach]\n");
  for (int e = 1; e <= kFolders * kSubs; ++e) {
    int m = (e - 1) % kSubs;
    std::fprintf(out, "%d|%s|%s|%s\n", e, m == 0 ? "Y" : "N", m % 2 ? "Y" : "N", m % 3 ? "Y" : "N");
  }
  std::fprintf(out, "[st_distfilestore: docid|filestoreid]\n");
  for (int e = 1; e <= kFolders * kSubs; ++e) {
    int m = (e - 1) % kSubs;
    std::fprintf(out, "%d|2\n%d|%d\n", e, e, 3 + m % 2);
  }

  std::fprintf(out, "[st_version: docid|version|authorisedate|formatname|archivedate]\n");
  for (long d = 100001; d <= lastDoc; ++d) std::fprintf(out, "%ld|1|20260101120000|PDF|\n", d);
  static const char* const kAttach[5][2] = {
      {"CONTENT", "PDF"}, {"RENDITION", "PDF"}, {"RENDITION", "TIFF"}, {"RENDITION", "PDF"}, {"NOTES", "TXT"}};
  std::fprintf(out, "[st_attachment: attachid|docid|version|attachtype|formatname]\n");
  for (long d = 100001; d <= lastDoc; ++d)
    for (int a = 0; a < 5; ++a)
      std::fprintf(out, "%ld|%ld|1|%s|%s\n", (d - 100001) * 5 + a + 1, d, kAttach[a][0], kAttach[a][1]);
  long files = (lastDoc - 100000) * 5;
  std::fprintf(out, "[st_file: cookie|attachid]\n");
  for (long n = 1; n <= files; ++n) std::fprintf(out, "%s|%ld\n", Cookie(n).c_str(), n);
  std::fprintf(out, "[st_file_copy: filestoreid|cookie|maincopy]\n");
  for (long n = 1; n <= files; ++n) {
    std::string c = Cookie(n);
    std::fprintf(out, "1|%s|Y\n%ld|%s|N\n", c.c_str(), 2 + n % 3, c.c_str());
  }

  for (int f = 0; f < kFolders; ++f) {
    char pattern[32];
    std::snprintf(pattern, sizeof pattern, "'/d%02d%%'", f);
    std::fprintf(queries, "%s\n", DocumentQuery(pattern).c_str());
  }
  if (std::fclose(out) != 0 || std::fclose(queries) != 0) {
    std::perror("copyspread_bench_gen");
    return 1;
  }
  return 0;
}
