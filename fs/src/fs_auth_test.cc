// Time stamps and authenticators of requests.
#include <crypt.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "fs_auth.h"
#include "fs_test_support.h"

using kvwtest::FsTraceReader;

namespace {

// Tests the time window against the running clock and the authenticator against the system's own
// DES crypt. The authenticator tests build a Request from a Fields object, which must outlive it
// because the Request only points into its arrays, then vary a field, the presented authenticator
// or the salt setting. The salt is environment state shared by the whole process, so tests that
// expect the default unset it first, and the one that sets it unsets it at its end.
struct Fields {
  char from[16] = "client";
  char auth[16] = "";
  char svc[16] = "fsd";
  char fs_from[32] = "alphahost";
  char obj_from[32] = "ABC";
  char fs_to[32] = "betahost";
  char obj_to[32] = "/target/path";
  Request Make() {
    return Request{FSOPCOPY, -1, from, 1000, auth, 0, svc, fs_from, 1, obj_from, fs_to, 2, obj_to};
  }
};

// Checks with EXPECT because a fatal ASSERT needs a function that returns void.
std::string Auth(const Request& r) {
  char buf[FS_AUTH_SIZE];
  EXPECT_EQ(fs_create_authentication(&r, buf), 0);
  return buf;
}

TEST(FsDatetime, WindowOfAnHourExact) {
  static const struct {
    long offset;
    // The window excludes both ends: 3599 seconds either way passes, 3600 gives -2.
    int want;
  } cases[] = {{0, 0}, {3599, 0}, {-3599, 0}, {3600, -2}, {-3600, -2}, {86400, -2}};
  for (const auto& c : cases) {
    // Retry when the clock moved on during the check.
    for (int attempt = 0; attempt < 5; ++attempt) {
      time_t before = time(nullptr);
      int rc = fs_check_datetime(static_cast<std::int32_t>(before + c.offset));
      if (time(nullptr) != before) continue;
      EXPECT_EQ(rc, c.want) << c.offset;
      break;
    }
  }
  EXPECT_EQ(fs_check_datetime(0), -2);
  std::int32_t stamp = 0;
  time_t before = time(nullptr);
  fs_get_datetime(&stamp);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, time(nullptr));
}

TEST(FsAuthentication, CoversTheFirstEightCharactersOfTheText) {
  unsetenv(FS_SALT_VARIABLE);
  Fields f;
  Request base = f.Make();
  std::string a = Auth(base);
  ASSERT_EQ(a.size(), 13u);
  EXPECT_EQ(a.substr(0, 2), FS_DEFAULT_SALT);
  // The text is "1alphahost1ABC..." of which DES takes "1alphaho".
  EXPECT_EQ(a, crypt("1alphaho", FS_DEFAULT_SALT));

  static const struct {
    const char* name;
    void (*change)(Request&);
    bool same;
  } cases[] = {
      {"uid", [](Request& r) { r.uid = 7; }, true},
      {"request_from", [](Request& r) { r.request_from = const_cast<char*>("other"); }, true},
      {"datetime", [](Request& r) { r.datetime = 5; }, true},
      {"compress", [](Request& r) { r.compress = 1; }, true},
      {"service", [](Request& r) { r.service = const_cast<char*>("x"); }, true},
      {"target after the eighth character", [](Request& r) { r.obj_to = const_cast<char*>("/other"); }, true},
      {"host after its seventh character", [](Request& r) { r.fs_from = const_cast<char*>("alphahoXX"); }, true},
      {"a text too long for crypt", [](Request& r) {
         // Static, since the request keeps only a pointer and is used after this function returns.
         static std::string path(1023, 'p');
         r.obj_from = path.data();
       }, true},
      {"operation", [](Request& r) { r.req = FSOPMOVE; }, false},
      {"host start", [](Request& r) { r.fs_from = const_cast<char*>("alphaHost"); }, false},
      {"short host reaches the type", [](Request& r) {
         // With a two-letter host the text starts "1ab2ABCb", so the type and object now fall
         // within the eight characters.
         r.fs_from = const_cast<char*>("ab");
         r.type_from = 2;
       }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so changes do not pile up.
    Request r = base;
    c.change(r);
    if (c.same)
      EXPECT_EQ(Auth(r), a) << c.name;
    else
      EXPECT_NE(Auth(r), a) << c.name;
  }
}

TEST(FsAuthentication, CheckIsExactAndNeverTraced) {
  unsetenv(FS_SALT_VARIABLE);
  Fields f;
  Request r = f.Make();
  std::string a = Auth(r);
  std::string flipped = a;
  // Changes the case of the first letter only; with the default salt the leading "K" becomes "k".
  for (char& ch : flipped)
    if (ch >= 'a' && ch <= 'z') { ch = static_cast<char>(ch - 'a' + 'A'); break; }
    else if (ch >= 'A' && ch <= 'Z') { ch = static_cast<char>(ch - 'A' + 'a'); break; }
  static const struct {
    const char* name;
    std::string auth;
    int want;
  } cases[] = {{"right", a, 0}, {"empty", "", -1}, {"other case", flipped, -1}, {"prefix", a.substr(0, 12), -1}};
  FsTraceReader trace;
  for (const auto& c : cases) {
    std::string held = c.auth;
    r.auth = held.data();
    EXPECT_EQ(fs_check_authentication(&r), c.want) << c.name;
  }
  r.auth = nullptr;
  EXPECT_EQ(fs_check_authentication(&r), -1);
  auto m = trace.Messages();
  ASSERT_FALSE(m.empty());
  // Searches for the part after the two salt characters, so a trace of the hash without its salt
  // is caught too.
  for (auto& l : m) EXPECT_EQ(l.find(a.substr(2)), std::string::npos) << l;
  // These messages come from the first case, so "right" must stay first for return=0 to hold.
  EXPECT_EQ(m[0], ">fs_check_authentication:");
  EXPECT_EQ(m[1], "    >fs_create_authentication:");
  EXPECT_EQ(m[2], "    <fs_create_authentication:");
  EXPECT_EQ(m[3], "<fs_check_authentication: return=0");
}

TEST(FsAuthentication, SaltFromTheSetting) {
  Fields f;
  Request r = f.Make();
  static const struct {
    const char* setting;
    const char* salt;
  } cases[] = {{"ab", "ab"}, {"./", "./"}, {"abc", FS_DEFAULT_SALT}, {"a", FS_DEFAULT_SALT},
               {"a$", FS_DEFAULT_SALT}, {"", FS_DEFAULT_SALT}};
  for (const auto& c : cases) {
    setenv(FS_SALT_VARIABLE, c.setting, 1);
    std::string a = Auth(r);
    EXPECT_EQ(a.substr(0, 2), c.salt) << c.setting;
    EXPECT_EQ(a, crypt("1alphaho", c.salt)) << c.setting;
    std::string held = a;
    // Must live until the check below; the next round's Auth never reads r.auth, so the old
    // pointer does not matter there.
    r.auth = held.data();
    EXPECT_EQ(fs_check_authentication(&r), 0) << c.setting;
  }
  unsetenv(FS_SALT_VARIABLE);
}

}  // namespace
