/*
 * Writes checked rows into SQLite or PostgreSQL behind one interface. ld_Open picks the class for
 * the engine, whose Open creates the tables in an open transaction; lf_Read then drives
 * BeginSection, Row and EndSection for each section, and Finish must come last to commit. SQLite
 * refuses a bad row at once, while PostgreSQL gets rows in batches and may refuse one only at
 * EndSection, so PgTarget remembers source lines and names the right one through ErrorLine. Each
 * destructor undoes a load that has not finished. The temporary SQLite path also sits in a global
 * for the signal handler, so one SQLite target at a time can be guarded.
 */
#include "load_db.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The temporary SQLite file being built, removed should a signal end the
// load half-way. A fixed buffer, since the handler may only unlink.
char g_temp_path[4096];

void RemoveTempOnSignal(int sig) {
  if (g_temp_path[0] != '\0') unlink(g_temp_path);
  // With the default action restored, raising the signal again ends the process by that same
  // signal, so its parent sees the real cause and not a normal exit.
  signal(sig, SIG_DFL);
  raise(sig);
}

void GuardTemp(const std::string& path) {
  std::snprintf(g_temp_path, sizeof g_temp_path, "%s", path.c_str());
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, RemoveTempOnSignal);
}

void UnguardTemp() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
  g_temp_path[0] = '\0';
}

// Names the columns in the section's order, which is also the order of the values in each row:
// indexes 2, 0, 1 of st_filestore give "hostname,filestoreid,filestorename".
std::string ColumnList(const LoadSection& s) {
  std::string list;
  for (size_t i = 0; i < s.columns.size(); ++i)
    list += (i ? "," : "") + s.table->columns[static_cast<size_t>(s.columns[i])].name;
  return list;
}

// ---- SQLite ----

class SqliteTarget : public LoadTarget {
 public:
  // The statement goes first, because sqlite3_close refuses a connection that still has one. The
  // guard is lifted last, so a signal during the clean-up still removes the temporary file.
  ~SqliteTarget() override {
    if (stmt_) sqlite3_finalize(stmt_);
    if (db_) sqlite3_close(db_);
    if (!done_ && !temp_.empty()) unlink(temp_.c_str());
    if (!temp_.empty()) UnguardTemp();
  }

