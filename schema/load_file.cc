/*
 * Turns the text of a data file into checked rows for a LoadSink. lf_Read goes through the lines:
 * ParseHeader turns a "[...]" line into a table and a list of column indexes, and lf_SplitFields
 * cuts the lines after it into fields, which are checked against those columns before the sink
 * sees them. Each section is ended before the next begins and at the end of input. The first error
 * stops the reading and is reported with file name and line.
 */
#include "load_file.h"

#include <cctype>

namespace {

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// "[table]" or "[table: col|col|...]".
bool ParseHeader(const std::string& line, const Schema& schema, LoadSection* section,
                 std::string* err) {
  std::string inner = Trim(line);
  if (inner.size() < 2 || inner.back() != ']') {
    *err = "a section line reads [table] or [table: column|column|...]";
    return false;
  }
  inner = inner.substr(1, inner.size() - 2);
  size_t colon = inner.find(':');
  std::string name = Trim(inner.substr(0, colon));
  section->table = schema_FindTable(schema, name);
  if (section->table == nullptr) {
    *err = "no table \"" + name + "\" in the schema";
    return false;
  }
  // lf_Read passes the same section object for each header, so the columns of the previous one
  // must go.
  section->columns.clear();
  if (colon == std::string::npos) {
    for (size_t i = 0; i < section->table->columns.size(); ++i)
      section->columns.push_back(static_cast<int>(i));
    return true;
  }
  // The added bar lets the last name end like the others. "[t:]" therefore yields one empty name,
  // which is looked up like any other, and not an empty list.
  std::string list = inner.substr(colon + 1) + "|";
  size_t start = 0;
  for (size_t bar; (bar = list.find('|', start)) != std::string::npos; start = bar + 1) {
    std::string col = Trim(list.substr(start, bar - start));
    int index = schema_FindColumn(*section->table, col);
    if (index < 0) {
      *err = "table " + section->table->name + " has no column \"" + col + "\"";
      return false;
    }
    for (int seen : section->columns)
      if (seen == index) {
        *err = "column " + col + " named twice";
        return false;
      }
    section->columns.push_back(index);
  }
  // A column that the rows leave out is NULL, which a NOT NULL column refuses.
  for (size_t i = 0; i < section->table->columns.size(); ++i) {
    const SchemaColumn& c = section->table->columns[i];
    bool listed = false;
    for (int seen : section->columns) listed = listed || seen == static_cast<int>(i);
    if (c.not_null && !listed) {
      *err = "column " + c.name + " of " + section->table->name + " is NOT NULL and must be listed";
      return false;
    }
  }
  return true;
}

}  // namespace

// Cuts a line at bars that no backslash precedes and resolves the escapes in the same pass, so
// "2|pipe\|name|h2" gives the three fields 2, pipe|name and h2. On false, *fields may hold the
// fields before the error.
bool lf_SplitFields(const std::string& line, std::vector<std::optional<std::string>>* fields,
                    std::string* err) {
  fields->clear();
  std::string cur;
  bool escaped_null = false;
  auto finish = [&] {
    // An empty field and \N both mean NULL, so the format has no way to write an empty string.
    if (escaped_null || cur.empty())
      fields->push_back(std::nullopt);
    else
      fields->push_back(cur);
    cur.clear();
    escaped_null = false;
  };
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '|') {
      finish();
      continue;
    }
    if (c != '\\') {
      if (escaped_null) {
        *err = "\\N must stand alone in its field";
        return false;
      }
      cur += c;
      continue;
    }
    if (++i == line.size()) {
      *err = "a line ends with a lone backslash";
      return false;
    }
    if (escaped_null) {
      *err = "\\N must stand alone in its field";
      return false;
    }
    switch (line[i]) {
      case '\\': cur += '\\'; break;
      case '|': cur += '|'; break;
      case 't': cur += '\t'; break;
      case 'n': cur += '\n'; break;
      case 's': cur += ' '; break;
      case 'N':
        if (!cur.empty()) {
          *err = "\\N must stand alone in its field";
          return false;
        }
        escaped_null = true;
        break;
      default:
        *err = std::string("unknown escape \\") + line[i];
        return false;
    }
  }
  // The last field has no bar after it. A line that ends in a bar thus has one more field, a NULL:
  // "7|1|19951231235959|PDF|" has five.
  finish();
  return true;
}

bool lf_Read(std::istream& in, const std::string& name, const Schema& schema, LoadSink* sink,
             std::string* err) {
  std::string line;
  int lineno = 0;
  bool in_section = false;
  LoadSection section;
  std::vector<std::optional<std::string>> fields;
  LoadRow row;
  std::string why;
  // The sink's line wins when it has one, because PostgreSQL may refuse a row only when its
  // section ends. By then lineno stands at the next header or the end of the file, past the row at
  // fault.
  auto fail = [&](const std::string& reason) {
    int at = sink->ErrorLine() > 0 ? sink->ErrorLine() : lineno;
    *err = name + ":" + std::to_string(at) + ": " + reason;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineno;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Ended before the new header is read, so a late refusal of the old section's rows is
      // reported ahead of an error in that header.
      if (in_section && !sink->EndSection(&why)) return fail(why);
      in_section = false;
      section.file = name;
      section.line = lineno;
      if (!ParseHeader(line, schema, &section, &why)) return fail(why);
      if (!sink->BeginSection(section, &why)) return fail(why);
      in_section = true;
      continue;
    }
    if (!in_section) return fail("a row before the first [table] line");
    if (!lf_SplitFields(line, &fields, &why)) return fail(why);
    if (fields.size() != section.columns.size())
      return fail("expected " + std::to_string(section.columns.size()) + " fields for " +
                  section.table->name + ", found " + std::to_string(fields.size()));
    row.resize(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
      const SchemaColumn& col = section.table->columns[static_cast<size_t>(section.columns[i])];
      if (!fields[i]) {
        if (col.not_null) return fail("column " + col.name + " must not be NULL");
        // row is reused from line to line, so the previous value has to be cleared.
        row[i].reset();
        continue;
      }
      std::string stored;
      why = schema_CheckValue(col, *fields[i], &stored);
      if (!why.empty()) return fail("column " + col.name + ": " + why);
      row[i] = std::move(stored);
    }
    if (!sink->Row(row, lineno, &why)) return fail(why);
  }
  // getline stops alike at the end of the file and on a read failure. This must come before the
  // last EndSection, or a section cut short would be handed over as complete.
  if (in.bad()) return fail("read error");
  if (in_section && !sink->EndSection(&why)) return fail(why);
  return true;
}
