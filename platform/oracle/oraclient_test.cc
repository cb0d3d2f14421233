// The database client's pieces that need no database: connect strings,
// descriptors, type codes and error numbers. The statements themselves are
// tested on both engines through the SQL layer (common/src/sql_ora_test.cc).
#include "oraclient.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine.h"

namespace {

// The account ends at the first '@', so "u/p@ss@host:5432/db" gives password "p" and alias
// "ss@host:5432/db". Text that starts with '/' is a path and stays whole even with an '@' in it,
// and so does a URI that carries its own user and password.
TEST(ConnectString, SplitsAccountFromAlias) {
  static const struct {
    const char* in;
    const char* user;
    const char* password;
    const char* alias;
  } cases[] = {
      {"scott/tiger@/tmp/db.sqlite", "scott", "tiger", "/tmp/db.sqlite"},
      {"scott@/tmp/db", "scott", "", "/tmp/db"},
      {"/tmp/db.sqlite", "", "", "/tmp/db.sqlite"},
      {"/tmp/a@b.db", "", "", "/tmp/a@b.db"},
      {"u/p@ss@host:5432/db", "u", "p", "ss@host:5432/db"},
      {"postgresql://u:p@localhost/db", "", "", "postgresql://u:p@localhost/db"},
      {"u/pw@postgresql:///db?host=/tmp", "u", "pw", "postgresql:///db?host=/tmp"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    oraclient::ConnectParts p = oraclient::split_connect_string(c.in);
    EXPECT_EQ(p.user, c.user) << c.in;
    EXPECT_EQ(p.password, c.password) << c.in;
    EXPECT_EQ(p.alias, c.alias) << c.in;
  }
}

// Inside a URI the password runs to the last '@' before the host, so "u:p@w@h" becomes "u:****@h"
// and no tail of the password shows. A password in the query is masked as well, while an empty one
// is left as it stands.
TEST(ConnectString, DatabaseNameShowsNoAccountAndNoPassword) {
  static const struct {
    const char* in;
    const char* name;
  } cases[] = {
      {"scott/tiger@/tmp/db.sqlite", "/tmp/db.sqlite"},
      {"/tmp/a@b.db", "/tmp/a@b.db"},
      {"u/pw@127.0.0.1:5432/kvw", "127.0.0.1:5432/kvw"},
      {"postgresql://u:pw@h:5432/db", "postgresql://u:****@h:5432/db"},
      {"postgresql://u@h/db", "postgresql://u@h/db"},
      {"postgres://u:p@w@h/db?sslmode=off&password=pw2", "postgres://u:****@h/db?sslmode=off&password=****"},
      {"u/pw@postgresql:///db?host=/tmp", "postgresql:///db?host=/tmp"},
      {"postgresql:///db?password=", "postgresql:///db?password="},
  };
  for (const auto& c : cases) {
    char name[80];
    EXPECT_EQ(sqlc_database_name(c.in, name, sizeof name), std::strlen(c.name)) << c.in;
    EXPECT_STREQ(name, c.name) << c.in;
  }
  // A name cut to its buffer stays terminated.
  char small[6];
  // The result is the full length of the name, 14, although only five characters and the
  // terminator fit in six bytes. A caller can thus detect a cut name by comparing the result with
  // its buffer size.
  EXPECT_EQ(sqlc_database_name("/tmp/db.sqlite", small, sizeof small), 14u);
  EXPECT_STREQ(small, "/tmp/");
}

// Without a URI scheme, an alias means PostgreSQL only in the form host:digits/name. A slash
// before the colon, a port that is not numeric, an empty name or a second slash after the port
// makes it a SQLite path.
TEST(ConnectString, ChoosesTheEngineByAlias) {
  static const struct {
    const char* alias;
    bool pg;
  } cases[] = {
      {"postgresql://localhost/db", true}, {"postgres:///db?host=/tmp", true},
      {"127.0.0.1:5432/kvw", true},        {"dbhost:15432/kvw", true},
      {"/var/db/kvw.sqlite", false},       {"kvw.sqlite", false},
      {"host:port/db", false},             {"dir/host:5432/db", false},
      {"host:5432/", false},               {"host:5432/a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(oraclient::is_postgres_alias(c.alias), c.pg) << c.alias;
}

TEST(Descriptor, AllocatesZeroedEntriesWithNameRoom) {
  SQLDA* d = sqlald(12, 30, 30);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->N, 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(d->V[i], nullptr);
    EXPECT_EQ(d->I[i], nullptr);
    EXPECT_EQ(d->L[i], 0);
    EXPECT_EQ(d->T[i], 0);
    EXPECT_EQ(d->M[i], 30);
    EXPECT_EQ(d->Y[i], 30);
    ASSERT_NE(d->S[i], nullptr);
  }
  sqlclu(d);
  // A negative count yields no descriptor, and releasing a null one must be harmless.
  EXPECT_EQ(sqlald(-1, 30, 30), nullptr);
  sqlclu(nullptr);
}

TEST(Descriptor, NullBitAndNumberLength) {
  static const struct {
    uint16_t type_in;
    uint16_t type_out;
    int null_ok;
  } nul[] = {{SQLT_VARCHAR2 | SQLT_NULL_OK, SQLT_VARCHAR2, 1},
             {SQLT_DATE, SQLT_DATE, 0},
             {SQLT_CHAR | SQLT_NULL_OK, SQLT_CHAR, 1}};
  for (const auto& c : nul) {
    uint16_t t = c.type_in;
    // Starts at a value that sqlnul never reports here, so an expected 0 shows that the call
    // really wrote it.
    int ok = -1;
    sqlnul(&t, &t, &ok);  // in and out the same, as the SQL layer calls it
    EXPECT_EQ(t, c.type_out);
    EXPECT_EQ(ok, c.null_ok);
  }
  // The precision sits in the second byte and the scale in the low byte, read as signed: (10 << 8)
  // | 0xfe is precision 10, scale -2, while 0x7f stays 127. The pair 126 and 0x81 is a special
  // case that reads as 0, 0, like a NUMBER declared without precision.
  static const struct {
    int32_t length;
    int precision;
    int scale;
  } prc[] = {
      {10 << 8, 10, 0},          {(10 << 8) | 0xfe, 10, -2}, {(12 << 8) | 2, 12, 2},
      {0, 0, 0},                 {(38 << 8), 38, 0},         {(126 << 8) | 0x81, 0, 0},
      {(5 << 8) | 0x7f, 5, 127},
  };
  for (const auto& c : prc) {
    int p = -1, s = -1;
    sqlprc(&c.length, &p, &s);
    EXPECT_EQ(p, c.precision) << c.length;
    EXPECT_EQ(s, c.scale) << c.length;
  }
}

// Each character is a base 36 digit, with A as 10 and P as 25, so "42P01" gives -6844177. The
// largest state, "ZZZZZ", is 60466175 before negation and still fits in 32 bits.
TEST(ErrorNumbers, SqlstateReadsAsNegativeBase36) {
  EXPECT_EQ(oraclient::pg_sqlstate_code("00000"), 0);
  EXPECT_EQ(oraclient::pg_sqlstate_code("00001"), -1);
  EXPECT_EQ(oraclient::pg_sqlstate_code("0000A"), -10);
  EXPECT_EQ(oraclient::pg_sqlstate_code("42P01"), -(4 * 1679616 + 2 * 46656 + 25 * 1296 + 1));
  EXPECT_LT(oraclient::pg_sqlstate_code("ZZZZZ"), 0);
}

// Needs a process in which no earlier test has connected, since the error is read from the global
// sqlca.
TEST(Statements, RefusedWithoutAConnection) {
  sqlc_prepare("SELECT 1");
  EXPECT_LT(sqlca.sqlcode, 0);
  EXPECT_GT(sqlca.sqlerrm.sqlerrml, 0);
  EXPECT_LE(sqlca.sqlerrm.sqlerrml, SQLC_MSG_MAX);
  // The whole message, and a buffer too small for it.
  char whole[SQLC_LONG_MSG_MAX + 1];
  size_t size = sizeof whole;
  size_t length = 0;
  sqlglm(whole, &size, &length);
  EXPECT_STREQ(whole, "not connected to a database");
  EXPECT_EQ(length, std::strlen(whole));
  char small[4];
  // The size is an input, the capacity of the buffer, so it is set anew for the smaller one. The
  // length reported back is what was copied, 3 here, not that of the whole message.
  size = sizeof small;
  sqlglm(small, &size, &length);
  EXPECT_STREQ(small, "not");
  EXPECT_EQ(length, 3u);
}

}  // namespace

// PostgreSQL takes a backslash in a LIKE pattern as an escape unless ESCAPE '' turns that off. The
// clause is added only after a literal pattern that has no ESCAPE yet, past any doubled quote
// inside it. The word like within strings, quoted names, comments or longer words is no operator
// and changes nothing.
TEST(PostgresLike, BackslashIsNoEscapeCharacter) {
  static const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"SELECT a FROM t WHERE p like '\\a%'", "SELECT a FROM t WHERE p like '\\a%' ESCAPE ''"},
      {"WHERE p NOT LIKE 'x''y' ORDER BY p", "WHERE p NOT LIKE 'x''y' ESCAPE '' ORDER BY p"},
      {"WHERE p Like\t'a' ESCAPE '!'", "WHERE p Like\t'a' ESCAPE '!'"},
      {"WHERE p like q", "WHERE p like q"},
      {"WHERE p ilike 'a' AND unlike = 'like x'", "WHERE p ilike 'a' AND unlike = 'like x'"},
      {"SELECT \"like\" FROM t -- like 'a'\nWHERE 1=1", "SELECT \"like\" FROM t -- like 'a'\nWHERE 1=1"},
      {"SELECT 1 /* like 'a' */", "SELECT 1 /* like 'a' */"},
      {"WHERE p like 'unclosed", "WHERE p like 'unclosed ESCAPE ''"},
      {"WHERE p like", "WHERE p like"},
  };
  for (const auto& c : cases) EXPECT_EQ(oraclient::pg_oracle_like(c.in), c.out) << c.in;
}
