// The PostgreSQL engine of the database client, through libpq. The cursor is
// a server-side cursor read in chunks, so memory stays flat in the row count.
// As in every session of the client, a statement that fails undoes only
// itself: inside a transaction block each statement runs under a savepoint.
// Cursors live in a transaction block that the engine opens when needed; a
// read-only transaction is REPEATABLE READ READ ONLY with its snapshot taken
// at once. Error numbers are SQLSTATEs read as base-36 numbers, negated.
#include <libpq-fe.h>

#include <cstring>
#include <string>

#include "engine.h"
#include "oraclient.h"

namespace oraclient {

namespace {

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// True when the word w (upper case) stands at i of sql, not inside a longer word.
bool word_at(std::string_view sql, size_t i, std::string_view w) {
  if (i > 0 && is_word_char(sql[i - 1])) return false;
  if (sql.size() - i < w.size()) return false;
  for (size_t k = 0; k < w.size(); ++k) {
    char c = sql[i + k];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != w[k]) return false;
  }
  return i + w.size() == sql.size() || !is_word_char(sql[i + w.size()]);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The end of the quoted text that begins at i (a quote character q, doubled
// inside); sql.size() when it is not closed.
size_t quoted_end(std::string_view sql, size_t i, char q) {
  for (size_t k = i + 1; k < sql.size(); ++k) {
    if (sql[k] != q) continue;
    if (k + 1 < sql.size() && sql[k + 1] == q) {
      ++k;
      continue;
    }
    return k + 1;
  }
  return sql.size();
}

}  // namespace

std::string pg_oracle_like(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  size_t i = 0;
  while (i < sql.size()) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      size_t end = quoted_end(sql, i, c);
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      size_t end = sql.find('\n', i);
      end = end == std::string_view::npos ? sql.size() : end;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      size_t end = sql.find("*/", i + 2);
      end = end == std::string_view::npos ? sql.size() : end + 2;
      out.append(sql.substr(i, end - i));
      i = end;
    } else if (word_at(sql, i, "LIKE")) {
      size_t k = i + 4;
      while (k < sql.size() && is_space(sql[k])) ++k;
      if (k < sql.size() && sql[k] == '\'') {
        size_t end = quoted_end(sql, k, '\'');
        out.append(sql.substr(i, end - i));
        i = end;
        size_t next = end;
        while (next < sql.size() && is_space(sql[next])) ++next;
        if (!word_at(sql, next, "ESCAPE")) out.append(" ESCAPE ''");
      } else {
        out.append(sql.substr(i, 4));
        i += 4;
      }
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

namespace {

constexpr int kChunkRows = 2000;
constexpr const char* kCursor = "kvw_cursor";

// Type oids of the server's built-in types.
enum : Oid {
  kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
  kText = 25, kOidType = 26, kTid = 27, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042,
  kVarchar = 1043, kDate = 1082, kTimestamp = 1114, kTimestamptz = 1184, kNumeric = 1700,
};

Column map_type(Oid oid, int mod) {
  Column c;
  auto number = [&](int prec, int scale) {
    c.type = SQLT_NUMBER;
    c.length = int32_t(((prec & 0xff) << 8) | (scale & 0xff));
  };
  switch (oid) {
    case kVarchar: c.type = SQLT_VARCHAR2; c.length = mod >= 4 ? mod - 4 : 0; break;
    case kText: c.type = SQLT_VARCHAR2; c.length = 0; break;
    case kName: c.type = SQLT_VARCHAR2; c.length = 63; break;
    case kBool: c.type = SQLT_VARCHAR2; c.length = 5; break;
    case kBpchar: c.type = SQLT_CHAR; c.length = mod >= 4 ? mod - 4 : 1; break;
    case kChar: c.type = SQLT_CHAR; c.length = 1; break;
    case kInt2: number(5, 0); break;
    case kInt4: number(10, 0); break;
    case kInt8: number(19, 0); break;
    case kOidType: number(10, 0); break;
    case kNumeric:
      if (mod >= 4) {
        int prec = ((mod - 4) >> 16) & 0xffff;
        int scale = (mod - 4) & 0x7ff;
        if (scale & 0x400) scale -= 0x800;  // negative scales are 11-bit signed
        number(prec, scale);
      } else {
        number(0, 0);
      }
      break;
    case kFloat4:
    case kFloat8: number(126, SQLC_FLOAT_SCALE); break;
    case kDate:
    case kTimestamp:
    case kTimestamptz: c.type = SQLT_DATE; c.length = 7; break;
    case kTid: c.type = SQLT_ROWID; c.length = 18; break;
    case kBytea: c.type = SQLT_RAW; c.length = 255; break;
    default: c.type = SQLT_VARCHAR2; c.length = 0; break;
  }
  return c;
}

struct Result {
  PGresult* r = nullptr;
  Result() = default;
  explicit Result(PGresult* p) : r(p) {}
  Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
  Result& operator=(Result&& o) noexcept {
    if (this != &o) {
      PQclear(r);
      r = o.r;
      o.r = nullptr;
    }
    return *this;
  }
  ~Result() { PQclear(r); }
};

class PgEngine final : public Engine {
 public:
  explicit PgEngine(PGconn* c) : conn_(c) {}
  ~PgEngine() override {
    if (conn_) PQfinish(conn_);
  }

  // Dates come in the ISO form that the client reads; a backslash in a string
  // literal is an ordinary character, as the quoting of the callers expects.
  int32_t setup() {
    return simple("SET DateStyle = 'ISO, YMD'; SET standard_conforming_strings = on");
  }

  int32_t prepare(const char* text) override {
    if (int32_t rc = drop_cursor()) return rc;
    prepared_ = false;
    text_ = pg_oracle_like(text);
    // The statement is parsed and checked by the server; the protocol takes
    // one statement only.
    int32_t rc = guarded([&] {
      return check(Result(PQprepare(conn_, "", text_.c_str(), 0, nullptr)), PGRES_COMMAND_OK);
    });
    prepared_ = rc == 0;
    return rc;
  }

  int32_t open() override {
    if (!prepared_) return fail_with("26000", "no statement prepared");
    if (int32_t rc = drop_cursor()) return rc;
    if (PQtransactionStatus(conn_) == PQTRANS_IDLE) {
      if (int32_t rc = simple("BEGIN")) return rc;
    }
    std::string sql = std::string("DECLARE ") + kCursor + " NO SCROLL CURSOR FOR " + text_;
    int32_t rc = guarded([&] {
      return check(Result(PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr,
                                       nullptr, 0)),
                   PGRES_COMMAND_OK);
    });
    if (rc != 0) return rc;
    cursor_ = true;
    exhausted_ = false;
    chunk_ = Result();
    row_ = -1;
    return 0;
  }

  int32_t describe(std::vector<Column>* cols) override {
    if (!cursor_) return fail_with("34000", "cursor is not open");
    Result d(PQdescribePortal(conn_, kCursor));
    if (int32_t rc = check(Result(nullptr), PGRES_COMMAND_OK, &d)) return rc;
    cols->clear();
    int n = PQnfields(d.r);
    for (int i = 0; i < n; ++i) {
      Column c = map_type(PQftype(d.r, i), PQfmod(d.r, i));
      const char* name = PQfname(d.r, i);
      c.name = name ? name : "";
      cols->push_back(std::move(c));
    }
    return 0;
  }

  int32_t fetch() override {
    if (!cursor_) return fail_with("34000", "cursor is not open");
    if (chunk_.r && row_ + 1 < PQntuples(chunk_.r)) {
      ++row_;
      return 0;
    }
    if (exhausted_) return SQLC_NOT_FOUND;
    std::string sql = "FETCH FORWARD " + std::to_string(kChunkRows) + " FROM " + kCursor;
    chunk_ = Result();
    Result got;
    int32_t rc = guarded([&] {
      got = Result(PQexecParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
      return check(Result(nullptr), PGRES_TUPLES_OK, &got);
    });
    if (rc != 0) return rc;
    chunk_ = std::move(got);
    int n = PQntuples(chunk_.r);
    if (n < kChunkRows) exhausted_ = true;
    if (n == 0) return SQLC_NOT_FOUND;
    row_ = 0;
    return 0;
  }

  bool is_null(int i) override { return PQgetisnull(chunk_.r, row_, i) != 0; }

  std::string_view text(int i) override {
    return std::string_view(PQgetvalue(chunk_.r, row_, i), size_t(PQgetlength(chunk_.r, row_, i)));
  }

  int32_t close() override { return drop_cursor(); }

  int32_t begin_read_only() override {
    forget_cursor();
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) {
      if (dirty_) {
        // Changes are pending: the server refuses to change the transaction.
        return guarded([&] {
          return simple("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY");
        });
      }
      // Only cursors were read in the open block: end it.
      if (int32_t rc = simple("COMMIT")) return rc;
    }
    if (int32_t rc = simple("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY")) return rc;
    // The snapshot starts now, not at the first query.
    if (int32_t rc = simple("SELECT 1")) {
      std::string keep = message_;
      simple("ROLLBACK");
      message_ = keep;
      return rc;
    }
    return 0;
  }

  int32_t commit() override { return end("COMMIT"); }
  int32_t rollback() override { return end("ROLLBACK"); }

  int32_t execute(const char* text, int64_t* rows) override {
    *rows = 0;
    if (PQtransactionStatus(conn_) == PQTRANS_IDLE) {
      if (int32_t rc = simple("BEGIN")) return rc;
    }
    Result got;
    int32_t rc = guarded([&] {
      got = Result(PQexecParams(conn_, pg_oracle_like(text).c_str(), 0, nullptr, nullptr, nullptr,
                                nullptr, 0));
      ExecStatusType st = got.r ? PQresultStatus(got.r) : PGRES_FATAL_ERROR;
      return check(Result(nullptr), st == PGRES_TUPLES_OK ? PGRES_TUPLES_OK : PGRES_COMMAND_OK,
                   &got);
    });
    if (rc != 0) return rc;
    dirty_ = true;
    const char* n = PQcmdTuples(got.r);
    *rows = (n && *n) ? std::strtoll(n, nullptr, 10) : 0;
    return 0;
  }

  int32_t release() override {
    int32_t rc = commit();
    if (rc == 0) {
      PQfinish(conn_);
      conn_ = nullptr;
    }
    return rc;
  }

  int32_t code_no_cursor() const override { return pg_sqlstate_code("34000"); }
  int32_t code_descriptor() const override { return pg_sqlstate_code("07009"); }
  int32_t code_bad_value() const override { return pg_sqlstate_code("22007"); }

 private:
  // Runs a statement that returns no rows through the simple protocol.
  int32_t simple(const char* sql) {
    Result r(PQexec(conn_, sql));
    ExecStatusType st = r.r ? PQresultStatus(r.r) : PGRES_FATAL_ERROR;
    return check(Result(nullptr), st == PGRES_TUPLES_OK ? PGRES_TUPLES_OK : PGRES_COMMAND_OK, &r);
  }

  // 0 when the result has the expected status, else the error's code.
  int32_t check(Result own, ExecStatusType want, Result* other = nullptr) {
    PGresult* r = other ? other->r : own.r;
    if (r && PQresultStatus(r) == want) return 0;
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const char* text = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (!state) state = PQstatus(conn_) == CONNECTION_BAD ? "08006" : "XX000";
    std::string m = text ? text : PQerrorMessage(conn_);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    message_ = std::string("PG-") + state + ": " + m;
    return pg_sqlstate_code(state);
  }

  int32_t fail_with(const char* state, const char* text) {
    message_ = std::string("PG-") + state + ": " + text;
    return pg_sqlstate_code(state);
  }

  // Runs op; inside a transaction block under a savepoint, so that a failure
  // undoes only op and leaves the block usable.
  template <typename Op>
  int32_t guarded(Op op) {
    if (PQtransactionStatus(conn_) != PQTRANS_INTRANS) return op();
    if (int32_t rc = simple("SAVEPOINT kvw_statement")) return rc;
    int32_t rc = op();
    std::string keep = message_;
    if (rc != 0) simple("ROLLBACK TO SAVEPOINT kvw_statement");
    simple("RELEASE SAVEPOINT kvw_statement");
    message_ = keep;
    return rc;
  }

  void forget_cursor() {
    cursor_ = false;
    exhausted_ = false;
    chunk_ = Result();
    row_ = -1;
  }

  int32_t drop_cursor() {
    if (!cursor_) return 0;
    forget_cursor();
    std::string sql = std::string("CLOSE ") + kCursor;
    return guarded([&] { return simple(sql.c_str()); });
  }

  int32_t end(const char* sql) {
    forget_cursor();
    int32_t rc = 0;
    if (PQtransactionStatus(conn_) != PQTRANS_IDLE) rc = simple(sql);
    dirty_ = false;
    return rc;
  }

  PGconn* conn_;
  std::string text_;
  bool prepared_ = false;
  bool cursor_ = false;
  bool exhausted_ = false;
  bool dirty_ = false;  // the open block holds changes
  Result chunk_;
  int row_ = -1;
};

// "host:port/database" as libpq keywords.
void easy_connect(const std::string& alias, std::string* host, std::string* port,
                  std::string* db) {
  size_t colon = alias.find(':');
  size_t slash = alias.find('/', colon);
  *host = alias.substr(0, colon);
  *port = alias.substr(colon + 1, slash - colon - 1);
  *db = alias.substr(slash + 1);
}

}  // namespace

std::unique_ptr<Engine> pg_connect(const ConnectParts& parts, int32_t* code,
                                   std::string* message) {
  std::string host, port, db;
  std::vector<const char*> keys, vals;
  bool uri = parts.alias.rfind("postgres", 0) == 0;
  if (uri) {
    keys.push_back("dbname");
    vals.push_back(parts.alias.c_str());
  } else {
    easy_connect(parts.alias, &host, &port, &db);
    keys.insert(keys.end(), {"host", "port", "dbname"});
    vals.insert(vals.end(), {host.c_str(), port.c_str(), db.c_str()});
  }
  if (!parts.user.empty()) {
    keys.push_back("user");
    vals.push_back(parts.user.c_str());
  }
  if (!parts.password.empty()) {
    keys.push_back("password");
    vals.push_back(parts.password.c_str());
  }
  // The password comes from the connect string only: the password file
  // named here cannot exist, so libpq reads none, silently.
  keys.push_back("passfile");
  vals.push_back("/dev/null/no-password-file");
  keys.push_back("client_encoding");
  vals.push_back("UTF8");
  keys.push_back(nullptr);
  vals.push_back(nullptr);
  PGconn* c = PQconnectdbParams(keys.data(), vals.data(), uri ? 1 : 0);
  if (!c || PQstatus(c) != CONNECTION_OK) {
    *code = pg_sqlstate_code("08001");
    std::string m = c ? PQerrorMessage(c) : "out of memory";
    size_t nl = m.find('\n');
    if (nl != std::string::npos) m.resize(nl);
    *message = "PG-08001: " + m;
    if (c) PQfinish(c);
    return nullptr;
  }
  // The server's notices and warnings are not the tools' output.
  PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
  auto e = std::make_unique<PgEngine>(c);
  if (int32_t rc = e->setup()) {
    *code = rc;
    *message = e->message();
    return nullptr;
  }
  return e;
}

}  // namespace oraclient