  bool Open(const std::string& target, const Schema& schema, std::string* err) {
    struct stat st;
    // lstat does not follow links, so a symbolic link that points nowhere also counts as existing.
    if (lstat(target.c_str(), &st) == 0) {
      *err = target + " already exists; kvwload makes a new database file";
      return false;
    }
    target_ = target;
    // The file is made beside the target because a rename cannot cross from one file system to
    // another.
    std::string tmpl = target + ".kvwload-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = mkstemp(buf.data());
    if (fd < 0) {
      *err = "cannot create a file beside " + target + ": " + std::strerror(errno);
      return false;
    }
    // mkstemp has left an empty file, which SQLite takes as a new database; that is why it is
    // opened below without the flag to create one.
    close(fd);
    temp_ = buf.data();
    GuardTemp(temp_);
    if (sqlite3_open_v2(temp_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      return Fail("cannot open the new database", err);
    // The file only takes its name after the commit, so nothing needs a journal.
    if (!Exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN", err)) return false;
    for (const auto& t : schema.tables)
      if (!Exec(schema_TableDdl(t, SchemaEngine::kSqlite), err)) return false;
    after_ = schema.after_load;
    return true;
  }

  bool BeginSection(const LoadSection& s, std::string* err) override {
    std::string sql = "INSERT INTO " + s.table->name + " (" + ColumnList(s) + ") VALUES (";
    for (size_t i = 0; i < s.columns.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
      return Fail("cannot prepare the insert", err);
    return true;
  }

  bool Row(const LoadRow& row, int, std::string* err) override {
    for (size_t i = 0; i < row.size(); ++i) {
      // SQLITE_STATIC makes SQLite use the row's own memory, which must stay unchanged until the
      // step below has run. Each call binds every parameter anew, so no value of an earlier row is
      // read again. Parameters count from 1, the row from 0.
      int rc = row[i] ? sqlite3_bind_text(stmt_, static_cast<int>(i + 1), row[i]->data(),
                                          static_cast<int>(row[i]->size()), SQLITE_STATIC)
                      : sqlite3_bind_null(stmt_, static_cast<int>(i + 1));
      if (rc != SQLITE_OK) return Fail("cannot bind a value", err);
    }
    int rc = sqlite3_step(stmt_);
    sqlite3_reset(stmt_);
    if (rc != SQLITE_DONE) return Fail("row refused", err);
    return true;
  }

  bool EndSection(std::string*) override {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return true;
  }

  bool Finish(std::string* err) override {
    for (const auto& s : after_)
      if (!Exec(s, err)) return false;
    // Statistics of the loaded rows, so that the planner uses the indexes
    // of the tools' queries from the first query on.
    if (!Exec("ANALYZE", err)) return false;
    if (!Exec("COMMIT", err)) return false;
    // Closed before the rename, so that no connection is open on the file when it appears under
    // its final name.
    if (sqlite3_close(db_) != SQLITE_OK) return Fail("cannot close the new database", err);
    db_ = nullptr;
    // Never replace a file that appeared under the name meanwhile.
    int rc = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the flag: a hard link refuses an existing name too.
      rc = link(temp_.c_str(), target_.c_str());
      if (rc == 0) unlink(temp_.c_str());
    }
    if (rc != 0) {
      *err = "cannot put the database in place as " + target_ + ": " + std::strerror(errno);
      return false;
    }
    // Set only once the name is taken; on an earlier return the destructor deletes the temporary
    // file.
    done_ = true;
    return true;
  }

 private:
  bool Exec(const std::string& sql, std::string* err) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) == SQLITE_OK) return true;
    *err = "SQLite refused \"" + sql.substr(0, sql.find('\n')) + "\": " + (msg ? msg : "?");
    sqlite3_free(msg);
    return false;
  }
  bool Fail(const std::string& what, std::string* err) {
    *err = what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string target_, temp_;
  std::vector<std::string> after_;
  bool done_ = false;
};

// ---- PostgreSQL ----

void IgnoreNotice(void*, const char*) {}

class PgTarget : public LoadTarget {
 public:
  ~PgTarget() override {
    if (conn_ == nullptr) return;
    // A connection in copy mode accepts no ordinary command. Ending the copy with an error text
    // makes the server abandon it, and its results must be read before ROLLBACK can be sent.
    if (in_copy_) {
      PQputCopyEnd(conn_, "load abandoned");
      Drain();
    }
    if (!done_) PQclear(PQexec(conn_, "ROLLBACK"));
    PQfinish(conn_);
  }

  bool Open(const std::string& target, const Schema& schema, std::string* err) {
    conn_ = PQconnectdb(target.c_str());
    if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) {
      *err = "cannot connect to PostgreSQL: " + Message(nullptr);
      return false;
    }
    // By default libpq prints notices to stderr, where they would mix with the program's own
    // messages.
    PQsetNoticeProcessor(conn_, IgnoreNotice, nullptr);
    if (!Exec("BEGIN", err)) return false;
    for (const auto& t : schema.tables)
      if (!Exec(schema_TableDdl(t, SchemaEngine::kPostgres), err)) return false;
    after_ = schema.after_load;
    return true;
  }

  bool BeginSection(const LoadSection& s, std::string* err) override {
    table_ = s.table->name;
    lines_.clear();
    buf_.clear();
    PGresult* r = PQexec(conn_, ("COPY " + table_ + " (" + ColumnList(s) + ") FROM STDIN").c_str());
    bool ok = PQresultStatus(r) == PGRES_COPY_IN;
    if (!ok) *err = "PostgreSQL refused the copy into " + table_ + ": " + Message(r);
    PQclear(r);
    in_copy_ = ok;
    return ok;
  }

