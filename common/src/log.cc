#include "log.h"

#include <fcntl.h>
#include <pthread.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "util.h"

namespace {

// Module state, constant-initialised so that it is usable at any time.
char logFileName[KVWLOG_MAX_NAME + 1] = "/tmp/kvwlog";
char sProcName[KVWLOG_MAX_NAME + 1] = "Vantorel";
bool gDebugOn = true;
bool logOpened = false;
int indent = 0;
long long msgNo = 0;
char lineBuffer[256];

enum class LineKind { kTrace, kError };

// Formats a message whole.
std::string FormatMessage(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, args);
  vsnprintf(text.data(), text.size(), format, copy);
  va_end(copy);
  text.resize(static_cast<size_t>(n));
  return text;
}

// Opens the trace file for appending. A symbolic link at its place is never
// followed: the file lies in a directory that other users can write.
// Returns the descriptor, or -1 when it cannot be opened.
int OpenTrace() {
  return open(logFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// The process id, asked of the system once per process (a forked child asks anew).
pid_t sPid = 0;
void ForgetPid() { sPid = 0; }
pid_t ProcessId() {
  if (sPid == 0) {
    static bool registered = (pthread_atfork(nullptr, nullptr, ForgetPid) == 0);
    (void)registered;
    sPid = getpid();
  }
  return sPid;
}

// Stores name as the trace file name when it fits. Returns 0, or -1 when refused.
// An empty name is taken: it names no file, so trace lines are lost.
int SetTraceName(const char* name) {
  if (name == nullptr) return -1;
  size_t len = strnlen(name, KVWLOG_MAX_NAME + 1);
  if (len > static_cast<size_t>(KVWLOG_MAX_NAME)) return -1;
  memcpy(logFileName, name, len + 1);
  return 0;
}

// Writes one line of either kind from a format and its arguments. Returns 0.
int vKVWLog(LineKind kind, const char* format, va_list args) {
  if (kind == LineKind::kError) {
    if (!logOpened) {
      openlog(sProcName, LOG_PID, LOG_DAEMON);
      logOpened = true;
    }
    va_list copy;
    va_copy(copy, args);
    if (vsnprintf(lineBuffer, sizeof lineBuffer, format, copy) < 0) lineBuffer[0] = '\0';
    va_end(copy);
    syslog(LOG_ERR, "%s", lineBuffer);
  }
  if (!gDebugOn) return 0;

  int fd = OpenTrace();
  if (fd < 0) return 0;

  std::string message = FormatMessage(format, args);
  const char* brace = "";
  const char* text = message.c_str();
  if (message[0] == '<') {
    indent = indent >= 2 ? indent - 2 : 0;
    brace = "} ";
    ++text;
  } else if (message[0] == '>') {
    brace = "{ ";
    ++text;
  }

  char clock[16] = "";
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) != nullptr) strftime(clock, sizeof clock, "%H:%M:%S", &local);

  // The whole line goes out in one write, so that it is in the file when the
  // call returns and lines of other processes never cut into it.
  ++msgNo;
  char prefix[64];
  int n = snprintf(prefix, sizeof prefix, "%s %5d %04lld | ", clock, static_cast<int>(ProcessId()),
                   msgNo);
  std::string line;
  line.reserve(static_cast<size_t>(n > 0 ? n : 0) + static_cast<size_t>(indent) + message.size() + 4);
  if (n > 0) line.append(prefix, static_cast<size_t>(n));
  line.append(static_cast<size_t>(indent), ' ');
  line.append(brace);
  line.append(text, strlen(text));
  line.push_back('\n');
  if (message[0] == '>') indent += 2;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t w = write(fd, line.data() + done, line.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  close(fd);
  return 0;
}

}  // namespace

int KVWLogFileName(const char* name) { return SetTraceName(name); }

int KVWLog_SetProcName(const char* path) {
  if (path == nullptr) return 0;
  const char* base = utl_Basename(path);
  size_t len = strnlen(base, KVWLOG_MAX_NAME);
  memcpy(sProcName, base, len);
  sProcName[len] = '\0';
  return 0;
}

int KVWLog_DebugOff() {
  gDebugOn = false;
  return 0;
}

int KVWLog_DebugOn(const char* name) {
  int status = 0;
  if (name != nullptr) status = SetTraceName(name);
  gDebugOn = true;
  return status;
}

void _DBGLog(const char* format, ...) {
  if (!gDebugOn) return;
  va_list args;
  va_start(args, format);
  vKVWLog(LineKind::kTrace, format, args);
  va_end(args);
}

void ERRLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vKVWLog(LineKind::kError, format, args);
  va_end(args);
}
