// The data file reader: fields and escapes, sections with column lists, and
// every kind of bad line refused with its file and line.
#include "load_file.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Records what the reader hands on, one text per call.
class Recorder : public LoadSink {
 public:
  std::vector<std::string> calls;
  bool BeginSection(const LoadSection& s, std::string*) override {
    std::string cols;
    // Names come from the schema through the section's indexes, not from the header text, so a
    // header spelled ST_Version is still recorded as st_version.
    for (int c : s.columns) cols += " " + s.table->columns[static_cast<size_t>(c)].name;
    calls.push_back("begin " + s.table->name + cols);
    return true;
  }
  bool Row(const LoadRow& row, int line, std::string*) override {
    std::string r = std::to_string(line) + ":";
    // Values stand in brackets and NULL stands bare, so the text "NULL", an empty value and kept
    // trailing blanks all look different in the record.
    for (const auto& v : row) r += v ? "[" + *v + "]" : "NULL";
    calls.push_back(r);
    return true;
  }
  bool EndSection(std::string*) override {
    calls.push_back("end");
    return true;
  }
};

TEST(LoadFile, SplitsFieldsWithEscapes) {
  // The texts are C++ literals: "x\\|y|\\\\" is the line x\|y|\\, where only the second bar
  // separates, giving x|y and one backslash. A line with n separators has n + 1 fields, so the
  // empty line is one NULL field and "|" is two.
  static const struct {
    const char* line;
    std::vector<const char*> fields;  // nullptr: NULL
  } cases[] = {
      {"a|b|c", {"a", "b", "c"}},
      {"a||\\N", {"a", nullptr, nullptr}},
      {"", {nullptr}},
      {"|", {nullptr, nullptr}},
      {"x\\|y|\\\\", {"x|y", "\\"}},
      {"ABC\\s\\s|t\\tn\\n", {"ABC  ", "t\tn\n"}},
      {" lead and trail ", {" lead and trail "}},
  };
  for (const auto& c : cases) {
    std::vector<std::optional<std::string>> got;
    std::string err;
    ASSERT_TRUE(lf_SplitFields(c.line, &got, &err)) << c.line << ": " << err;
    // Must stop the test on a mismatch, because the loop below uses the same index for both lists.
    ASSERT_EQ(got.size(), c.fields.size()) << c.line;
    for (size_t i = 0; i < got.size(); ++i) {
      // The null pointer is sorted out first, since comparing a std::string with a null const
      // char* is undefined.
      if (c.fields[i] == nullptr)
        EXPECT_FALSE(got[i].has_value()) << c.line << " field " << i;
      else
        EXPECT_EQ(got[i].value_or("(NULL)"), c.fields[i]) << c.line << " field " << i;
    }
  }
  // A backslash at the end, an unknown letter, and \N with anything else in its field, even a
  // second \N.
  for (const char* bad : {"a\\", "a\\x", "\\Nx", "x\\N", "\\N\\N"}) {
    std::vector<std::optional<std::string>> got;
    std::string err;
    EXPECT_FALSE(lf_SplitFields(bad, &got, &err)) << bad;
  }
}

TEST(LoadFile, HandsOnSectionsAndCheckedRows) {
  std::istringstream in(
      "# stores\n"
      "[st_filestore]\n"
      "1|MAIN|hosta\r\n"
      "\n"
      "[ ST_Version : docid | version | archivedate ]\n"
      "7|1|19951231235959\n"
      "7|2|\n"
      "[st_filestore]\n");
  Recorder rec;
  std::string err;
  ASSERT_TRUE(lf_Read(in, "d", schema_Builtin(), &rec, &err)) << err;
  // A new header ends the section before it, and the end of input ends the last one, which gets
  // its begin and end even without rows. The date arrives in stored form, not as the digits of the
  // file.
  std::vector<std::string> want = {
      "begin st_filestore filestoreid filestorename hostname",
      "3:[1][MAIN][hosta]",
      "end",
      "begin st_version docid version archivedate",
      "6:[7][1][1995-12-31 23:59:59]",
      "7:[7][2]NULL",
      "end",
      "begin st_filestore filestoreid filestorename hostname",
      "end",
  };
  EXPECT_EQ(rec.calls, want);
}

TEST(LoadFile, RefusesBadLinesWithTheirPlace) {
  static const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"1|MAIN|hosta\n", "d:1: a row before the first [table] line"},
      {"[st_nothing]\n", "d:1: no table \"st_nothing\" in the schema"},
      {"[st_filestore\n", "d:1: a section line reads"},
      {"[st_version: docid|nosuch]\n", "d:1: table st_version has no column \"nosuch\""},
      {"[st_version: docid|docid|version]\n", "d:1: column docid named twice"},
      {"[st_version: docid]\n", "d:1: column version of st_version is NOT NULL and must be listed"},
      {"[st_filestore]\n1|MAIN\n", "d:2: expected 3 fields for st_filestore, found 2"},
      {"[st_filestore]\n1|MAIN|h|x\n", "d:2: expected 3 fields for st_filestore, found 4"},
      {"[st_filestore]\n\n1||h\n", "d:3: column filestorename must not be NULL"},
      {"[st_filestore]\nx|MAIN|h\n", "d:2: column filestoreid: not a decimal number"},
      {"[st_file_copy]\n1|ABCDEFGHI|Y\n", "d:2: column cookie: longer than VARCHAR2(8)"},
      {"[st_version: docid|version|archivedate]\n1|1|20240230000000\n",
       "d:2: column archivedate: not a valid date"},
      {"[st_filestore]\n1|a\\qb|h\n", "d:2: unknown escape \\q"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    // This sink accepts everything, so a refusal can only come from the reader itself.
    Recorder rec;
    std::string err;
    EXPECT_FALSE(lf_Read(in, "d", schema_Builtin(), &rec, &err)) << c.text;
    // Finding the message at position 0 makes this a prefix test; a case may leave out the tail of
    // a long message, as "d:1: a section line reads" does.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << "got: " << err;
  }
}

}  // namespace