  // Writes COPY's text format: tabs between values, \N for NULL. A value A\B goes out as A\\B, so
  // a value that is itself a backslash and an N cannot be taken for NULL.
  bool Row(const LoadRow& row, int line, std::string* err) override {
    // Line breaks inside values are escaped below, so each row is exactly one line of the copy,
    // and entry N-1 belongs to the server's "line N".
    lines_.push_back(line);
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) buf_ += '\t';
      if (!row[i]) {
        buf_ += "\\N";
        continue;
      }
      for (char c : *row[i]) {
        switch (c) {
          case '\\': buf_ += "\\\\"; break;
          case '\t': buf_ += "\\t"; break;
          case '\n': buf_ += "\\n"; break;
          case '\r': buf_ += "\\r"; break;
          default: buf_ += c;
        }
      }
    }
    buf_ += '\n';
    return buf_.size() < (1 << 18) || Flush(err);
  }

  bool EndSection(std::string* err) override {
    if (!Flush(err)) return false;
    // Cleared before the copy is ended, so that the destructor does not try to end it a second
    // time.
    in_copy_ = false;
    if (PQputCopyEnd(conn_, nullptr) != 1) {
      *err = "copy into " + table_ + " failed: " + Message(nullptr);
      return false;
    }
    PGresult* r = PQgetResult(conn_);
    bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok) {
      // The server names the row by its place in the copy ("line N").
      const char* ctx = PQresultErrorField(r, PG_DIAG_CONTEXT);
      const char* at = ctx ? std::strstr(ctx, ", line ") : nullptr;
      if (at) {
        long n = std::strtol(at + 7, nullptr, 10);
        if (n >= 1 && static_cast<size_t>(n) <= lines_.size())
          error_line_ = lines_[static_cast<size_t>(n - 1)];
      }
      *err = "PostgreSQL refused a row of " + table_ + ": " + Message(r);
    }
    PQclear(r);
    // libpq takes the next command only after PQgetResult has returned null, whether or not the
    // copy succeeded.
    Drain();
    return ok;
  }

  // Stays 0 until the server has named a row, and lf_Read then uses its own current line.
  int ErrorLine() const override { return error_line_; }

  bool Finish(std::string* err) override {
    for (const auto& s : after_)
      if (!Exec(s, err)) return false;
    // Statistics of the loaded rows, so that the planner uses the indexes
    // of the tools' queries from the first query on.
    if (!Exec("ANALYZE", err)) return false;
    if (!Exec("COMMIT", err)) return false;
    done_ = true;
    return true;
  }

 private:
  bool Flush(std::string* err) {
    if (buf_.empty()) return true;
    if (PQputCopyData(conn_, buf_.data(), static_cast<int>(buf_.size())) != 1) {
      *err = "copy into " + table_ + " failed: " + Message(nullptr);
      return false;
    }
    buf_.clear();
    return true;
  }
  void Drain() {
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  }
  bool Exec(const std::string& sql, std::string* err) {
    PGresult* r = PQexec(conn_, sql.c_str());
    ExecStatusType st = PQresultStatus(r);
    bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (!ok) *err = "PostgreSQL refused \"" + sql.substr(0, sql.find('\n')) + "\": " + Message(r);
    PQclear(r);
    return ok;
  }
  // The server's message, on one line.
  std::string Message(const PGresult* r) const {
    const char* m = nullptr;
    if (r) m = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
    if (m == nullptr && conn_) m = PQerrorMessage(conn_);
    std::string s = m ? m : "unknown error";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char& c : s)
      if (c == '\n') c = ' ';
    return s;
  }

  PGconn* conn_ = nullptr;
  std::vector<std::string> after_;
  std::string table_, buf_;
  std::vector<int> lines_;
  int error_line_ = 0;
  bool in_copy_ = false;
  bool done_ = false;
};

}  // namespace

// When Open fails, returning nullptr destroys the half-opened target, and its destructor removes
// the temporary file or ends the connection. The reason has already been written to *err.
std::unique_ptr<LoadTarget> ld_Open(SchemaEngine engine, const std::string& target,
                                    const Schema& schema, std::string* err) {
  if (engine == SchemaEngine::kSqlite) {
    auto t = std::make_unique<SqliteTarget>();
    if (!t->Open(target, schema, err)) return nullptr;
    return t;
  }
  auto t = std::make_unique<PgTarget>();
  if (!t->Open(target, schema, err)) return nullptr;
  return t;
}
