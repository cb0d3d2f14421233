/*
 * Checks the ini lookup by writing small files into a scratch directory and comparing the returned
 * text, or the null result, with what the matching rules give. A table covers section and key
 * matching, and separate tests cover over-long lines, the error messages and the lookup through
 * the environment. Results point into one static line buffer, so each is compared before the next
 * lookup overwrites it.
 */
#include "get_ini.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "test_support.h"

namespace {

// The length rows sit on the 79-character piece limit: "Long=" takes 5, leaving 74 of the value,
// and a 77-character section name plus two brackets fills a piece exactly, while 78 would need 80.
TEST(GetIni, LookupRules) {
  static const struct {
    const char* name;
    std::string file;
    std::string section;
    const char* key;
    // Kept apart from the wanted text because a null result differs from an empty value; when
    // false, the wanted text is not looked at.
    bool found;
    std::string want;
  } cases[] = {
      {"key is a prefix", "[KVWServer]\nPathSeparator=/\nPath=x\n", "KVWServer", "Path", true, "/"},
      {"header case and trailing text", "[rdbms] old\nDatabaseId=a/b@c\n", "RDBMS", "DatabaseId", true, "a/b@c"},
      {"longer section name", "[RDBMS2]\nDatabaseId=x\n", "RDBMS", "DatabaseId", false, ""},
      {"header after a blank", " [RDBMS]\nDatabaseId=x\n", "RDBMS", "DatabaseId", false, ""},
      {"blanks kept", "[S]\nK = x \n", "S", "K", true, " x "},
      {"deciding line without =", "[S]\nKey\nKey=late\n", "S", "Key", false, ""},
      {"second section never seen", "[S]\nA=1\n[S]\nB=2\n", "S", "B", false, ""},
      {"key after next header", "[S]\nA=1\n[T]\nB=2\n", "S", "B", false, ""},
      {"last line without newline", "[S]\nK=abc", "S", "K", true, "abc"},
      {"key line before any header", "K=1\n[S]\nX=2\n", "S", "K", false, ""},
      {"key case ignored", "[Directories]\nnumfileroots=4\n", "directories", "NumFileRoots", true, "4"},
      {"empty key takes first line", "[S]\nfirst=1\n", "S", "", true, "1"},
      {"long line cut at 79", "[S]\nLong=" + std::string(95, 'v') + "\n", "S", "Long", true,
       std::string(74, 'v')},
      {"section name of 78 never found", "[" + std::string(78, 'n') + "]\nK=1\n",
       std::string(78, 'n'), "K", false, ""},
      {"section name of 77 found", "[" + std::string(77, 'n') + "]\nK=1\n",
       std::string(77, 'n'), "K", true, "1"},
  };
  kvwtest::ScopedTempDir dir;
  const std::string path = dir.Join("x.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(kvwtest::WriteFile(path, c.file));
    const char* got = get_ini(path.c_str(), c.section.c_str(), c.key);
    if (!c.found) {
      EXPECT_EQ(got, nullptr);
    } else {
      // Stops here on null, since building a std::string from a null pointer is undefined.
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(got), c.want);
    }
  }
}

TEST(GetIni, RestOfLongLineIsALineOfItsOwn) {
  kvwtest::ScopedTempDir dir;
  const std::string path = dir.Join("x.ini");
  // 79 characters of padding, then a piece that looks like a key line.
  ASSERT_TRUE(kvwtest::WriteFile(path, "[S]\n" + std::string(79, 'p') + "Key=tail\n"));
  const char* got = get_ini(path.c_str(), "S", "Key");
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "tail");
}

TEST(GetIni, MessagesOnStandardError) {
  kvwtest::ScopedTempDir dir;
  const std::string missing = dir.Join("missing.ini");
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_ini(nullptr, "S", "K"), nullptr);
  EXPECT_EQ(get_ini(missing.c_str(), "S", "K"), nullptr);
  // With the variable unset, getenv yields null and fs_ini passes it on as the path, so the third
  // message equals the first.
  unsetenv("FILESERVER");
  EXPECT_EQ(fs_ini("S", "K"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR get_ini: NULL parameter\n"
            "ERROR get_ini: Cannot open file " + missing + "\n"
            "ERROR get_ini: NULL parameter\n");
}

TEST(GetIni, FsIniReadsFileNamedByFileserver) {
  kvwtest::ScopedTempDir dir;
  const std::string path = dir.Join("fs.ini");
  ASSERT_TRUE(kvwtest::WriteFile(path, "[Directories]\nTempDir=/var/tmp\n"));
  // The variable is read on every fs_ini call, so this takes effect at once.
  setenv("FILESERVER", path.c_str(), 1);
  const char* got = fs_ini("Directories", "TempDir");
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got, "/var/tmp");
  unsetenv("FILESERVER");
}

}  // namespace
