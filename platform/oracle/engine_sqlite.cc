// The SQLite engine of the database client: the alias is the path of an
// existing database file. A read-only transaction is a deferred transaction
// whose snapshot is taken at once, with writes refused (query_only); a write
// outside it opens a transaction that COMMIT or ROLLBACK ends; LIKE is
// case-sensitive. Error numbers are SQLite's extended result codes, negated.
#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <string>

#include "engine.h"
#include "oraclient.h"

namespace oraclient {
namespace {

// SQLite keeps retrying for this long when another connection holds a lock, so a short overlap
// delays a call instead of failing it. After ten seconds the busy error comes through.
constexpr int kBusyTimeoutMs = 10000;

bool blank_tail(const char* p) {
  if (!p) return true;
  for (; *p; ++p) {
    if (std::isspace(static_cast<unsigned char>(*p)) || *p == ';') continue;
    if (p[0] == '-' && p[1] == '-') {  // comment to the end of the line
      while (*p && *p != '\n') ++p;
      // The comment may end with the text. Leaving here keeps the loop's ++p from stepping past
      // the terminator; in the other case that ++p skips the newline.
      if (!*p) break;
      continue;
    }
    return false;
  }
  return true;
}

// Maps a declared column type ("VARCHAR2(8)", "NUMBER(10,2)", "DATE", ...).
bool map_decltype(const char* decl, Column* c) {
  // SQLite has no declared type for an expression. False leaves the choice of a type to describe,
  // which looks at the first value.
  if (!decl) return false;
  // Blanks are dropped and letters raised, so "double precision" compares as DOUBLEPRECISION.
  std::string base;
  const char* p = decl;
  for (; *p && *p != '('; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p)))
      base += char(std::toupper(static_cast<unsigned char>(*p)));
  // -1 stands for no size in parentheses, which lets each type below choose its own default.
  long a = -1, b = 0;
  bool has_b = false;
  if (*p == '(') {
    char* end = nullptr;
    a = std::strtol(p + 1, &end, 10);
    if (end && *end == ',') {
      b = std::strtol(end + 1, &end, 10);
      has_b = true;
    }
    if (a < 0) a = 0;
  }
  (void)has_b;
  auto number = [&](long prec, long scale) {
    c->type = SQLT_NUMBER;
    // Precision goes into the second byte and scale into the lowest, the layout that sqlprc takes
    // apart: NUMBER(10,2) gives (10 << 8) | 2 = 2562. A negative scale survives as its low byte
    // and is read back as signed. Plain NUMBER gives 0.
    c->length = int32_t(((prec & 0xff) << 8) | (scale & 0xff));
  };
  if (base == "VARCHAR2" || base == "VARCHAR" || base == "NVARCHAR2" || base == "NVARCHAR" ||
      base == "TEXT" || base == "CLOB" || base == "CHARACTERVARYING") {
    c->type = SQLT_VARCHAR2;
    c->length = a > 0 ? int32_t(a) : 0;
  } else if (base == "CHAR" || base == "CHARACTER" || base == "NCHAR") {
    c->type = SQLT_CHAR;
    c->length = a > 0 ? int32_t(a) : 1;
    // SQLite does not blank-pad CHAR values itself, so this flag has store_value fill them up to
    // the declared length.
    c->pad = true;
  } else if (base == "NUMBER" || base == "NUMERIC" || base == "DECIMAL") {
    number(a > 0 ? a : 0, a > 0 ? b : 0);
  } else if (base == "INTEGER" || base == "INT" || base == "SMALLINT" || base == "BIGINT") {
    number(38, 0);
  } else if (base == "FLOAT" || base == "REAL" || base == "DOUBLE" || base == "DOUBLEPRECISION") {
    number(126, SQLC_FLOAT_SCALE);
  } else if (base == "DATE" || base == "DATETIME" || base == "TIMESTAMP") {
    c->type = SQLT_DATE;
    // The size of the internal date form that parse_date writes, not of the text that SQLite
    // holds.
    c->length = 7;
  } else if (base == "ROWID") {
    c->type = SQLT_ROWID;
    c->length = 18;
  } else if (base == "BLOB" || base == "RAW") {
    c->type = SQLT_RAW;
    c->length = a > 0 ? int32_t(a) : 255;
  } else {
    c->type = SQLT_VARCHAR2;
    c->length = 0;
  }
  return true;
}

