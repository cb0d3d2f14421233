// Child programs of the consistency check tool: sort and diff, started with
// an argument vector through posix_spawnp.
#include "xck_proc.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a child program with its standard output redirected and reports how it ended.
// xck_RunToFile starts and waits in one call, whereas xck_StartReader leaves the child running and
// hands its pid and stream to the caller, who reads and then calls xck_EndReader. Both ways
// collect the child through WaitFor, which keeps it from staying behind as a zombie.
extern char** environ;

namespace {

// Waits for pid and describes how it ended.
Xck_ExitInfo WaitFor(pid_t pid) {
  Xck_ExitInfo info;
  info.started = 1;
  int status = 0;
  pid_t r;
  // A caught signal can interrupt waitpid while the child still runs; without the retry the child
  // would stay uncollected.
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    info.exited = 0;
    info.code = -1;
    return info;
  }
  if (WIFEXITED(status)) {
    info.exited = 1;
    info.code = WEXITSTATUS(status);
  } else {
    info.exited = 0;
    // An exit with 2 gives exited 1 and code 2, while an end by signal 9 gives exited 0 and code
    // 9, so code means nothing without exited.
    info.code = WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }
  return info;
}

}  // namespace

Xck_ExitInfo xck_RunToFile(char* const argv[], const char* out_path) {
  Xck_ExitInfo info;
  int fd = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return info;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    int e = errno;
    close(fd);
    errno = e;
    return info;
  }
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  pid_t pid = -1;
  fflush(stdout);
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  if (rc != 0) {
    // posix_spawnp returns its error number instead of setting errno, which callers are told to
    // read.
    errno = rc;
    return info;
  }
  return WaitFor(pid);
}

int xck_StartReader(char* const argv[], Xck_Reader* reader) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    int e = errno;
    close(fds[0]);
    close(fds[1]);
    errno = e;
    return -1;
  }
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  fflush(stdout);
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its write end, or the reader would never see end of file after the
  // child exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    errno = rc;
    return -1;
  }
  FILE* out = fdopen(fds[0], "r");
  if (out == nullptr) {
    int e = errno;
    // Closed before the wait: a child blocked on a full pipe would otherwise never end, and
    // neither would WaitFor.
    close(fds[0]);
    WaitFor(pid);
    errno = e;
    return -1;
  }
  reader->pid = pid;
  reader->out = out;
  return 0;
}

Xck_ExitInfo xck_EndReader(Xck_Reader* reader) {
  Xck_ExitInfo info;
  if (reader->out != nullptr) {
    fclose(reader->out);
    reader->out = nullptr;
  }
  if (reader->pid > 0) {
    info = WaitFor(reader->pid);
    reader->pid = -1;
  }
  return info;
}

void xck_CommandText(char* const argv[], char* buffer, size_t size) {
  if (size == 0) return;
  buffer[0] = '\0';
  size_t used = 0;
  for (int i = 0; argv[i] != nullptr; ++i) {
    int n = snprintf(buffer + used, size - used, "%s%s", i > 0 ? " " : "", argv[i]);
    // With size 8, "sort -o" takes 7 characters and the terminator; a further word no longer fits,
    // and the text stays terminated where it was cut.
    if (n < 0 || static_cast<size_t>(n) >= size - used) break;
    used += static_cast<size_t>(n);
  }
}
