// kvwload: creates a database of the tools' schema, in SQLite or PostgreSQL,
// and fills it from data files (doc/loadfile.md).
#include <fstream>
#include <iostream>

#include "kvw_schema.h"
#include "load_db.h"
#include "load_file.h"

namespace {

const char kUsage[] =
    "usage: kvwload sqlite PATH [DATAFILE...]\n"
    "       kvwload postgresql URI [DATAFILE...]\n"
    "       kvwload --schema sqlite|postgresql\n";

// Leaves *engine unset for an unknown name, so callers may read it only after a true result.
bool EngineByName(const std::string& name, SchemaEngine* engine) {
  if (name == "sqlite") *engine = SchemaEngine::kSqlite;
  else if (name == "postgresql") *engine = SchemaEngine::kPostgres;
  else return false;
  return true;
}

// Stops at the first failure with status 1 and never reaches Finish then. Without data files it
// goes straight to Finish.
int Load(SchemaEngine engine, const std::string& target, int nfiles, char** files) {
  const Schema& schema = schema_Builtin();
  std::string err;
  std::unique_ptr<LoadTarget> db = ld_Open(engine, target, schema, &err);
  if (!db) {
    std::cerr << "kvwload: " << err << "\n";
    return 1;
  }
  for (int i = 0; i < nfiles; ++i) {
    std::string name = files[i];
    std::ifstream file;
    // The name "-" keeps this default and reads standard input.
    std::istream* in = &std::cin;
    if (name != "-") {
      file.open(name, std::ios::binary);
      if (!file) {
        std::cerr << "kvwload: cannot open " << name << "\n";
        return 1;
      }
      in = &file;
    }
    if (!lf_Read(*in, name == "-" ? "(stdin)" : name, schema, db.get(), &err)) {
      std::cerr << "kvwload: " << err << "\n";
      return 1;
    }
  }
  if (!db->Finish(&err)) {
    std::cerr << "kvwload: " << err << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SchemaEngine engine;
  // The argument count is tested first, so argv[1] and argv[2] exist when read. An unknown engine
  // after --schema falls through to the usage text, since "--schema" is no engine name either.
  if (argc == 3 && std::string(argv[1]) == "--schema" && EngineByName(argv[2], &engine)) {
    std::cout << schema_Script(schema_Builtin(), engine);
    return 0;
  }
  if (argc < 3 || !EngineByName(argv[1], &engine) || std::string(argv[2]).empty()) {
    std::cerr << kUsage;
    // Status 2 marks wrong usage, apart from the 1 of a failed load.
    return 2;
  }
  // Data files start at argv[3], after the engine and the target.
  return Load(engine, argv[2], argc - 3, argv + 3);
}
