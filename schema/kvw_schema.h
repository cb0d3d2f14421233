// The database schema that the tools read, as one DDL text (schema.sql,
// built into the program) in Oracle's spelling of types, and the rules that
// turn it into the DDL of each engine and check a value against its column.
//
// SQLite receives the table statements as written: the declared type text
// (VARCHAR2(8), NUMBER(10), DATE) is what a describe reports. PostgreSQL
// receives the same tables with each type translated (VARCHAR2(n) ->
// varchar(n) COLLATE "C", CHAR(n) -> char(n) COLLATE "C", NUMBER(p,s) ->
// numeric(p,s), NUMBER -> numeric, DATE -> timestamp(0)). DATE values are
// written as 'YYYY-MM-DD HH:MM:SS' (local time) in both engines.
#ifndef KVW_SCHEMA_KVW_SCHEMA_H
#define KVW_SCHEMA_KVW_SCHEMA_H

#include <string>
#include <string_view>
#include <vector>

enum class SchemaEngine { kSqlite, kPostgres };

enum class SchemaType { kVarchar2, kChar, kNumber, kDate };

struct SchemaColumn {
  std::string name;       // as written, lower case in schema.sql
  SchemaType type = SchemaType::kVarchar2;
  int length = 0;         // VARCHAR2 and CHAR: the declared length in bytes
  int precision = 0;      // NUMBER: 0 when declared without precision
  int scale = 0;          // NUMBER: the declared scale
  bool not_null = false;
  std::string type_text;  // the type as written, e.g. "NUMBER(10)"
  std::string rest;       // the rest of the column line, e.g. "NOT NULL"
};

struct SchemaTable {
  std::string name;
  std::vector<SchemaColumn> columns;
  std::vector<std::string> constraints;  // table constraint lines, e.g. "PRIMARY KEY (docid)"
  std::string text;                      // the CREATE TABLE statement as written
};

struct Schema {
  std::vector<SchemaTable> tables;
  // Statements run after the rows are loaded (indexes, views), as written.
  std::vector<std::string> after_load;
};

// Parses a DDL text laid out as schema.sql is. Returns false with the reason
// in *err when a statement breaks the layout rules or names an unknown type.
bool schema_Parse(const std::string& ddl, Schema* out, std::string* err);

// The built-in schema (schema.sql). Aborts with a message if it does not
// parse, which its tests rule out.
const Schema& schema_Builtin();

// The table of that name (case-insensitive), or nullptr.
const SchemaTable* schema_FindTable(const Schema& schema, std::string_view name);

// The column of that name (case-insensitive) in the table: its index, or -1.
int schema_FindColumn(const SchemaTable& table, std::string_view name);

// The CREATE TABLE statement of the table for the engine.
std::string schema_TableDdl(const SchemaTable& table, SchemaEngine engine);

// The whole schema for the engine: tables, then indexes and views; each
// statement ends with ";" and a newline.
std::string schema_Script(const Schema& schema, SchemaEngine engine);

// Checks a (non-NULL) value for its column: a VARCHAR2 or CHAR of at most its
// length in bytes, a decimal NUMBER within its precision and scale, a DATE as
// fourteen digits YYYYMMDDHHMMSS of a real date and time. Returns "" and sets
// *stored to the form written into the database (dates become
// "YYYY-MM-DD HH:MM:SS"), or returns the reason the value is refused.
std::string schema_CheckValue(const SchemaColumn& column, std::string_view text,
                              std::string* stored);

#endif  // KVW_SCHEMA_KVW_SCHEMA_H
