// The two engines that kvwload fills: a new SQLite database file, or an
// existing PostgreSQL database given by its connection URI. Either way the
// whole load is one transaction: tables first, rows next (prepared inserts
// for SQLite, COPY for PostgreSQL), then indexes and views, then the commit.
// A load that fails leaves nothing behind: the SQLite file is built under a
// temporary name beside the target and renamed into place only at the end,
// and the PostgreSQL transaction is rolled back.
#ifndef KVW_SCHEMA_LOAD_DB_H
#define KVW_SCHEMA_LOAD_DB_H

#include <memory>
#include <string>

#include "kvw_schema.h"
#include "load_file.h"

class LoadTarget : public LoadSink {
 public:
  // Runs the statements after the rows (indexes, views) and commits; the
  // SQLite file then takes its name. Returns false with the reason in *err.
  virtual bool Finish(std::string* err) = 0;
  // Destroying a target that did not finish undoes everything it did.
};

// Opens the target and creates the schema's tables in it. For SQLite the
// target is a path that must not exist yet; for PostgreSQL a libpq
// connection string or URI of a database that holds none of the tables.
// Returns nullptr with the reason in *err (never showing a password).
std::unique_ptr<LoadTarget> ld_Open(SchemaEngine engine, const std::string& target,
                                    const Schema& schema, std::string* err);

#endif  // KVW_SCHEMA_LOAD_DB_H
