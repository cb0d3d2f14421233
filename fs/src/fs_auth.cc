// Request time stamps and authenticators.
#include "fs_auth.h"

#include <crypt.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fs_util.h"

namespace {

constexpr int kWindowSeconds = 3600;
constexpr size_t kAuthLength = 13;
constexpr size_t kCryptReads = 8;  // characters of its text that DES crypt uses

bool crypt_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '/';
}

// The system's salt: the setting when it is valid, else the default.
const char* salt() {
  const char* s = getenv(FS_SALT_VARIABLE);
  if (s != nullptr && strlen(s) == 2 && crypt_char(s[0]) && crypt_char(s[1])) return s;
  if (s != nullptr) fs_log("invalid %s setting, default salt used\n", FS_SALT_VARIABLE);
  return FS_DEFAULT_SALT;
}

const char* text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

void fs_get_datetime(std::int32_t* stamp) {
  fs_log(">fs_get_datetime:\n");
  *stamp = static_cast<std::int32_t>(time(nullptr));
  fs_log("<fs_get_datetime: %ld\n", static_cast<long>(*stamp));
}

int fs_check_datetime(std::int32_t stamp) {
  fs_log(">fs_check_datetime: %ld\n", static_cast<long>(stamp));
  long long now = static_cast<long long>(time(nullptr));
  fs_log("timenow: %ld\n", static_cast<long>(now));
  long long diff = now - static_cast<long long>(stamp);
  int result = (diff > -kWindowSeconds && diff < kWindowSeconds) ? 0 : -2;
  fs_log("<fs_check_datetime: %d\n", result);
  return result;
}

int fs_create_authentication(const Request* req, char* buf) {
  fs_log(">fs_create_authentication:\n");
  std::string t = std::to_string(static_cast<int>(req->req)) + text(req->fs_from) +
                  std::to_string(req->type_from) + text(req->obj_from) + text(req->fs_to) +
                  std::to_string(req->type_to) + text(req->obj_to);
  // DES crypt reads only the first eight characters, and refuses long texts
  // outright: hand it no more than it reads.
  if (t.size() > kCryptReads) t.resize(kCryptReads);
  const char* c = crypt(t.c_str(), salt());
  if (c != nullptr && strlen(c) == kAuthLength) {
    memcpy(buf, c, kAuthLength + 1);
  } else {
    // '*' is outside the crypt alphabet: this can never equal a received value
    // that a check compares (fs_check_authentication refuses it anyway).
    memcpy(buf, "*", 2);
  }
  fs_log("<fs_create_authentication:\n");
  return 0;
}

int fs_check_authentication(const Request* req) {
  fs_log(">fs_check_authentication:\n");
  char mine[FS_AUTH_SIZE];
  fs_create_authentication(req, mine);
  int result = -1;
  if (req->auth != nullptr && strlen(mine) == kAuthLength && strcmp(req->auth, mine) == 0)
    result = 0;
  fs_log("<fs_check_authentication: return=%d\n", result);
  return result;
}
