/*
 * Gives tests their temporary files, child processes and process lookups. RunProgram is the core:
 * it builds the environment and arguments, spawns the program with three pipes, then serves all of
 * them from one poll loop until the outputs close, and reaps the child last. File helpers report
 * trouble through their return value or ignore it, while a temporary directory or program that
 * cannot be had raises runtime_error.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kvwtest {

ScopedTempDir::ScopedTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvwtest.XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed: " + std::string(strerror(errno)));
  path_ = buf.data();
}

ScopedTempDir::~ScopedTempDir() { RemoveTree(path_); }

std::string ScopedTempDir::Join(const std::string& name) const { return path_ + "/" + name; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // An unreadable file and an empty one look the same to the caller.
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // Make every directory writable first so that removal cannot be refused
  // by a test that took permissions away.
  if (std::filesystem::is_directory(path, ec)) {
    for (auto it = std::filesystem::recursive_directory_iterator(
             path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // is_directory follows symbolic links, so without the second test the permissions of a
      // directory outside the tree could be changed. The iterator enters a directory on its next
      // increment, by which time the owner's access has been restored.
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path, ec);
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& extra_env) {
  ProgramResult result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  // Merging in a map leaves one entry per name, so an override replaces the inherited value and
  // does not stand beside it.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& [k, v] : extra_env) {
    // The marker removes a variable; an empty value keeps it, set to "".
    if (v == "\x01unset")
      env.erase(k);
    else
      env[k] = v;
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // Pointers are taken once env_strings is complete, as a later push_back could move the strings
  // they point into. Both vectors have to outlive the spawn.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argvp;
  for (auto& s : args) argvp.push_back(s.data());
  argvp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 leaves descriptors 0 to 2 open across the exec, while the close-on-exec originals vanish.
  // The child thus keeps no write end of its own input, which would hold back its end of file.
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  pid_t pid;
  // posix_spawn does not search PATH, and it returns the error number, which is why rc and not
  // errno is reported below.
  int rc = posix_spawn(&pid, argvp[0], &fa, nullptr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's copies of the output write ends open, the reads below would never see end of
  // file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  }

  // Feed standard input and drain both outputs together so that no side blocks.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // POLLOUT promises some room, not enough for all the input. A blocking write could stall here
    // while the child waits for its full output pipe to be emptied.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int fds_open = 2;
  bool out_open = true, err_open = true;
  char buf[65536];
  // Ends when both outputs are at end of file and the input is done. A background process that
  // inherited an output keeps the call waiting, even after the program itself has exited.
  while (fds_open > 0 || in_fd >= 0) {
    struct pollfd p[3];
    int n = 0;
    if (out_open) p[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) p[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) p[n++] = {in_fd, POLLOUT, 0};
    if (poll(p, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      if (p[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // An error such as EPIPE counts the input as delivered, so the descriptor is closed and
        // the loop can finish.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t r = read(p[i].fd, buf, sizeof buf);
      if (r > 0) {
        (p[i].fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        if (p[i].fd == out_pipe[0]) out_open = false; else err_open = false;
        --fds_open;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  return result;
}

std::string ProgramPath(const std::string& name) { return std::string(KVW_BIN_DIR) + "/" + name; }

bool SkipsFail() {
  const char* value = std::getenv(kNoSkipVariable);
  // Any other text counts as set, so "false" makes skips fail too.
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

int FreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  // The address still has port 0, which lets the kernel choose a free one; getsockname then reads
  // the choice back.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

void EndWithParent() {
  // The kernel sends the signal when the thread that forked this child ends, so fork from one that
  // lasts as long as the child is needed. Processes the child forks do not inherit the setting.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
}

std::vector<int> ChildrenOf(int parent, bool zombies_only) {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadFile("/proc/" + name + "/stat");
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last one: "42 (a) b) S 7" gives state S and parent 7.
    size_t close_paren = stat.rfind(')');
    // A process that ended since the listing reads as "" and is passed over here.
    if (close_paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && (!zombies_only || state == 'Z')) out.push_back(std::atoi(name.c_str()));
  }
  return out;
}

}  // namespace kvwtest
