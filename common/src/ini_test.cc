#include "ini.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "log.h"
#include "syslog_sandbox.h"
#include "test_support.h"

namespace {

class IniTest : public ::testing::Test {
 protected:
  // The variable name is module state that outlives a test, and one test leaves another name
  // behind, so it is set again here.
  void SetUp() override {
    KVWLogFileName(dir_.Join("trace").c_str());
    ini_SetEnvVarName("KVW_TEST_INI");
    setenv("KVW_TEST_INI", ini_.c_str(), 1);
  }
  void TearDown() override { unsetenv("KVW_TEST_INI"); }
  // A failed ASSERT in a helper ends only the helper, not the test that called it.
  void Write(const std::string& text) { ASSERT_TRUE(kvwtest::WriteFile(ini_, text)); }
  std::string Trace() { return kvwtest::ReadFile(dir_.Join("trace")); }
  // Empties the trace file; it stays the file that the trace holds open.
  void ClearTrace() { ASSERT_TRUE(kvwtest::WriteFile(dir_.Join("trace"), "")); }

  // Must stay declared before ini_, whose initializer uses it; members are initialized in the
  // order of declaration.
  kvwtest::ScopedTempDir dir_;
  std::string ini_ = dir_.Join("kvw.ini");
};

// Marks rows that expect no value. The leading control character keeps it apart from the real
// values in the table, as the comparison goes by content.
constexpr const char* kNotFound = "\x01not found";

// The long rows follow from the 79-character piece. "Long=" takes 5 characters, which leaves 74 of
// the 95 v's; the other 21 form a piece of their own, which matches as a key but has no "=". A
// section name of 77 fills a piece with its two brackets, and one of 78 cannot fit. "[RDBMS2]"
// does not match because the closing bracket is part of the header compared.
TEST_F(IniTest, FormatRules) {
  const std::string line100 = "Long=" + std::string(95, 'v');  // 100 characters
  static const struct {
    const char* what;
    std::string file;
    std::string section;
    std::string key;
    std::string value;  // kNotFound: -1
  } cases[] = {
      {"key is a prefix", "[S]\nPathSeparator=/\nPath=x\n", "S", "Path", "/"},
      {"case of section and key", "[rdbms]\ndatabaseid=u/p@db\n", "RDBMS", "DatabaseId", "u/p@db"},
      {"text after the header", "[RDBMS] comment\nDatabaseId=v\n", "RDBMS", "DatabaseId", "v"},
      {"longer section name", "[RDBMS2]\nDatabaseId=v\n", "RDBMS", "DatabaseId", kNotFound},
      {"blank before header", " [RDBMS]\nDatabaseId=v\n", "RDBMS", "DatabaseId", kNotFound},
      {"blank before key", "[S]\n K=v\n", "S", "K", kNotFound},
      {"blanks kept", "[S]\nK = x\nL=y \n", "S", "K", " x"},
      {"trailing blank kept", "[S]\nK = x\nL=y \n", "S", "L", "y "},
      {"first key line without =", "[S]\nK\nK=v\n", "S", "K", kNotFound},
      {"first section decides", "[S]\nA=1\n[S]\nK=v\n", "S", "K", kNotFound},
      {"section ends at [", "[S]\nA=1\n[T]\nK=v\n", "S", "K", kNotFound},
      {"ends at [ of anything", "[S]\n[\nK=v\n", "S", "K", kNotFound},
      {"lines before any header", "K=v\n[S]\nA=1\n", "S", "K", kNotFound},
      {"last line without newline", "[S]\nK=value", "S", "K", "value"},
      {"first = splits", "[S]\nK=a=b\n", "S", "K", "a=b"},
      {"empty value", "[S]\nK=\n", "S", "K", ""},
      {"missing section", "[T]\nK=v\n", "S", "K", kNotFound},
      {"100-character line cut at 79", "[S]\n" + line100 + "\n", "S", "Long",
       std::string(74, 'v')},
      {"rest of a long line is a line", "[S]\n" + line100 + "\n", "S", std::string(21, 'v'),
       kNotFound},
      {"rest read as a key line", "[S]\nX" + std::string(78, '-') + "K=tail\n", "S", "K", "tail"},
      {"section name of 77", "[" + std::string(77, 'n') + "]\nK=v\n", std::string(77, 'n'),
       "K", "v"},
      {"section name of 78", "[" + std::string(78, 'n') + "]\nK=v\n", std::string(78, 'n'),
       "K", kNotFound},
      {"value of 77 characters", "[S]\nK=" + std::string(77, 'w') + "\n", "S", "K",
       std::string(77, 'w')},
  };
  for (const auto& c : cases) {
    Write(c.file);
    // The 8 extra bytes make a write past INI_VALUE_SIZE visible without leaving the array.
    char value[INI_VALUE_SIZE + 8];
    std::string before(sizeof value - 1, '#');
    // Copies the terminating null too, so an untouched buffer compares equal to the whole of
    // before.
    memcpy(value, before.c_str(), sizeof value);
    int status = ini_KVWGetStr(c.section.c_str(), c.key.c_str(), value);
    if (c.value == kNotFound) {
      EXPECT_EQ(-1, status) << c.what;
      EXPECT_EQ(before, value) << c.what << ": buffer changed";
      // The raw reader must fail as well, which shows that the miss comes from the file's content
      // and not from the environment variable.
      EXPECT_EQ(nullptr, ini_get_str(ini_.c_str(), c.section.c_str(), c.key.c_str())) << c.what;
    } else {
      EXPECT_EQ(0, status) << c.what;
      EXPECT_EQ(c.value, value) << c.what;
      // The longest value, 77 characters, and its null fill indexes 0 to 77, so index 78 must
      // still hold the filler.
      EXPECT_EQ('#', value[INI_VALUE_SIZE]) << c.what << ": wrote past the buffer";
    }
  }
}

// An empty key is a prefix of every line. The lookups through the environment variable therefore
// refuse it before they even fetch the path, while the raw reader lets it match.
TEST_F(IniTest, EmptyKey) {
  Write("[S]\nfirst line\nK=v\n");
  char value[INI_VALUE_SIZE] = "kept";
  long number = 5;
  // The lookups by section and key refuse it without reading: the trace stays empty.
  EXPECT_EQ(-1, ini_KVWGetStr("S", "", value));
  EXPECT_EQ(-1, ini_KVWGetInt("S", "", &number));
  EXPECT_EQ(-1, ini_KVWGetStr("S", nullptr, value));
  EXPECT_STREQ("kept", value);
  EXPECT_EQ(5, number);
  EXPECT_EQ("", Trace());
  // The raw reader takes the first line after the header; it has no "=".
  Write("[S]\nfirst=line\nK=v\n");
  EXPECT_STREQ("line", ini_get_str(ini_.c_str(), "S", ""));
  EXPECT_EQ(nullptr, ini_get_str(nullptr, "S", "K"));
  EXPECT_EQ(nullptr, ini_get_str(ini_.c_str(), nullptr, "K"));
  EXPECT_EQ(nullptr, ini_get_str(ini_.c_str(), "S", nullptr));
}

// The two overflow rows fail at different steps: 2147483648 fits a long long and is refused by the
// 32-bit range test, while the twenty nines already make strtoll report ERANGE. A lone minus sign
// fails because a digit must follow the sign.
TEST_F(IniTest, Numbers) {
  static const struct {
    const char* value;
    int status;
    long number;
  } cases[] = {
      {"42abc", 0, 42},          {" -7", 0, -7},       {"+13", 0, 13},
      {"abc", -1, 0},            {"", -1, 0},           {"-", -1, 0},
      {"2147483647", 0, INT32_MAX}, {"-2147483648", 0, INT32_MIN}, {"2147483648", -1, 0},
      {"99999999999999999999", -1, 0},
  };
  for (const auto& c : cases) {
    Write(std::string("[N]\nK=") + c.value + "\n");
    // A start value that no row yields, so a failed read that still stored something would show.
    long number = 1234;
    EXPECT_EQ(c.status, ini_KVWGetInt("N", "K", &number)) << c.value;
    EXPECT_EQ(c.status == 0 ? c.number : 1234, number) << c.value;
  }
}

TEST_F(IniTest, TracedValueMasksPassword) {
  static const struct {
    const char* value;
    const char* traced;
  } cases[] = {
      {"scott/tiger@prod", "scott/****@prod"},
      {"scott/tiger", "scott/****"},
      {"scott/@prod", "scott/@prod"},
      {"plain", "plain"},
      {"/", "/"},
      {"a/b/c@d@e", "a/****@d@e"},
      // A connection URI: the password after the user's ":", or as a
      // parameter of the query, after or without the user.
      {"postgresql://u:pw@h/db", "postgresql:/****@h/db"},
      {"postgresql://u@h:5432/db?password=pw", "postgresql:/****@h:5432/db?password=****"},
      {"postgres://u@h/db?sslmode=disable&password=pw&x=1",
       "postgres:/****@h/db?sslmode=disable&password=****&x=1"},
      {"postgresql://u@h/db?password=", "postgresql:/****@h/db?password="},
      {"postgresql://h/db?user=u&password=pw", "postgresql:/****"},
      {"u/pw@postgresql://h/db?password=pw2", "u/****@postgresql://h/db?password=****"},
      {"/data/a?password=x@b", "/****@b"},
  };
  for (const auto& c : cases) {
    Write(std::string("[RDBMS]\nDatabaseId=") + c.value + "\n");
    ClearTrace();
    char value[INI_VALUE_SIZE];
    ASSERT_EQ(0, ini_KVWGetStr("RDBMS", "DatabaseId", value));
    EXPECT_STREQ(c.value, value) << "the caller's value is never masked";
    std::string trace = Trace();
    std::string expected = std::string("get_ini: [RDBMS]<DatabaseId>=<") + c.traced + ">\n";
    EXPECT_EQ(expected, trace.substr(trace.find(" | ") + 3)) << c.value;
  }
  Write("[RDBMS]\n");
  ClearTrace();
  EXPECT_EQ(nullptr, ini_get_str(ini_.c_str(), "RDBMS", "DatabaseId"));
  EXPECT_NE(std::string::npos, Trace().find("get_ini: [RDBMS]<DatabaseId>=<NULL>\n"));
}

// A value kept from the first lookup would show up as "one" in the second.
TEST_F(IniTest, FileIsReadAgainOnEveryLookup) {
  char value[INI_VALUE_SIZE];
  Write("[S]\nK=one\n");
  ASSERT_EQ(0, ini_KVWGetStr("S", "K", value));
  EXPECT_STREQ("one", value);
  Write("[S]\nK=two\n");
  ASSERT_EQ(0, ini_KVWGetStr("S", "K", value));
  EXPECT_STREQ("two", value);
}

TEST_F(IniTest, EnvironmentVariableName) {
  Write("[S]\nK=v\n");
  char value[INI_VALUE_SIZE] = "kept";
  static const struct {
    std::string name;
    bool accepted;
  } cases[] = {{std::string(16, 'E'), true}, {std::string(17, 'E'), false}};
  for (const auto& c : cases) {
    // Both variables hold the path of a readable file, so only the length of the name can make the
    // second lookup fail.
    setenv(c.name.c_str(), ini_.c_str(), 1);
    ini_SetEnvVarName(c.name.c_str());
    EXPECT_EQ(c.accepted ? 0 : -1, ini_KVWGetStr("S", "K", value)) << c.name.size();
    unsetenv(c.name.c_str());
  }
  // The refused name also ends the use of the earlier one.
  ini_SetEnvVarName("KVW_TEST_INI");
  // KVW_TEST_INI is still set at this point; the lookup below can fail only if the refusal cleared
  // the stored name.
  ini_SetEnvVarName(std::string(40, 'X').c_str());
  EXPECT_EQ(-1, ini_KVWGetStr("S", "K", value));
  // This name is accepted but its variable is not set, so the trace names it.
  ini_SetEnvVarName("KVW_UNSET_VAR");
  ClearTrace();
  EXPECT_EQ(-1, ini_KVWGetStr("S", "K", value));
  EXPECT_NE(std::string::npos, Trace().find("Cannot find environment var \"KVW_UNSET_VAR\"\n"));
}

TEST_F(IniTest, ErrorTextSaysWhyNothingWasFound) {
  Write("[S]\nK=v\nN=x\nBare\n");
  static const struct {
    const char* what;
    const char* variable;  // nullptr: the test's ini file
    const char* section;
    const char* key;
    std::string text;  // "{ini}" stands for the ini file
  } cases[] = {
      {"found", nullptr, "S", "K", ""},
      {"no section", nullptr, "T", "K", "No section [T] in ini file {ini}"},
      {"no key", nullptr, "S", "Q", "No setting Q in section [S] of ini file {ini}"},
      {"key line without =", nullptr, "S", "Bare",
       "Setting Bare in section [S] of ini file {ini} has no \"=\""},
      {"missing file", "/no/such/kvw.ini", "S", "K",
       "Cannot open ini file /no/such/kvw.ini: No such file or directory"},
      {"variable unset", "", "S", "K", "Environment variable KVW_TEST_INI is not set"},
  };
  char value[INI_VALUE_SIZE];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.variable == nullptr) {
      setenv("KVW_TEST_INI", ini_.c_str(), 1);
    } else if (c.variable[0] == '\0') {
      unsetenv("KVW_TEST_INI");
    } else {
      setenv("KVW_TEST_INI", c.variable, 1);
    }
    ini_KVWGetStr(c.section, c.key, value);
    std::string want = c.text;
    if (size_t at = want.find("{ini}"); at != std::string::npos) want.replace(at, 5, ini_);
    EXPECT_EQ(ini_ErrorText(), want);
  }
  setenv("KVW_TEST_INI", ini_.c_str(), 1);
  long number;
  EXPECT_EQ(-1, ini_KVWGetInt("S", "N", &number));
  EXPECT_EQ(ini_ErrorText(), "Setting N in section [S] of ini file " + ini_ +
                                 " is not a 32-bit number");
}

