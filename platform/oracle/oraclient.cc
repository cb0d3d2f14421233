// The database client's statements over the engine of the connection: the
// communication area, descriptor handling and the conversion of fetched
// values into the types that the descriptor asks for.
#include "oraclient.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine.h"
#include "uri_password.h"

// Runs embedded-SQL style statements against one process-wide engine and reports outcomes through
// shared state. Connecting picks the engine from the alias. After that a query goes through
// prepare, open, describe and repeated fetches, and each fetch converts column text into the
// buffers of the caller's descriptor. The statements share the engine, the described columns, a
// cursor flag and a row count, so describe and fetch are refused until an open has succeeded.
// Outcomes go through one function that fills the communication area and keeps the longer message
// for later retrieval.
sqlca_area sqlca;

namespace oraclient {
namespace {

std::unique_ptr<Engine> g_engine;
std::vector<Column> g_columns;  // described columns of the open result
// Gate for describe and fetch: set when open has both opened the cursor and read its columns,
// cleared by prepare, connect and the operations that end a cursor. While it is true, g_columns
// matches the open result.
bool g_described = false;
int32_t g_fetched = 0;          // rows fetched from the open cursor
std::string g_message;          // whole message of the last statement

// Every outcome passes through here, so the short text in sqlca and the long text in g_message
// stay in step. Code 0 empties both, whatever message was passed.
void set_outcome(int32_t code, std::string_view message, int32_t rows) {
  sqlca.sqlcode = code;
  g_message.assign(code == 0 ? std::string_view() : message.substr(0, SQLC_LONG_MSG_MAX));
  // The short text is cut at 70 bytes and gets no terminator, so sqlerrml is what tells a reader
  // where it ends. A 100-byte message gives sqlerrml 70, while g_message keeps all 100.
  size_t n = code == 0 ? 0 : std::min(message.size(), size_t(SQLC_MSG_MAX));
  std::memset(sqlca.sqlerrm.sqlerrmc, 0, sizeof sqlca.sqlerrm.sqlerrmc);
  std::memcpy(sqlca.sqlerrm.sqlerrmc, message.data(), n);
  sqlca.sqlerrm.sqlerrml = uint16_t(n);
  std::memset(sqlca.sqlerrd, 0, sizeof sqlca.sqlerrd);
  sqlca.sqlerrd[2] = rows;
}

// Result of an engine operation.
void engine_outcome(int32_t code, int32_t rows = 0) {
  // Reads the message from the engine, so g_engine must still be set when an error is recorded.
  // End of data is a nonzero code but carries no text.
  set_outcome(code, code == 0 || code == SQLC_NOT_FOUND ? "" : g_engine->message(), rows);
}

// No connection: every statement fails alike.
constexpr int32_t kNotConnected = -3114;
constexpr std::string_view kNotConnectedText = "not connected to a database";

// Guard at the start of the statements: on false the outcome is already recorded, so the caller
// just returns.
bool connected() {
  if (g_engine) return true;
  set_outcome(kNotConnected, kNotConnectedText, 0);
  return false;
}

void wipe(std::string& s) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
  // stores. It has to happen before clear(), which sets the size to 0 and would leave the loop
  // nothing to do.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Gives -1 when the range runs past the end or holds a non-digit. parse_date relies on this: its
// range check rejects -1 for every field, so it needs no separate test after each call.
int digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return -1;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Reads a date value as the engines give it: "YYYYMMDDHHMMSS", "YYYYMMDD",
// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM:SS" (or with "T"), a fraction or a zone
// after the seconds ignored. Fills the seven-byte internal form.
bool parse_date(std::string_view s, unsigned char out[7]) {
  int y, mo, d, h = 0, mi = 0, se = 0;
  bool all_digits = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
  // Compact forms are told apart by length alone; with 8 digits the time stays at midnight.
  if (all_digits && (s.size() == 14 || s.size() == 8)) {
    y = digits(s, 0, 4); mo = digits(s, 4, 2); d = digits(s, 6, 2);
    if (s.size() == 14) { h = digits(s, 8, 2); mi = digits(s, 10, 2); se = digits(s, 12, 2); }
  } else {
    // The length test comes first because s[4] and s[7] are read right after it.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
    y = digits(s, 0, 4); mo = digits(s, 5, 2); d = digits(s, 8, 2);
    if (s.size() > 10) {
      if ((s[10] != ' ' && s[10] != 'T') || s.size() < 19 || s[13] != ':' || s[16] != ':')
        return false;
      h = digits(s, 11, 2); mi = digits(s, 14, 2); se = digits(s, 17, 2);
      // An era mark after the seconds would otherwise be ignored like a zone, and the date would
      // be stored as a year of the common era.
      if (s.find("BC", 19) != std::string_view::npos) return false;
    }
  }
  // The day is checked against 31 for every month, not against the calendar.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
      mi > 59 || se < 0 || se > 59)
    return false;
  // Century and year of century are stored plus 100, and hour, minute and second plus 1. So
  // 2024-03-05 14:30:00 becomes 120, 124, 3, 5, 15, 31, 1.
  out[0] = static_cast<unsigned char>(y / 100 + 100);
  out[1] = static_cast<unsigned char>(y % 100 + 100);
  out[2] = static_cast<unsigned char>(mo);
  out[3] = static_cast<unsigned char>(d);
  out[4] = static_cast<unsigned char>(h + 1);
  out[5] = static_cast<unsigned char>(mi + 1);
  out[6] = static_cast<unsigned char>(se + 1);
  return true;
}

// The text of a number as the database gives it: no trailing zeros after the
// decimal point, no point without digits after it, no zero before the point.
std::string_view number_text(std::string_view s, std::string& buf) {
  // Text with an exponent is returned as it is, since stripping zeros from its end could change
  // the exponent: 1.5E10 would become 1.5E1.
  if (s.find_first_of("eE") != std::string_view::npos) return s;
  size_t dot = s.find('.');
  if (dot == std::string_view::npos) return s;
  // The result may point into buf, so buf must outlive the returned view. Traced: "-0.50" loses
  // its last zero to give "-0.5", then the zero before the point to give "-.5"; "100.00" becomes
  // "100".
  buf.assign(s);
  while (buf.size() > dot + 1 && buf.back() == '0') buf.pop_back();
  if (buf.size() == dot + 1) buf.pop_back();
  size_t lead = (!buf.empty() && (buf[0] == '-' || buf[0] == '+')) ? 1 : 0;
  if (buf.size() > lead + 2 && buf[lead] == '0' && buf[lead + 1] == '.') buf.erase(lead, 1);
  // Input such as ".0" has lost every character by now, so a plain zero is put back.
  if (buf.empty() || buf == "-" || buf == "+") buf = "0";
  return buf;
}

// Stores one column value into entry i of the descriptor; false when it cannot.
bool store_value(SQLDA* d, int i, const Column& col, bool null, std::string_view text) {
  int16_t* ind = d->I ? d->I[i] : nullptr;
  if (null) {
    // Without an indicator a NULL cannot be reported, so the store fails and the fetch ends in an
    // error. With one, the indicator is set to -1 and the column buffer keeps its old content.
    if (!ind) return false;
    *ind = -1;
    return true;
  }
  // Describe writes the NULL bit into T, and a caller may pass the same entry on to fetch, so the
  // bit is removed before the type is compared.
  uint16_t type = d->T[i] & uint16_t(~SQLT_NULL_OK);
  int32_t len = d->L[i];
  char* buf = d->V[i];
  // A null buffer is accepted for length 0 only, where nothing is copied.
  if (len < 0 || (len > 0 && !buf)) return false;
  std::string tmp, padded;
  if (col.type == SQLT_NUMBER) text = number_text(text, tmp);
  // Blanks are added up to the declared column width before the copy, so the length reported on
  // truncation counts them too. The padded string lives outside this block because text points
  // into it afterwards.
  if (col.pad && text.size() < size_t(col.length)) {
    padded.assign(text);
    padded.append(size_t(col.length) - text.size(), ' ');
    text = padded;
  }
  size_t room = size_t(len);
  bool cut = false;
  switch (type) {
    case SQLT_DATE: {
      unsigned char b[7];
      if (len < 7 || !parse_date(text, b)) return false;
      std::memcpy(buf, b, 7);
      break;
    }
    // One byte is kept for the terminator: a 12-byte text in a 10-byte buffer yields 9 bytes and a
    // NUL, and the indicator becomes 12.
    case SQLT_STRING: {
      if (room == 0) { cut = !text.empty(); break; }
      size_t n = std::min(text.size(), room - 1);
      std::memcpy(buf, text.data(), n);
      buf[n] = '\0';
      cut = n < text.size();
      break;
    }
    case SQLT_CHAR:
    case SQLT_VARCHAR2: {
      size_t n = std::min(text.size(), room);
      std::memcpy(buf, text.data(), n);
      // Fixed-width fetch: the rest of the buffer is filled with blanks and no terminator is
      // written.
      std::memset(buf + n, ' ', room - n);
      cut = n < text.size();
      break;
    }
    // Other types are copied as bytes with neither padding nor terminator.
    default: {
      size_t n = std::min(text.size(), room);
      std::memcpy(buf, text.data(), n);
      cut = n < text.size();
      break;
    }
  }
  // The indicator is 0 for a complete value, or the full length before the cut. That length is
  // capped at 32767, the largest value its 16 bits can hold.
  if (ind) *ind = cut ? int16_t(std::min<size_t>(text.size(), 32767)) : 0;
  return true;
}

}  // namespace

