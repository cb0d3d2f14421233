// The file store library's own reader of ini files.
#include "get_ini.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <string_view>

namespace {

// Pieces of at most 79 characters, with room for the terminator.
constexpr int kPieceChars = 79;
char sLine[kPieceChars + 2];

// An ini file open for reading, closed on every path.
struct IniFile {
  FILE* fp;
  explicit IniFile(const char* path) : fp(std::fopen(path, "r")) {}
  ~IniFile() {
    if (fp != nullptr) std::fclose(fp);
  }
  bool NextPiece() { return std::fgets(sLine, kPieceChars + 1, fp) != nullptr; }
};

bool StartsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

const char* get_ini(const char* path, const char* section, const char* key) {
  if (path == nullptr || section == nullptr || key == nullptr) {
    std::fprintf(stderr, "ERROR get_ini: NULL parameter\n");
    return nullptr;
  }
  IniFile file(path);
  if (file.fp == nullptr) {
    std::fprintf(stderr, "ERROR get_ini: Cannot open file %s\n", path);
    return nullptr;
  }
  // A header that cannot fit one piece never matches: the piece is shorter.
  std::string_view name(section);
  if (name.size() > kPieceChars - 2) return nullptr;
  char header[kPieceChars + 2];
  std::snprintf(header, sizeof header, "[%s]", section);

  bool in_section = false;
  while (file.NextPiece()) {
    if (StartsWithNoCase(sLine, header)) {
      in_section = true;
      break;
    }
  }
  if (!in_section) return nullptr;
  while (file.NextPiece()) {
    if (sLine[0] == '[') return nullptr;
    if (StartsWithNoCase(sLine, key)) {
      std::size_t n = std::strlen(sLine);
      if (n > 0 && sLine[n - 1] == '\n') sLine[n - 1] = '\0';
      char* eq = std::strchr(sLine, '=');
      return eq == nullptr ? nullptr : eq + 1;
    }
  }
  return nullptr;
}

const char* fs_ini(const char* section, const char* key) {
  return get_ini(std::getenv("FILESERVER"), section, key);
}
