/*
 * Turns a DDL text into tables, columns and follow-up statements, writes them out again for either
 * engine, and tests single values against a parsed column. schema_Parse cuts the text into
 * statements and hands each CREATE TABLE to ParseTable, which has ParseType read the type of each
 * column; other statements are kept as plain text. The length, precision and scale found there
 * later drive both PostgresType and schema_CheckValue, so a new type needs a branch in all three.
 * Parsing goes line by line, so the layout of the text matters.
 */
#include "kvw_schema.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// schema.sql, turned into a string literal by the build.
const char kSchemaSql[] =
#include "schema_sql.inc"
    ;

// Blank-only input gives an empty string. Characters pass through unsigned char because
// std::isspace is undefined for negative values.
std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The word must be given in upper case, since only the line is folded. A blank, a "(" or the end
// must follow it, so "UNIQUE(a)" matches while a column named unique_id does not.
bool StartsWithWord(const std::string& line, const char* word) {
  std::string u = Upper(line);
  size_t n = std::char_traits<char>::length(word);
  return u.compare(0, n, word) == 0 &&
         (u.size() == n || std::isspace(static_cast<unsigned char>(u[n])) || u[n] == '(');
}

// Reads a decimal count of at most 4 digits.
bool ReadCount(std::string_view s, int* out) {
  // Four digits cap the value at 9999, so the sum below cannot overflow. Refusing an empty text is
  // also what rejects a VARCHAR2 without a length.
  if (s.empty() || s.size() > 4) return false;
  int v = 0;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

bool ParseType(const std::string& text, SchemaColumn* col) {
  std::string u = Upper(text);
  std::string args;
  std::string base = u;
  size_t open = u.find('(');
  if (open != std::string::npos) {
    // The caller cuts the type at the first blank, so "NUMBER(10, 2)" arrives as "NUMBER(10," and
    // fails here.
    if (u.back() != ')') return false;
    base = u.substr(0, open);
    args = u.substr(open + 1, u.size() - open - 2);
  }
  if (base == "VARCHAR2" || base == "CHAR") {
    col->type = base == "CHAR" ? SchemaType::kChar : SchemaType::kVarchar2;
    return ReadCount(args, &col->length) && col->length > 0;
  }
  if (base == "NUMBER") {
    col->type = SchemaType::kNumber;
    if (open == std::string::npos) return true;
    size_t comma = args.find(',');
    // Without a comma, substr takes the whole argument and the scale keeps its default of 0, so
    // NUMBER(10) holds integers only.
    if (!ReadCount(args.substr(0, comma), &col->precision) || col->precision < 1 ||
        col->precision > 38)
      return false;
    if (comma == std::string::npos) return true;
    return ReadCount(args.substr(comma + 1), &col->scale) && col->scale <= col->precision;
  }
  if (base == "DATE" && open == std::string::npos) {
    col->type = SchemaType::kDate;
    return true;
  }
  return false;
}

bool ParseTable(const std::vector<std::string>& lines, const std::string& text, SchemaTable* t,
                std::string* err) {
  // First line: CREATE TABLE name (   last line: );
  std::string head = Trim(lines.front());
  std::istringstream words(head);
  std::string create, table, name, paren;
  // The name and the parenthesis must be separate words: "CREATE TABLE t(" leaves paren empty and
  // is refused.
  words >> create >> table >> name >> paren;
  if (name.empty() || paren != "(" || Trim(lines.back()) != ");") {
    *err = "a CREATE TABLE must read \"CREATE TABLE name (\" ... \");\": " + head;
    return false;
  }
  t->name = name;
  t->text = text;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string line = Trim(lines[i]);
    // Drops only the comma that separates items; the one inside NUMBER(10,2) is not at the end and
    // stays.
    if (!line.empty() && line.back() == ',') line = Trim(line.substr(0, line.size() - 1));
    if (line.empty()) continue;
    if (StartsWithWord(line, "PRIMARY") || StartsWithWord(line, "UNIQUE") ||
        StartsWithWord(line, "CONSTRAINT") || StartsWithWord(line, "CHECK") ||
        StartsWithWord(line, "FOREIGN")) {
      t->constraints.push_back(line);
      continue;
    }
    SchemaColumn col;
    std::istringstream cw(line);
    // "a VARCHAR2(8) NOT NULL" splits into the name a, the type VARCHAR2(8) and the rest NOT NULL.
    cw >> col.name >> col.type_text;
    std::getline(cw, col.rest);
    col.rest = Trim(col.rest);
    if (!ParseType(col.type_text, &col)) {
      *err = "table " + t->name + ": unknown column type in \"" + line + "\"";
      return false;
    }
    col.not_null = Upper(col.rest).find("NOT NULL") != std::string::npos;
    // Looked up before the column is added, and without regard to case, so "a" and "A" collide.
    if (schema_FindColumn(*t, col.name) >= 0) {
      *err = "table " + t->name + ": column " + col.name + " twice";
      return false;
    }
    t->columns.push_back(col);
  }
  if (t->columns.empty()) {
    *err = "table " + t->name + " has no columns";
    return false;
  }
  return true;
}