class SqliteEngine final : public Engine {
 public:
  explicit SqliteEngine(sqlite3* db) : db_(db) {}
  ~SqliteEngine() override {
    finalize();
    // The statement is finalized first, because sqlite3_close_v2 puts off the real close while
    // statements remain. After a successful release db_ is null and nothing is left to close.
    if (db_) sqlite3_close_v2(db_);
  }

  int32_t prepare(const char* text) override {
    finalize();
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, text, -1, &stmt_, &tail);
    if (rc != SQLITE_OK) return fail();
    // Text with only blanks or comments compiles without an error but yields no statement.
    if (!stmt_) return fail_with(SQLITE_ERROR, "empty statement");
    if (!blank_tail(tail)) {
      // Dropping the first statement too makes a later open report that nothing is prepared,
      // instead of running half of the text.
      finalize();
      return fail_with(SQLITE_ERROR, "more than one statement");
    }
    return 0;
  }

  // Runs the prepared statement up to its first row, so that run-time errors appear at open and
  // describe can look at real values. That row is kept back through pending_ until the first
  // fetch. An empty result still opens, with done_ set.
  int32_t open() override {
    if (!stmt_) return fail_with(SQLITE_MISUSE, "no statement prepared");
    reset();
    // Checked before the step, so a statement without result columns is not run from here.
    if (sqlite3_column_count(stmt_) == 0) return fail_with(SQLITE_ERROR, "statement is not a query");
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) {
      pending_ = true;
    } else if (rc == SQLITE_DONE) {
      done_ = true;
    } else {
      // The error is read before the reset, since the connection's error state belongs to its
      // latest call.
      int32_t code = fail();
      sqlite3_reset(stmt_);
      return code;
    }
    open_ = true;
    return 0;
  }

  int32_t describe(std::vector<Column>* cols) override {
    if (!open_) return fail_with(SQLITE_MISUSE, "cursor is not open");
    cols->clear();
    int n = sqlite3_column_count(stmt_);
    for (int i = 0; i < n; ++i) {
      Column c;
      const char* name = sqlite3_column_name(stmt_, i);
      c.name = name ? name : "";
      if (!map_decltype(sqlite3_column_decltype(stmt_, i), &c)) {
        // An expression: a number when its first value is one, else text.
        int t = pending_ ? sqlite3_column_type(stmt_, i) : SQLITE_NULL;
        // Value types can be read only while a row is current, so this must run between open and
        // the first fetch. With no row, or a NULL in the first one, the column becomes text.
        if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
          c.type = SQLT_NUMBER;
          c.length = 0;
        } else {
          c.type = SQLT_VARCHAR2;
          c.length = 0;
        }
      }
      cols->push_back(std::move(c));
    }
    return 0;
  }

  // For a result of two rows, open steps to the first, the first fetch only clears pending_, the
  // second steps to row two, and the third steps to the end and returns SQLC_NOT_FOUND.
  int32_t fetch() override {
    if (!open_) return fail_with(SQLITE_MISUSE, "cursor is not open");
    if (pending_) {
      pending_ = false;
      return 0;
    }
    // The end is remembered because another sqlite3_step after SQLITE_DONE would start the query
    // again from its first row.
    if (done_) return SQLC_NOT_FOUND;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return 0;
    if (rc == SQLITE_DONE) {
      done_ = true;
      return SQLC_NOT_FOUND;
    }
    int32_t code = fail();
    // A failed step also closes the cursor; a further fetch then reports that it is not open.
    reset();
    return code;
  }

  // Must be asked before text(i): fetching a value as text may convert it, after which SQLite no
  // longer defines its type.
  bool is_null(int i) override { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }

  std::string_view text(int i) override {
    const unsigned char* p = sqlite3_column_text(stmt_, i);
    // The length is taken after the text, so that it counts the bytes of the converted form. The
    // view points into SQLite's memory and ends with the next step, reset or finalize.
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(reinterpret_cast<const char*>(p), size_t(n)) : std::string_view();
  }

  int32_t close() override {
    // The statement stays prepared, so open can run it again without a new prepare.
    reset();
    return 0;
  }

  int32_t begin_read_only() override {
    reset();
    // BEGIN inside a transaction fails with SQLite's own error.
    if (int32_t rc = exec("BEGIN DEFERRED")) return rc;
    // The snapshot starts now, not at the first query.
    int32_t rc = exec("SELECT count(*) FROM sqlite_schema");
    if (rc == 0) rc = exec("PRAGMA query_only = 1");
    if (rc != 0) {
      // The clean-up calls may fail themselves and overwrite message_, so the first failure's text
      // is saved and put back.
      std::string keep = message_;
      exec("ROLLBACK");
      exec("PRAGMA query_only = 0");
      message_ = keep;
      return rc;
    }
    return 0;
  }

  int32_t commit() override { return end("COMMIT"); }
  int32_t rollback() override { return end("ROLLBACK"); }

  int32_t execute(const char* text, int64_t* rows) override {
    // A statement of its own, so the prepared cursor statement in stmt_ is left alone.
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    *rows = 0;
    if (sqlite3_prepare_v2(db_, text, -1, &st, &tail) != SQLITE_OK) return fail();
    if (!st) return fail_with(SQLITE_ERROR, "empty statement");
    if (!blank_tail(tail)) {
      sqlite3_finalize(st);
      return fail_with(SQLITE_ERROR, "more than one statement");
    }
    // A write outside a transaction opens one, as every database session
    // keeps its changes until COMMIT or ROLLBACK.
    if (!sqlite3_stmt_readonly(st) && sqlite3_get_autocommit(db_)) {
      if (int32_t rc = exec("BEGIN DEFERRED")) {
        sqlite3_finalize(st);
        return rc;
      }
    }
    int rc;
    // Rows that the statement returns are discarded; it must still be stepped to its end to
    // complete.
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    int32_t code = 0;
    if (rc != SQLITE_DONE) code = fail();
    else *rows = sqlite3_changes64(db_);
    sqlite3_finalize(st);
    return code;
  }

  int32_t release() override {
    int32_t rc = commit();
    finalize();
    // On a failed commit the connection stays with the engine and the destructor closes it.
    // Clearing db_ on success prevents a second close.
    if (rc == 0) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
    }
    return rc;
  }

  int32_t code_no_cursor() const override { return -SQLITE_MISUSE; }
  int32_t code_descriptor() const override { return -SQLITE_RANGE; }
  int32_t code_bad_value() const override { return -SQLITE_MISMATCH; }

  int32_t exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
    // The copy of the error text is freed unused, because fail reads the message from the
    // connection.
    sqlite3_free(err);
    return rc == SQLITE_OK ? 0 : fail();
  }

 private:
  int32_t fail() {
    int code = sqlite3_extended_errcode(db_);
    // Zero means success to callers, so a failure must not return it.
    if (code == SQLITE_OK) code = SQLITE_ERROR;
    message_ = "SQLITE-" + std::to_string(code) + ": " + sqlite3_errmsg(db_);
    return -code;
  }
  int32_t fail_with(int code, const char* text) {
    message_ = "SQLITE-" + std::to_string(code) + ": " + text;
    return -code;
  }
  void reset() {
    if (stmt_) sqlite3_reset(stmt_);
    open_ = pending_ = done_ = false;
  }
  void finalize() {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    open_ = pending_ = done_ = false;
  }
  // Ends the transaction, if there is one; outside a transaction COMMIT and ROLLBACK succeed
  // without doing anything. The cursor is reset first, since an active read would keep its lock
  // beyond the COMMIT. Writes are allowed again whatever the outcome, and the message of a failed
  // COMMIT is kept.
  int32_t end(const char* sql) {
    reset();
    int32_t rc = 0;
    if (!sqlite3_get_autocommit(db_)) rc = exec(sql);
    std::string keep = message_;
    exec("PRAGMA query_only = 0");
    message_ = keep;
    return rc;
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool open_ = false;
  bool pending_ = false;  // the first row, stepped by open, is not fetched yet
  bool done_ = false;
};

}  // namespace

std::unique_ptr<Engine> sqlite_connect(const ConnectParts& parts, int32_t* code,
                                       std::string* message) {
  sqlite3* db = nullptr;
  // Without the create flag a missing file is an error, not a new empty database.
  int rc = sqlite3_open_v2(parts.alias.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    *code = -(db ? sqlite3_extended_errcode(db) : rc);
    *message = "SQLITE-" + std::to_string(-*code) + ": " +
               (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // A failed open normally still yields a handle. It carries the error text read above and has
    // to be closed.
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // The engine owns the handle from here on, so the early returns below close it through the
  // destructor.
  auto e = std::make_unique<SqliteEngine>(db);
  // A file that is no database is refused here, not at the first query.
  if (int32_t c = e->exec("SELECT count(*) FROM sqlite_schema")) {
    *code = c;
    *message = e->message();
    return nullptr;
  }
  if (int32_t c = e->exec("PRAGMA case_sensitive_like = 1")) {
    *code = c;
    *message = e->message();
    return nullptr;
  }
  return e;
}

}  // namespace oraclient
