// The engines behind the database client: what a connection to SQLite or to
// PostgreSQL offers the client's statements. Every operation returns an
// sqlcode (0 success, 1403 no further row, a negative engine error number)
// and leaves the engine's message in message(). Internal to the client.
#ifndef KVW_PLATFORM_ORACLE_ENGINE_H
#define KVW_PLATFORM_ORACLE_ENGINE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oraclient {

// One described column of the open result.
struct Column {
  std::string name;
  uint16_t type = 1;   // Oracle type code, without the NULL-permitted bit
  int32_t length = 0;  // declared length; NUMBER: precision << 8 | scale byte
  bool pad = false;    // CHAR whose engine does not pad: pad to length
};

class Engine {
 public:
  virtual ~Engine() = default;
  // The engine's message for the last failed operation.
  const std::string& message() const { return message_; }

  virtual int32_t prepare(const char* text) = 0;
  // Opens the cursor for the prepared query.
  virtual int32_t open() = 0;
  // The columns of the open cursor's result.
  virtual int32_t describe(std::vector<Column>* columns) = 0;
  // Moves to the next row of the open cursor: 0, 1403 or an error.
  virtual int32_t fetch() = 0;
  // Column i of the row fetched last (i below the described count).
  virtual bool is_null(int i) = 0;
  virtual std::string_view text(int i) = 0;
  virtual int32_t close() = 0;
  virtual int32_t begin_read_only() = 0;
  virtual int32_t commit() = 0;
  virtual int32_t rollback() = 0;
  virtual int32_t execute(const char* text, int64_t* rows) = 0;
  // Logs off after a commit; the engine is unusable afterwards.
  virtual int32_t release() = 0;

  // Error numbers this engine uses for failures the client finds itself.
  virtual int32_t code_no_cursor() const = 0;    // no statement or cursor
  virtual int32_t code_descriptor() const = 0;   // descriptor does not fit
  virtual int32_t code_bad_value() const = 0;    // value not convertible

 protected:
  std::string message_;
};

// The statement text for PostgreSQL with LIKE as in Oracle: a backslash in a
// pattern is an ordinary character. After every LIKE whose pattern is a
// string literal and that has no ESCAPE clause of its own, " ESCAPE ''" is
// added (PostgreSQL otherwise takes the backslash as the escape character).
// Text inside literals, quoted names and comments is never changed.
std::string pg_oracle_like(std::string_view sql);

// The parts of a connect string.
struct ConnectParts {
  std::string user;
  std::string password;
  std::string alias;
};

// Splits "[user[/password]@]alias".
ConnectParts split_connect_string(std::string_view s);

// The alias as it may be shown: a password inside a connection URI (after
// the ":" of its user information, or the value of a password parameter)
// replaced by "****". Each password found is appended to *secrets when it
// is not NULL.
std::string masked_alias(std::string_view alias, std::vector<std::string>* secrets);

// True when the alias names a PostgreSQL database.
bool is_postgres_alias(std::string_view alias);

// Opens a connection; on failure returns NULL with *code and *message set.
std::unique_ptr<Engine> sqlite_connect(const ConnectParts& parts, int32_t* code,
                                       std::string* message);
std::unique_ptr<Engine> pg_connect(const ConnectParts& parts, int32_t* code,
                                   std::string* message);

// The sqlcode of a PostgreSQL SQLSTATE: its five characters read as a
// base-36 number (0-9, A-Z), negated.
int32_t pg_sqlstate_code(std::string_view sqlstate);

}  // namespace oraclient

#endif  // KVW_PLATFORM_ORACLE_ENGINE_H