ConnectParts split_connect_string(std::string_view s) {
  ConnectParts p;
  // URIs are taken whole, because an "@" inside one belongs to its own user information and must
  // not be read as the account separator.
  if (s.starts_with("postgresql://") || s.starts_with("postgres://")) {
    p.alias = s;
    return p;
  }
  size_t at = s.find('@');
  if (at != std::string_view::npos) {
    std::string_view account = s.substr(0, at);
    size_t slash = account.find('/');
    std::string_view user = account.substr(0, slash);
    // An empty user means the "@" does not end an account, so the whole string is treated as the
    // alias. Otherwise "app/pw@db:5432/main" gives user "app", password "pw" and alias
    // "db:5432/main"; without a slash the password stays empty.
    if (!user.empty() && user.find('/') == std::string_view::npos) {
      p.user = user;
      if (slash != std::string_view::npos) p.password = account.substr(slash + 1);
      p.alias = s.substr(at + 1);
      return p;
    }
  }
  p.alias = s;
  return p;
}

// Returns the alias with its passwords replaced and, when secrets is given, hands over the
// replaced texts so that sqlc_connect can look for them in error messages. Aliases that are not
// URIs come back unchanged.
std::string masked_alias(std::string_view alias, std::vector<std::string>* secrets) {
  std::string out(alias);
  if (!alias.starts_with("postgresql://") && !alias.starts_with("postgres://")) return out;
  auto mask = [&](size_t from, size_t to) {
    if (to <= from) return;
    // The secret is saved before the replacement overwrites it.
    if (secrets) secrets->push_back(out.substr(from, to - from));
    out.replace(from, to - from, "****");
  };
  // The query's password parameters first: masking them leaves the
  // authority where it was.
  trace_mask_uri_passwords(&out, 0, secrets);
  // postgresql://[user[:password]@]host...: the user information ends at the
  // last "@" before the path or the query.
  size_t start = out.find("://") + 3;
  size_t authority_end = out.find_first_of("/?", start);
  if (authority_end == std::string::npos) authority_end = out.size();
  size_t at = out.rfind('@', authority_end);
  if (at != std::string::npos && at >= start) {
    size_t colon = out.find(':', start);
    if (colon != std::string::npos && colon < at) mask(colon + 1, at);
  }
  return out;
}