// Two lookups fail for different reasons: first no variable, then a path that cannot be opened.
// The return value tells which of them unexpectedly succeeded.
KVW_SYSLOG_SCENARIO(IniMissingThings) {
  KVWLogFileName(getenv("KVW_TRACE"));
  ini_SetEnvVarName("KVWSERVER");
  char value[INI_VALUE_SIZE];
  unsetenv("KVWSERVER");
  if (ini_KVWGetStr("RDBMS", "DatabaseId", value) != -1) return 1;
  setenv("KVWSERVER", getenv("KVW_MISSING_INI"), 1);
  if (ini_KVWGetStr("RDBMS", "DatabaseId", value) != -1) return 2;
  return 0;
}

TEST(IniSyslog, OnlyAMissingFileReachesTheSystemLog) {
  kvwtest::ScopedTempDir dir;
  std::string missing = dir.Join("no-such.ini");
  auto run = kvwtest::RunSyslogScenario(
      "IniMissingThings", {{"KVW_TRACE", dir.Join("trace")}, {"KVW_MISSING_INI", missing}});
  if (!run.ran) KVW_SKIP_OR_FAIL(run.why_not);
  ASSERT_EQ(0, run.status);
  // Two failures, one record: the unset variable is only traced, while the file that cannot be
  // opened goes to the system log and, as the last check shows, to the trace.
  ASSERT_EQ(1u, run.records.size());
  std::string line = "ERROR get_ini: Cannot open file " + missing;
  EXPECT_NE(std::string::npos, run.records[0].find("]: " + line)) << run.records[0];
  std::string trace = kvwtest::ReadFile(dir.Join("trace"));
  EXPECT_NE(std::string::npos, trace.find("| Cannot find environment var \"KVWSERVER\"\n")) << trace;
  EXPECT_NE(std::string::npos, trace.find("| " + line + "\n")) << trace;
}

}  // namespace
