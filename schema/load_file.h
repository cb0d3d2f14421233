// Reader of kvwload's data files (doc/loadfile.md): sections that name a
// table of the schema and, optionally, the columns that its rows hold,
// followed by rows of '|'-separated fields. Every value is checked against
// its column before it is handed on, so an engine only ever sees rows that
// fit the schema; the first bad line ends the read with "FILE:LINE: reason".
#ifndef KVW_SCHEMA_LOAD_FILE_H
#define KVW_SCHEMA_LOAD_FILE_H

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "kvw_schema.h"

struct LoadSection {
  const SchemaTable* table = nullptr;
  std::vector<int> columns;  // indexes into table->columns, in the order of the rows' fields
  std::string file;          // the data file's name, for messages
  int line = 0;              // line of the section header
};

// A row: one value per column of the section, nullopt for NULL, in the
// stored form of schema_CheckValue.
using LoadRow = std::vector<std::optional<std::string>>;

// What the rows are loaded into. Each call returns false with the reason in
// *err to stop the read.
class LoadSink {
 public:
  virtual ~LoadSink() = default;
  virtual bool BeginSection(const LoadSection& section, std::string* err) = 0;
  // line: the row's line in the data file.
  virtual bool Row(const LoadRow& row, int line, std::string* err) = 0;
  virtual bool EndSection(std::string* err) = 0;
  // The data file line that the last failure concerns, when it is not the
  // line being read (an engine may report a bad row only at the section's
  // end); 0 otherwise.
  virtual int ErrorLine() const { return 0; }
};

// Reads one data file named name from in and hands its sections and rows to
// sink. Returns false with "NAME:LINE: reason" in *err on the first bad line
// or sink failure; a section that was begun is not ended then.
bool lf_Read(std::istream& in, const std::string& name, const Schema& schema, LoadSink* sink,
             std::string* err);

// Splits one row line into fields with the escapes of the data file format
// (\\ \| \t \n \s, and \N or an empty field for NULL). Returns false with the
// reason in *err on a bad escape.
bool lf_SplitFields(const std::string& line, std::vector<std::optional<std::string>>* fields,
                    std::string* err);

#endif  // KVW_SCHEMA_LOAD_FILE_H