// COLLATE "C" makes PostgreSQL compare and sort text by byte value, as SQLite does by default.
// Precision 0 marks a NUMBER declared without one and must not reach the numeric(p,s) form.
std::string PostgresType(const SchemaColumn& c) {
  switch (c.type) {
    case SchemaType::kVarchar2:
      return "varchar(" + std::to_string(c.length) + ") COLLATE \"C\"";
    case SchemaType::kChar:
      return "char(" + std::to_string(c.length) + ") COLLATE \"C\"";
    case SchemaType::kNumber:
      if (c.precision == 0) return "numeric";
      return "numeric(" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")";
    case SchemaType::kDate:
      return "timestamp(0)";
  }
  return "";
}

// An empty text passes, so callers test for emptiness or length themselves.
bool IsDigits(std::string_view s) {
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// atoi needs a terminated string, which a view does not promise, hence the copy. Callers pass at
// most four digits, already checked.
int Num(std::string_view s) { return std::atoi(std::string(s).c_str()); }

// Works on the characters alone, without converting to a number, so 38 digits lose nothing.
// Returns the reason for a refusal, or an empty string.
std::string CheckNumber(const SchemaColumn& c, std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  if (whole.empty() || !IsDigits(whole) || !IsDigits(frac) ||
      (dot != std::string_view::npos && frac.empty()))
    return "not a decimal number: \"" + std::string(text) + "\"";
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  // A lone zero before the point uses up no digit, so 0.25 fits NUMBER(2,2), which has no room for
  // integer digits.
  size_t int_digits = whole == "0" ? 0 : whole.size();
  int precision = c.precision ? c.precision : 38;
  int scale = c.precision ? c.scale : precision;
  if (c.precision && frac.size() > static_cast<size_t>(scale))
    return "more than " + std::to_string(scale) + " digits after the point for " + c.type_text +
           ": \"" + std::string(text) + "\"";
  // NUMBER(6,2) leaves 6 - 2 = 4 integer digits: 9999.99 fits, 10000 does not. Without a declared
  // precision nothing is subtracted, and the total of 38 digits is the limit.
  if (int_digits > static_cast<size_t>(precision - (c.precision ? scale : 0)) ||
      int_digits + frac.size() > 38)
    return "too many digits for " + c.type_text + ": \"" + std::string(text) + "\"";
  return "";
}

std::string CheckDate(std::string_view text, std::string* stored) {
  // Must come first: it keeps the fixed offsets below in range and rules out signs, which is why
  // hours, minutes and seconds need only an upper bound.
  if (text.size() != 14 || !IsDigits(text))
    return "a date is fourteen digits YYYYMMDDHHMMSS: \"" + std::string(text) + "\"";
  int y = Num(text.substr(0, 4)), mo = Num(text.substr(4, 2)), d = Num(text.substr(6, 2));
  int h = Num(text.substr(8, 2)), mi = Num(text.substr(10, 2)), s = Num(text.substr(12, 2));
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // A month outside 1 to 12 gives 0 days, which avoids reading past kDays and refuses the date
  // below. For February, 2000 gives 29 and 1900 gives 28.
  int dim = mo >= 1 && mo <= 12 ? kDays[mo - 1] + (mo == 2 && leap ? 1 : 0) : 0;
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > dim || h > 23 || mi > 59 || s > 59)
    return "not a valid date and time: \"" + std::string(text) + "\"";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
  *stored = buf;
  return "";
}

}  // namespace

