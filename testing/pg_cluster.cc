/*
 * Provides one PostgreSQL cluster per test program and runs SQL on it through psql. Get calls
 * Start once, which either loads the cluster named by the environment or has the script start one
 * in a new directory; in both cases Load then reads the settings from files there. An owned
 * cluster is stopped by an exit handler or, failing that, by a detached shell that waits for this
 * process to vanish.
 */
#include "pg_cluster.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

extern char** environ;

namespace kvwtest {
namespace {

std::string Script() { return std::string(KVW_SOURCE_DIR) + "/testing/pgcluster.sh"; }

PgCluster* g_cluster = nullptr;
std::string g_why;
pid_t g_owner_pid = 0;

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Reads KEY='value' lines as the start script writes them.
std::map<std::string, std::string> ReadEnvFile(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Split at the first '=' only, because a URI value has more of them in its query part.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
      value = value.substr(1, value.size() - 2);
    values[line.substr(0, eq)] = value;
  }
  return values;
}

// Starts a detached process that stops the cluster once this process is gone,
// however it ended. Its output goes nowhere, so that nobody waits for it.
void StartWatchdog(const std::string& dir) {
  // "kvwpg-watchdog" fills $0, so $1 is the pid, $2 the script and $3 the directory. kill -0 sends
  // no signal, it only asks whether the process exists. The loop ends after a normal exit as well,
  // so stop can run a second time on the same directory.
  static const char kLoop[] =
      "while kill -0 \"$1\" 2>/dev/null; do sleep 0.5; done; /bin/bash \"$2\" stop \"$3\"; rmdir \"$3\"";
  std::string pid = std::to_string(getpid());
  std::string script = Script();
  std::vector<std::string> args = {"/bin/bash", "-c", kLoop, "kvwpg-watchdog", pid, script, dir};
  // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
  // returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // In a session of its own the watchdog survives a Ctrl-C or hangup sent to the test's process
  // group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t child;
  posix_spawn(&child, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
}

}  // namespace

void StopOwnedCluster() {
  // A forked child that exits must not take the parent's cluster with it.
  if (g_cluster == nullptr || !g_cluster->owned_ || getpid() != g_owner_pid) return;
  // An exception that leaves an exit handler would terminate the program.
  try {
    RunProgram({"/bin/bash", Script(), "stop", g_cluster->dir_});
  } catch (...) {
  }
  g_cluster->owned_ = false;
}

PgCluster* PgCluster::Get() {
  static std::once_flag once;
  // A failed start is not tried again: later calls return nullptr at once and the first reason
  // stays. A cluster that started is never deleted, because the exit handler still needs it.
  std::call_once(once, [] {
    auto* cluster = new PgCluster();
    std::string why;
    if (cluster->Start(&why)) {
      g_cluster = cluster;
    } else {
      g_why = "no PostgreSQL cluster for this test: " + why;
      delete cluster;
    }
  });
  return g_cluster;
}

const std::string& PgCluster::WhyUnavailable() { return g_why; }

bool PgCluster::Start(std::string* why) {
  // owned_ stays false and no exit handler is registered on this path, which is what leaves a
  // shared cluster running.
  if (const char* shared = std::getenv("KVW_PG_CLUSTER"); shared && *shared)
    return Load(shared, why);

  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvwpg.XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    *why = "mkdtemp failed: " + std::string(strerror(errno));
    return false;
  }
  std::string dir = buf.data();
  // The server's own user (when we are root) must be able to pass through.
  chmod(dir.c_str(), 0711);
  // Started before the server, so that a crash during the start is covered too.
  StartWatchdog(dir);
  ProgramResult r;
  try {
    // Starts after the first copy an initialised cluster kept in the build tree.
    std::map<std::string, std::string> env;
    if (std::getenv("KVW_PG_TEMPLATE_DIR") == nullptr)
      env["KVW_PG_TEMPLATE_DIR"] = std::string(KVW_BIN_DIR) + "/../pg-template";
    r = RunProgram({"/bin/bash", Script(), "start", dir}, "", env);
  } catch (const std::exception& e) {
    r.err = e.what();
  }
  if (r.status != 0) {
    *why = Trim(r.err.empty() ? "pgcluster.sh start failed with status " + std::to_string(r.status)
                              : r.err);
    RemoveTree(dir);
    return false;
  }
  owned_ = true;
  dir_ = dir;
  g_owner_pid = getpid();
  g_cluster = this;  // so that the exit handler finds it even if Load fails
  std::atexit(StopOwnedCluster);
  if (!Load(dir, why)) {
    StopOwnedCluster();
    // The exit handler stays registered and Get deletes this object next, so the pointer must not
    // outlive it.
    g_cluster = nullptr;
    return false;
  }
  return true;
}

bool PgCluster::Load(const std::string& dir, std::string* why) {
  auto env = ReadEnvFile(dir + "/cluster.env");
  dir_ = dir;
  uri_ = env["KVW_PG_URI"];
  tcp_uri_ = env["KVW_PG_TCP_URI"];
  user_ = env["KVW_PG_USER"];
  sockdir_ = env["KVW_PG_SOCKDIR"];
  // A key missing from the file reads as an empty string, which atoi turns into 0; the check below
  // refuses that.
  port_ = std::atoi(env["KVW_PG_PORT"].c_str());
  password_ = Trim(ReadFile(dir + "/password"));
  if (uri_.empty() || port_ <= 0 || user_.empty()) {
    *why = "cannot read the cluster settings in " + dir + "/cluster.env";
    return false;
  }
  psql_ = env["KVW_PG_BIN"] + "/psql";
  if (access(psql_.c_str(), X_OK) != 0) psql_ = "/usr/bin/psql";
  if (access(psql_.c_str(), X_OK) != 0) {
    *why = "psql not found";
    return false;
  }
  return true;
}

std::string PgCluster::UriOf(const std::string& db) const {
  return "postgresql:///" + db + "?host=" + sockdir_ + "&port=" + std::to_string(port_) +
         "&user=" + user_;
}

std::string PgCluster::TcpUriOf(const std::string& db) const {
  return "postgresql://" + user_ + "@127.0.0.1:" + std::to_string(port_) + "/" + db;
}

ProgramResult PgCluster::RunSql(const std::string& sql, const std::string& uri) const {
  // -X ignores the user's psqlrc, which could change the output, and ON_ERROR_STOP makes a failed
  // statement show in the exit status.
  return RunProgram({psql_, "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d",
                     uri.empty() ? uri_ : uri},
                    sql.empty() ? std::string("\n") : sql,
                    {{"PGCONNECT_TIMEOUT", "20"}, {"PGOPTIONS", "\x01unset"}});
}

std::string PgCluster::DatabaseName(const std::string& base) {
  std::string name;
  // PostgreSQL folds unquoted names to lower case but takes the name in a URI as it is, so both
  // need the folded form: Fixture_A in process 42 becomes fixture_a_p42.
  for (char c : base) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name + "_p" + std::to_string(getpid());
}

std::string PgCluster::CreateDatabase(const std::string& base) const {
  // The name goes unquoted into the SQL text, so anything but letters, digits and '_' is refused
  // before psql runs.
  for (char c : base)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return "";
  std::string name = DatabaseName(base);
  // template0 permits an encoding and locale unlike the cluster's own; with 'C' text sorts by
  // bytes on every machine.
  ProgramResult r = RunSql("DROP DATABASE IF EXISTS " + name + ";\nCREATE DATABASE " + name +
                           " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C';\n");
  if (r.status != 0) return "";
  return UriOf(name);
}

}  // namespace kvwtest
