// The built-in schema holds what the tools' queries read, with the declared
// types the describe maps; values are checked against their columns.
#include "kvw_schema.h"

#include <gtest/gtest.h>

namespace {

TEST(Schema, HoldsEveryColumnTheToolsRead) {
  // Some names are in mixed case, such as "ST_Docobj" and "docPath", so the rows also exercise the
  // case-insensitive lookup.
  static const struct {
    const char* table;
    const char* column;
    const char* type;
  } cases[] = {
      {"st_filestore", "filestorename", "VARCHAR2(32)"},
      {"st_filestore", "hostname", "VARCHAR2(63)"},
      {"st_filestore", "filestoreid", "NUMBER(10)"},
      {"st_file_copy", "filestoreid", "NUMBER(10)"},
      {"st_file_copy", "cookie", "VARCHAR2(8)"},
      {"st_file_copy", "maincopy", "VARCHAR2(3)"},
      {"st_file", "cookie", "VARCHAR2(8)"},
      {"st_file", "attachid", "NUMBER(10)"},
      {"st_attachment", "attachid", "NUMBER(10)"},
      {"st_attachment", "version", "NUMBER(10)"},
      {"st_attachment", "docid", "NUMBER(10)"},
      {"st_attachment", "attachtype", "VARCHAR2(16)"},
      {"st_attachment", "formatname", "VARCHAR2(16)"},
      {"st_version", "version", "NUMBER(10)"},
      {"st_version", "docid", "NUMBER(10)"},
      {"st_version", "AuthoriseDate", "DATE"},
      {"st_version", "formatname", "VARCHAR2(16)"},
      {"st_version", "archivedate", "DATE"},
      {"ST_Docobj", "docPath", "VARCHAR2(255)"},
      {"st_docobj", "docid", "NUMBER(10)"},
      {"st_distparams", "AllVersions", "VARCHAR2(3)"},
      {"st_distfilestore", "FileStoreId", "NUMBER(10)"},
      {"st_distfilestore", "DocId", "NUMBER(10)"},
  };
  const Schema& s = schema_Builtin();
  for (const auto& c : cases) {
    const SchemaTable* t = schema_FindTable(s, c.table);
    // Both lookups are asserted before use: a null table would be dereferenced and an index of -1
    // would become a huge size_t.
    ASSERT_NE(t, nullptr) << c.table;
    int i = schema_FindColumn(*t, c.column);
    ASSERT_GE(i, 0) << c.table << "." << c.column;
    // Compares the type as spelled in the DDL, so NUMBER(10,0) would fail here although it means
    // the same as NUMBER(10).
    EXPECT_EQ(t->columns[static_cast<size_t>(i)].type_text, c.type) << c.table << "." << c.column;
  }
  // Views are not parsed into tables; they are kept as text in after_load, so the script is where
  // they can be looked for.
  std::string script = schema_Script(s, SchemaEngine::kSqlite);
  EXPECT_NE(script.find("CREATE VIEW sv_file_copy"), std::string::npos);
  EXPECT_NE(script.find("CREATE VIEW sv_distparams"), std::string::npos);
}

// One column of each type, with and without arguments, plus a constraint and an index.
TEST(Schema, TranslatesTypesForPostgres) {
  Schema s;
  std::string err;
  ASSERT_TRUE(schema_Parse("CREATE TABLE t (\n  a VARCHAR2(8) NOT NULL,\n  b NUMBER(10),\n"
                           "  c NUMBER(10,2),\n  d NUMBER,\n  e DATE,\n  f CHAR(1),\n"
                           "  PRIMARY KEY (a)\n);\nCREATE INDEX t_b ON t (b);\n",
                           &s, &err))
      << err;
  // NUMBER(10) comes out as numeric(10,0) because its scale defaults to 0. NOT NULL and the
  // PRIMARY KEY line are carried over unchanged, and the last item has no comma.
  EXPECT_EQ(schema_TableDdl(s.tables[0], SchemaEngine::kPostgres),
            "CREATE TABLE t (\n  a varchar(8) COLLATE \"C\" NOT NULL,\n  b numeric(10,0),\n"
            "  c numeric(10,2),\n  d numeric,\n  e timestamp(0),\n  f char(1) COLLATE \"C\",\n"
            "  PRIMARY KEY (a)\n)");
  // SQLite keeps the declared type text, which its describe reports.
  EXPECT_NE(schema_TableDdl(s.tables[0], SchemaEngine::kSqlite).find("a VARCHAR2(8) NOT NULL"),
            std::string::npos);
  EXPECT_TRUE(s.tables[0].columns[0].not_null);
  EXPECT_FALSE(s.tables[0].columns[1].not_null);
  // The index is no table, so it must land among the statements for after the load.
  ASSERT_EQ(s.after_load.size(), 1u);
}

TEST(Schema, RefusesBrokenDdl) {
  // Each text breaks a different rule. VARCHAR matches no type name; the blank cuts the type to
  // "NUMBER(10,"; precision 0 is below the minimum of 1; the text without ");" leaves an
  // unfinished statement; the last one has a valid frame but no columns.
  static const char* const cases[] = {
      "CREATE TABLE t (\n  a VARCHAR(8)\n);\n",        // not an Oracle type name
      "CREATE TABLE t (\n  a NUMBER(10, 2)\n);\n",     // blank inside the type
      "CREATE TABLE t (\n  a NUMBER(0)\n);\n",
      "CREATE TABLE t (\n  a DATE\n",                  // no closing line
      "CREATE TABLE t (\n  a DATE,\n  a DATE\n);\n",   // column twice
      "CREATE TABLE t (\n);\n",
  };
  for (const char* ddl : cases) {
    Schema s;
    std::string err;
    EXPECT_FALSE(schema_Parse(ddl, &s, &err)) << ddl;
    // A refusal must come with a reason, since callers have nothing else to show.
    EXPECT_FALSE(err.empty());
  }
}

TEST(Schema, ChecksValuesAgainstTheirColumn) {
  Schema s;
  std::string err;
  ASSERT_TRUE(schema_Parse("CREATE TABLE t (\n  v VARCHAR2(8),\n  n NUMBER(5),\n"
                           "  m NUMBER(6,2),\n  x NUMBER,\n  d DATE\n);\n",
                           &s, &err));
  // Refers into s, which therefore has to outlive the loop below.
  const auto& cols = s.tables[0].columns;
  // The col values are positions in the table above: 0 is v, 1 is n, 2 is m, 3 is x and 4 is d.
  // The accepted rows sit on the limits: the sign of -99999 is not counted among its five digits,
  // 9999.99 fills the four integer and two fraction digits of NUMBER(6,2), and the long number has
  // 31 of 38 digits. Among the dates, 2000 is a leap year and 1900 is not.
  static const struct {
    int col;
    const char* in;
    const char* stored;  // nullptr: refused
  } cases[] = {
      {0, "ABCDEFGH", "ABCDEFGH"},
      {0, "ABC  ", "ABC  "},  // trailing blanks kept
      {0, "ABCDEFGHI", nullptr},
      {1, "-99999", "-99999"},
      {1, "00012", "00012"},
      {1, "100000", nullptr},
      {1, "1.5", nullptr},
      {1, "", nullptr},
      {1, "-", nullptr},
      {1, "1e3", nullptr},
      {1, " 1", nullptr},
      {2, "9999.99", "9999.99"},
      {2, "10000", nullptr},
      {2, "1.234", nullptr},
      {2, "1.", nullptr},
      {3, "123456789012345678901234567890.5", "123456789012345678901234567890.5"},
      {4, "19951231235959", "1995-12-31 23:59:59"},
      {4, "20000229000000", "2000-02-29 00:00:00"},
      {4, "00010101000000", "0001-01-01 00:00:00"},
      {4, "00000101000000", nullptr},
      {4, "19000229000000", nullptr},
      {4, "20240431120000", nullptr},
      {4, "20241301120000", nullptr},
      {4, "20240101240000", nullptr},
      {4, "20240101126000", nullptr},
      {4, "2024010112000", nullptr},
      {4, "2024-01-01 12:00:00", nullptr},
  };
  for (const auto& c : cases) {
    // Fresh for each row, so a value stored by an earlier row cannot pass for this one's.
    std::string stored;
    std::string why = schema_CheckValue(cols[static_cast<size_t>(c.col)], c.in, &stored);
    // A null pointer here means that a refusal is expected; the text of the reason is not
    // compared, only that there is one.
    if (c.stored) {
      EXPECT_EQ(why, "") << c.in;
      EXPECT_EQ(stored, c.stored) << c.in;
    } else {
      EXPECT_NE(why, "") << c.in << " accepted as " << stored;
    }
  }
  std::string stored;
  // The explicit length of 3 keeps the NUL and the B. Built from the literal alone, the string
  // would end at "A" and be accepted.
  EXPECT_NE(schema_CheckValue(cols[0], std::string("A\0B", 3), &stored), "");
}

}  // namespace
