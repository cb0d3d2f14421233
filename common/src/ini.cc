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
#include "uri_password.h"

namespace {

constexpr int kPieceChars = 79;  // characters read at a time
constexpr int kMaxSectionName = kPieceChars - 2;

char sEnvVarName[INI_MAX_ENV_NAME + 1] = "";
char lineBuffer[81];
std::string sErrorText;  // why the last lookup found nothing

// The value of the environment variable named by sEnvVarName, or NULL.
const char* ini_KVWGetenv() {
  if (sEnvVarName[0] == '\0') return nullptr;
  return getenv(sEnvVarName);
}

// The value as it may be traced: the text after the first "/" up to the next
// "@" (or the end) becomes "****" when it is not empty. A PostgreSQL
// connection URI, the whole value or the alias after an account, may also
// carry its password as a "password=" parameter of its query: each such
// value becomes "****" too.
std::string TracedForm(const char* value) {
  std::string text(value);
  size_t slash = text.find('/');
  if (slash == std::string::npos) return text;
  size_t at = text.find('@', slash + 1);
  size_t end = at == std::string::npos ? text.size() : at;
  if (end > slash + 1) text.replace(slash + 1, end - slash - 1, "****");
  // The URI is the whole value, or the alias after an account's "@".
  auto uri_at = [&text](size_t p) {
    return text.compare(p, 11, "postgresql:") == 0 || text.compare(p, 9, "postgres:") == 0;
  };
  const size_t account_end = text.find('@', slash + 1);
  if (uri_at(0)) {
    trace_mask_uri_passwords(&text, 0);
  } else if (account_end != std::string::npos && uri_at(account_end + 1)) {
    trace_mask_uri_passwords(&text, account_end + 1);
  }
  return text;
}

// Reads the next piece of at most 79 characters into lineBuffer. Returns
// false at the end of the file.
bool ReadPiece(FILE* fp) { return fgets(lineBuffer, kPieceChars + 1, fp) != nullptr; }

// " in section [S] of ini file P", for the reasons of a failed lookup.
std::string InFile(const char* section, const char* path) {
  return std::string(" in section [") + section + "] of ini file " + path;
}

// Runs the lookup through the environment variable.
// Returns the value text, or NULL (after the trace line of the failure).
const char* Lookup(const char* section, const char* key) {
  if (key == nullptr || *key == '\0') {
    sErrorText = "No ini key given";
    return nullptr;
  }
  const char* path = ini_KVWGetenv();
  if (path == nullptr) {
    _DBGLog("Cannot find environment var \"%s\"", sEnvVarName);
    sErrorText = sEnvVarName[0] == '\0'
                     ? std::string("No environment variable names the ini file")
                     : std::string("Environment variable ") + sEnvVarName + " is not set";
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
  bool number_read = isdigit(static_cast<unsigned char>(*digits)) != 0;
  long long number = 0;
  if (number_read) {
    errno = 0;
    number = strtoll(p, nullptr, 10);
    number_read = errno != ERANGE && number >= INT32_MIN && number <= INT32_MAX;
  }
  if (!number_read) {
    sErrorText = std::string("Setting ") + key + InFile(section, ini_KVWGetenv()) + " is not a 32-bit number";
    return -1;
  }
  *value = static_cast<long>(number);
  return 0;
}

char* ini_get_str(const char* path, const char* section, const char* key) {
  if (path == nullptr || section == nullptr || key == nullptr) {
    sErrorText = "No ini file, section or key given";
    return nullptr;
  }
  FILE* fp = fopen(path, "re");
  if (fp == nullptr) {
    int open_errno = errno;
    ERRLog("ERROR get_ini: Cannot open file %s", path);
    sErrorText = std::string("Cannot open ini file ") + path + ": " + strerror(open_errno);
    return nullptr;
  }

  char* value = nullptr;
  bool inSection = false;
  bool keyLine = false;
  // A header longer than one piece can never be read whole: no such section.
  if (strlen(section) <= static_cast<size_t>(kMaxSectionName)) {
    std::string header = "[" + std::string(section) + "]";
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
        keyLine = true;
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
  if (value != nullptr) {
    sErrorText.clear();
  } else if (!inSection) {
    sErrorText = std::string("No section [") + section + "] in ini file " + path;
  } else if (!keyLine) {
    sErrorText = std::string("No setting ") + key + InFile(section, path);
  } else {
    sErrorText = std::string("Setting ") + key + InFile(section, path) + " has no \"=\"";
  }
  return value;
}

const char* ini_ErrorText() { return sErrorText.c_str(); }
