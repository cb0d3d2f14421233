#include "ini.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log.h"

namespace {

constexpr int kPieceChars = 79;  // characters read at a time
constexpr int kMaxSectionName = kPieceChars - 2;

char sEnvVarName[INI_MAX_ENV_NAME + 1] = "";
char lineBuffer[81];

// The value of the environment variable named by sEnvVarName, or NULL.
const char* ini_KVWGetenv() {
  if (sEnvVarName[0] == '\0') return nullptr;
  return getenv(sEnvVarName);
}

// The value as it may be traced: the text after the first "/" up to the next
// "@" (or the end) becomes "****" when it is not empty.
std::string TracedForm(const char* value) {
  std::string text(value);
  size_t slash = text.find('/');
  if (slash == std::string::npos) return text;
  size_t at = text.find('@', slash + 1);
  size_t end = at == std::string::npos ? text.size() : at;
  if (end > slash + 1) text.replace(slash + 1, end - slash - 1, "****");
  return text;
}

// Reads the next piece of at most 79 characters into lineBuffer. Returns
// false at the end of the file.
bool ReadPiece(FILE* fp) { return fgets(lineBuffer, kPieceChars + 1, fp) != nullptr; }

// Runs the lookup through the environment variable.
// Returns the value text, or NULL (after the trace line of the failure).
const char* Lookup(const char* section, const char* key) {
  if (key == nullptr || *key == '\0') return nullptr;
  const char* path = ini_KVWGetenv();
  if (path == nullptr) {
    _DBGLog("Cannot find environment var \"%s\"", sEnvVarName);
    return nullptr;
  }
  return ini_get_str(path, section, key);
}

}  // namespace

void ini_SetEnvVarName(const char* name) {
  if (name == nullptr || strnlen(name, INI_MAX_ENV_NAME + 1) > static_cast<size_t>(INI_MAX_ENV_NAME)) {
    sEnvVarName[0] = '\0';
    _DBGLog("ini_SetEnvVarName: environment var name refused, longer than %d characters",
            INI_MAX_ENV_NAME);
    return;
  }
  strcpy(sEnvVarName, name);
}

int ini_KVWGetStr(const char* section, const char* key, char* value) {
  const char* found = Lookup(section, key);
  if (found == nullptr) return -1;
  size_t len = strnlen(found, INI_VALUE_SIZE - 1);
  memcpy(value, found, len);
  value[len] = '\0';
  return 0;
}

int ini_KVWGetInt(const char* section, const char* key, long* value) {
  const char* found = Lookup(section, key);
  if (found == nullptr) return -1;
  const char* p = found;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  const char* digits = p;
  if (*digits == '+' || *digits == '-') ++digits;
  if (!isdigit(static_cast<unsigned char>(*digits))) return -1;
  errno = 0;
  long long number = strtoll(p, nullptr, 10);
  if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX) return -1;
  *value = static_cast<long>(number);
  return 0;
}

char* ini_get_str(const char* path, const char* section, const char* key) {
  if (path == nullptr || section == nullptr || key == nullptr) return nullptr;
  FILE* fp = fopen(path, "re");
  if (fp == nullptr) {
    ERRLog("ERROR get_ini: Cannot open file %s", path);
    return nullptr;
  }

  char* value = nullptr;
  // A header longer than one piece can never be read whole: no such section.
  if (strlen(section) <= static_cast<size_t>(kMaxSectionName)) {
    std::string header = "[" + std::string(section) + "]";
    bool inSection = false;
    while (ReadPiece(fp)) {
      if (strncasecmp(lineBuffer, header.c_str(), header.size()) == 0) {
        inSection = true;
        break;
      }
    }
    size_t keyLen = strlen(key);
    while (inSection && ReadPiece(fp)) {
      if (lineBuffer[0] == '[') break;
      if (strncasecmp(lineBuffer, key, keyLen) == 0) {
        size_t len = strlen(lineBuffer);
        if (len > 0 && lineBuffer[len - 1] == '\n') lineBuffer[len - 1] = '\0';
        char* eq = strchr(lineBuffer, '=');
        if (eq != nullptr) value = eq + 1;
        break;
      }
    }
  }
  fclose(fp);

  _DBGLog("get_ini: [%s]<%s>=<%s>", section, key, value ? TracedForm(value).c_str() : "NULL");
  return value;
}