bool is_postgres_alias(std::string_view a) {
  if (a.starts_with("postgresql://") || a.starts_with("postgres://")) return true;
  // host:port/database
  size_t colon = a.find(':');
  size_t slash = a.find('/');
  // The slash must come at least two places after the colon, so the port has one digit or more,
  // and something must follow it. "db:5432/main" passes; "db:/main" and "dir/file:1" do not and
  // are left to SQLite.
  if (colon == 0 || colon == std::string_view::npos || slash == std::string_view::npos ||
      slash < colon + 2 || slash + 1 >= a.size())
    return false;
  std::string_view host = a.substr(0, colon);
  if (host.find('/') != std::string_view::npos) return false;
  for (size_t i = colon + 1; i < slash; ++i)
    if (!std::isdigit(static_cast<unsigned char>(a[i]))) return false;
  return a.substr(slash + 1).find('/') == std::string_view::npos;
}

// Reads the five characters as a base-36 number and negates it, so distinct states of digits and
// capitals give distinct codes. "42P01" gives -6844177; the largest magnitude, 36^5 - 1 =
// 60466175, fits in 32 bits.
int32_t pg_sqlstate_code(std::string_view st) {
  int32_t v = 0;
  for (char c : st.substr(0, 5)) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : std::isupper(static_cast<unsigned char>(c)) ? c - 'A' + 10 : 0;
    v = v * 36 + d;
  }
  return -v;
}

}  // namespace oraclient