bool schema_Parse(const std::string& ddl, Schema* out, std::string* err) {
  // Filled locally and moved to *out at the end, so a failed parse leaves the caller's schema
  // untouched.
  Schema schema;
  std::istringstream in(ddl);
  std::string line;
  std::vector<std::string> lines;
  std::string text;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    // Blank lines are dropped between statements only; inside one they stay part of its text.
    if (t.empty() && lines.empty()) continue;
    if (t.compare(0, 2, "--") == 0) continue;
    lines.push_back(line);
    text += line + "\n";
    // A statement ends only at a line whose last non-blank character is ";", so one further left
    // does not split it.
    if (t.empty() || t.back() != ';') continue;
    std::string stmt = Trim(text);
    stmt.pop_back();  // the ';'
    if (StartsWithWord(Trim(lines.front()), "CREATE") &&
        Upper(Trim(lines.front())).compare(0, 13, "CREATE TABLE ") == 0) {
      SchemaTable table;
      if (!ParseTable(lines, Trim(stmt), &table, err)) return false;
      // Checked before the table is added, or the table would find itself.
      if (schema_FindTable(schema, table.name) != nullptr) {
        *err = "table " + table.name + " twice";
        return false;
      }
      schema.tables.push_back(std::move(table));
    } else {
      schema.after_load.push_back(Trim(stmt));
    }
    lines.clear();
    text.clear();
  }
  // Lines left over mean that the last statement never ended.
  if (!lines.empty()) {
    *err = "statement without a closing \";\": " + Trim(lines.front());
    return false;
  }
  if (schema.tables.empty()) {
    *err = "no tables";
    return false;
  }
  *out = std::move(schema);
  return true;
}

const Schema& schema_Builtin() {
  // Parsed once, on the first call; later calls return the same object, so references and table
  // pointers into it stay valid until the program exits.
  static const Schema schema = [] {
    Schema s;
    std::string err;
    if (!schema_Parse(kSchemaSql, &s, &err)) {
      std::fprintf(stderr, "built-in schema does not parse: %s\n", err.c_str());
      std::abort();
    }
    return s;
  }();
  return schema;
}

// The pointer leads into schema.tables and is valid only while that vector is unchanged.
const SchemaTable* schema_FindTable(const Schema& schema, std::string_view name) {
  for (const auto& t : schema.tables)
    if (Upper(t.name) == Upper(name)) return &t;
  return nullptr;
}

int schema_FindColumn(const SchemaTable& table, std::string_view name) {
  for (size_t i = 0; i < table.columns.size(); ++i)
    if (Upper(table.columns[i].name) == Upper(name)) return static_cast<int>(i);
  return -1;
}

std::string schema_TableDdl(const SchemaTable& table, SchemaEngine engine) {
  // The kept text already lacks its ";", so both branches return a statement without one and
  // schema_Script adds it.
  if (engine == SchemaEngine::kSqlite) return table.text;
  std::string ddl = "CREATE TABLE " + table.name + " (\n";
  std::vector<std::string> items;
  for (const auto& c : table.columns)
    items.push_back("  " + c.name + " " + PostgresType(c) + (c.rest.empty() ? "" : " " + c.rest));
  for (const auto& k : table.constraints) items.push_back("  " + k);
  // Stored items carry no commas, so they are put back here, with none after the last.
  for (size_t i = 0; i < items.size(); ++i) ddl += items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  return ddl + ")";
}

std::string schema_Script(const Schema& schema, SchemaEngine engine) {
  std::string script;
  // Tables come first because the indexes and views name them.
  for (const auto& t : schema.tables) script += schema_TableDdl(t, engine) + ";\n";
  for (const auto& s : schema.after_load) script += s + ";\n";
  return script;
}

std::string schema_CheckValue(const SchemaColumn& column, std::string_view text,
                              std::string* stored) {
  if (text.find('\0') != std::string_view::npos) return "a value holds a NUL byte";
  switch (column.type) {
    case SchemaType::kVarchar2:
    case SchemaType::kChar:
      if (text.size() > static_cast<size_t>(column.length))
        return "longer than " + column.type_text + " (" + std::to_string(text.size()) +
               " bytes): \"" + std::string(text.substr(0, 40)) +
               (text.size() > 40 ? "...\"" : "\"");
      break;
    case SchemaType::kNumber: {
      std::string why = CheckNumber(column, text);
      if (!why.empty()) return why;
      break;
    }
    case SchemaType::kDate:
      // Returns directly because CheckDate writes *stored itself; falling through would overwrite
      // it with the fourteen digits.
      return CheckDate(text, stored);
  }
  // Numbers are stored as written, so "00012" keeps its zeros.
  stored->assign(text);
  return "";
}