using namespace oraclient;

namespace {
// A descriptor with the number of entries it was made for: callers change N.
struct DescriptorBlock {
  SQLDA d;
  int entries;
};
}  // namespace

SQLDA* sqlald(int n, size_t name_len, size_t ind_name_len) {
  if (n < 0) return nullptr;
  auto* block = static_cast<DescriptorBlock*>(std::calloc(1, sizeof(DescriptorBlock)));
  if (!block) return nullptr;
  block->entries = n;
  SQLDA* d = &block->d;
  // At least one element is requested, since calloc may return null for a size of zero and that
  // would look like a failed allocation.
  size_t cnt = size_t(n) ? size_t(n) : 1;
  d->V = static_cast<char**>(std::calloc(cnt, sizeof(char*)));
  d->L = static_cast<int32_t*>(std::calloc(cnt, sizeof(int32_t)));
  d->T = static_cast<uint16_t*>(std::calloc(cnt, sizeof(uint16_t)));
  d->I = static_cast<int16_t**>(std::calloc(cnt, sizeof(int16_t*)));
  d->S = static_cast<char**>(std::calloc(cnt, sizeof(char*)));
  d->M = static_cast<int16_t*>(std::calloc(cnt, sizeof(int16_t)));
  d->C = static_cast<int16_t*>(std::calloc(cnt, sizeof(int16_t)));
  d->X = static_cast<char**>(std::calloc(cnt, sizeof(char*)));
  d->Y = static_cast<int16_t*>(std::calloc(cnt, sizeof(int16_t)));
  d->Z = static_cast<int16_t*>(std::calloc(cnt, sizeof(int16_t)));
  bool ok = d->V && d->L && d->T && d->I && d->S && d->M && d->C && d->X && d->Y && d->Z;
  // The lengths are kept in int16_t fields, so larger requests are capped at what those can hold.
  name_len = std::min<size_t>(name_len, 32767);
  ind_name_len = std::min<size_t>(ind_name_len, 32767);
  d->N = n;
  for (int i = 0; ok && i < n; ++i) {
    d->S[i] = static_cast<char*>(std::calloc(name_len ? name_len : 1, 1));
    d->X[i] = static_cast<char*>(std::calloc(ind_name_len ? ind_name_len : 1, 1));
    ok = d->S[i] && d->X[i];
    if (ok) {
      d->M[i] = int16_t(name_len);
      d->Y[i] = int16_t(ind_name_len);
    }
  }
  if (!ok) {
    // A half-built descriptor can be released this way because calloc left the unset pointers
    // null, and free ignores null.
    sqlclu(d);
    return nullptr;
  }
  return d;
}

void sqlclu(SQLDA* d) {
  if (!d) return;
  auto* block = reinterpret_cast<DescriptorBlock*>(d);
  for (int i = 0; i < block->entries; ++i) {
    // An array that was never allocated must not be indexed, which happens when sqlald gives up
    // early.
    if (d->S) std::free(d->S[i]);
    if (d->X) std::free(d->X[i]);
  }
  std::free(d->V); std::free(d->L); std::free(d->T); std::free(d->I);
  std::free(d->S); std::free(d->M); std::free(d->C);
  std::free(d->X); std::free(d->Y); std::free(d->Z);
  std::free(block);
}

void sqlnul(const uint16_t* type_in, uint16_t* type_out, int* null_ok) {
  uint16_t t = *type_in;
  if (null_ok) *null_ok = (t & SQLT_NULL_OK) ? 1 : 0;
  *type_out = t & uint16_t(~SQLT_NULL_OK);
}

void sqlprc(const int32_t* length, int* precision, int* scale) {
  // A length of 2562 is 0x0A02, which gives precision 10 and scale 2. The signed char cast turns a
  // low byte of 0x81 into -127, the FLOAT mark.
  int p = (*length >> 8) & 0xff;
  int s = static_cast<signed char>(*length & 0xff);
  if (s == SQLC_FLOAT_SCALE) p = s = 0;
  *precision = p;
  *scale = s;
}

void sqlglm(char* buffer, const size_t* buffer_size, size_t* message_length) {
  size_t n = std::min(g_message.size(), *buffer_size - 1);
  std::memcpy(buffer, g_message.data(), n);
  buffer[n] = '\0';
  *message_length = n;
}

size_t sqlc_database_name(const char* connect_string, char* name, size_t size) {
  ConnectParts parts = split_connect_string(connect_string ? connect_string : "");
  std::string shown = masked_alias(parts.alias, nullptr);
  wipe(parts.password);
  wipe(parts.user);
  wipe(parts.alias);
  // With size 0 nothing is written and name may be null. A result of size or more tells the caller
  // that the text was cut.
  if (size > 0) {
    size_t n = std::min(shown.size(), size - 1);
    std::memcpy(name, shown.data(), n);
    name[n] = '\0';
  }
  return shown.size();
}

void sqlc_connect(const char* connect_string) {
  // The old connection is dropped before the new one is tried, so a failed connect leaves the
  // process unconnected.
  g_engine.reset();
  g_columns.clear();
  g_described = false;
  ConnectParts parts = split_connect_string(connect_string ? connect_string : "");
  int32_t code = 0;
  std::string message;
  std::unique_ptr<Engine> e = is_postgres_alias(parts.alias)
                                  ? pg_connect(parts, &code, &message)
                                  : sqlite_connect(parts, &code, &message);
  // A message never repeats a password, neither the account's nor one that
  // a connection URI carries.
  std::vector<std::string> secrets;
  // Called for the secrets it collects; the masked text is discarded. It must run before the alias
  // is wiped below.
  masked_alias(parts.alias, &secrets);
  if (!parts.password.empty()) secrets.push_back(parts.password);
  for (std::string& secret : secrets) {
    // The whole message is replaced, not just the matching part. The empty test matters because
    // find("") matches every message.
    if (!secret.empty() && message.find(secret) != std::string::npos) message = "connect refused";
    wipe(secret);
  }
  wipe(parts.password);
  wipe(parts.user);
  wipe(parts.alias);
  if (!e) {
    // A missing engine must never be reported as success, so a code of 0 becomes -1.
    set_outcome(code ? code : -1, message, 0);
    return;
  }
  g_engine = std::move(e);
  set_outcome(0, "", 0);
}

void sqlc_alter_session(const char* statement) {
  if (!connected()) return;
  // alter session set nls_date_format = '<format>'
  std::string s;
  // Blanks are removed and letters raised to capitals, so spacing and case in the statement do not
  // affect the comparison.
  for (const char* p = statement ? statement : ""; *p; ++p)
    if (!std::isspace(static_cast<unsigned char>(*p)))
      s += char(std::toupper(static_cast<unsigned char>(*p)));
  const std::string head = "ALTERSESSIONSETNLS_DATE_FORMAT='";
  // The two extra characters are at least one of format and the closing quote, so an empty format
  // is refused.
  if (s.rfind(head, 0) != 0 || s.size() < head.size() + 2 || s.back() != '\'') {
    set_outcome(g_engine->code_bad_value(), "only the session date format can be altered", 0);
    return;
  }
  // Dates reach callers in the internal form and are read from every form
  // that the engines write, so the format needs no further work here.
  set_outcome(0, "", 0);
}

void sqlc_prepare(const char* text) {
  if (!connected()) return;
  g_columns.clear();
  g_described = false;
  g_fetched = 0;
  engine_outcome(g_engine->prepare(text ? text : ""));
}

void sqlc_open() {
  if (!connected()) return;
  // The old result is forgotten before the engine is asked, so a failed open leaves nothing that
  // describe or fetch would accept.
  g_columns.clear();
  g_described = false;
  g_fetched = 0;
  int32_t rc = g_engine->open();
  if (rc == 0) {
    rc = g_engine->describe(&g_columns);
    g_described = rc == 0;
  }
  engine_outcome(rc);
}

void sqlc_describe(SQLDA* d) {
  if (!connected()) return;
  if (!g_described) {
    set_outcome(g_engine->code_no_cursor(), "no open cursor to describe", 0);
    return;
  }
  if (!d || d->N < 0) {
    set_outcome(g_engine->code_descriptor(), "no select descriptor", 0);
    return;
  }
  int32_t count = int32_t(g_columns.size());
  // Entries beyond N are not written. With 12 columns and N of 10, ten are filled and F becomes
  // -12, which tells the caller to allocate a larger descriptor.
  int32_t fill = std::min(count, d->N);
  for (int32_t i = 0; i < fill; ++i) {
    const Column& c = g_columns[size_t(i)];
    d->T[i] = c.type | SQLT_NULL_OK;
    d->L[i] = c.length;
    int16_t room = d->M ? d->M[i] : 0;
    // Names are cut to the room in M and get no terminator; C holds the length copied.
    size_t n = std::min(c.name.size(), size_t(room > 0 ? room : 0));
    if (n && d->S && d->S[i]) std::memcpy(d->S[i], c.name.data(), n);
    if (d->C) d->C[i] = int16_t(n);
  }
  d->F = count > d->N ? -count : count;
  set_outcome(0, "", 0);
}

void sqlc_fetch(SQLDA* d) {
  if (!connected()) return;
  if (!g_described) {
    set_outcome(g_engine->code_no_cursor(), "no open cursor to fetch from", g_fetched);
    return;
  }
  int32_t ncols = int32_t(g_columns.size());
  // N may be smaller than the column count, in which case the leading columns are stored. A larger
  // N would index past g_columns.
  if (!d || d->N < 0 || d->N > ncols) {
    set_outcome(g_engine->code_descriptor(), "descriptor does not match the select list",
                g_fetched);
    return;
  }
  int32_t rc = g_engine->fetch();
  if (rc != 0) {
    // At the end of the data this reports 1403 along with the total of rows fetched so far.
    engine_outcome(rc, g_fetched);
    return;
  }
  for (int32_t i = 0; i < d->N; ++i) {
    bool null = g_engine->is_null(i);
    std::string_view text = null ? std::string_view() : g_engine->text(i);
    // Columns are stored in order, so when one fails, the buffers before it already hold values of
    // the new row, and that row is not counted.
    if (!store_value(d, i, g_columns[size_t(i)], null, text)) {
      std::string m = "value of column " + std::to_string(i + 1) + " does not fit its buffer";
      set_outcome(g_engine->code_bad_value(), m, g_fetched);
      return;
    }
  }
  ++g_fetched;
  set_outcome(0, "", g_fetched);
}

namespace {
// Runs an engine operation that ends the open cursor, and records its outcome.
void run_ending_cursor(int32_t (Engine::*operation)()) {
  if (!connected()) return;
  // Cleared before the call, so fetch and describe are refused afterwards even if the operation
  // fails.
  g_described = false;
  // get() is needed because unique_ptr has no ->* operator.
  engine_outcome((g_engine.get()->*operation)());
}
}  // namespace

void sqlc_close() { run_ending_cursor(&Engine::close); }

void sqlc_set_transaction_read_only() { run_ending_cursor(&Engine::begin_read_only); }

void sqlc_commit() { run_ending_cursor(&Engine::commit); }

void sqlc_rollback() { run_ending_cursor(&Engine::rollback); }

void sqlc_commit_release() {
  if (!connected()) return;
  g_described = false;
  int32_t rc = g_engine->release();
  // The outcome must be recorded before the engine is destroyed, because an error message is read
  // from it. The connection is dropped even when the release reports an error.
  engine_outcome(rc);
  g_engine.reset();
}

void sqlc_execute_immediate(const char* text) {
  if (!connected()) return;
  int64_t rows = 0;
  int32_t rc = g_engine->execute(text ? text : "", &rows);
  // The engine counts rows in 64 bits but sqlerrd has 32, so larger counts are reported as
  // INT32_MAX.
  engine_outcome(rc, int32_t(std::min<int64_t>(rows, INT32_MAX)));
}
