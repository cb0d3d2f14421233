#include "log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "trace_file.h"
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

// The trace file, held open from line to line.
Trace_file sTrace;

// The line being built; its storage is kept for the next line.
std::string sLine;

// The time of day of the last line and the second it shows.
time_t sClockSecond = -1;
char sClock[16] = "";

// Room kept ahead of the message for the head of the line: time, pid and
// number ("HH:MM:SS PPPPPPPPPP NNNNNNNNNNNNNNNNNNNN | " is 44 characters),
// the indentation and the brace.
constexpr size_t kHeadRoom = 48;

enum class LineKind { kTrace, kError };

// The process id as the head shows it ("%5d"), made anew when the id changes.
int sPidShown = 0;
char sPidText[16] = "";
int sPidLength = 0;

// Writes the head of a trace line, as "%s %5d %04lld | " from the time of day,
// pid and number would, into head (64 bytes) and returns its length. Called
// for every line, so it does without the printf machinery.
int FormatHead(char* head, int pid, long long number) {
  if (pid != sPidShown || sPidLength == 0) {
    sPidLength = snprintf(sPidText, sizeof sPidText, "%5d", pid);
    if (sPidLength < 0) sPidLength = 0;
    sPidShown = pid;
  }
  char digits[24];
  int n = 0;
  for (unsigned long long v = static_cast<unsigned long long>(number); v != 0 || n < 4; v /= 10)
    digits[n++] = static_cast<char>('0' + v % 10);
  char* out = head;
  size_t clock_length = strlen(sClock);
  memcpy(out, sClock, clock_length);
  out += clock_length;
  *out++ = ' ';
  memcpy(out, sPidText, static_cast<size_t>(sPidLength));
  out += sPidLength;
  *out++ = ' ';
  while (n > 0) *out++ = digits[--n];
  memcpy(out, " | ", 3);
  return static_cast<int>(out + 3 - head);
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

  // The time field's second also tells the trace when to look whether the
  // file's name still names the open file.
  time_t now = time(nullptr);
  if (trace_open(&sTrace, logFileName, static_cast<long long>(now)) != 0) return 0;

  // The message is formatted once, into the line, behind room for its head.
  size_t room = kHeadRoom + static_cast<size_t>(indent);
  size_t len = trace_format(&sLine, room, format, args);
  char* message = sLine.data() + room;
  message[len] = '\n';
  char* end = message + len + 1;

  const char marker = message[0];
  const char* brace = "";
  char* text = message;
  if (marker == '<') {
    indent = indent >= 2 ? indent - 2 : 0;
    brace = "} ";
    ++text;
  } else if (marker == '>') {
    brace = "{ ";
    ++text;
  }

  if (now != sClockSecond) {
    struct tm local;
    sClock[0] = '\0';
    if (localtime_r(&now, &local) != nullptr) strftime(sClock, sizeof sClock, "%H:%M:%S", &local);
    sClockSecond = now;
  }

  // Head, indentation and brace go right before the text, so that the whole
  // line goes out in one write.
  ++msgNo;
  char head[64];
  int h = FormatHead(head, static_cast<int>(trace_pid()), msgNo);
  size_t blen = strlen(brace);
  char* start = text - blen - static_cast<size_t>(indent) - static_cast<size_t>(h);
  memcpy(start, head, static_cast<size_t>(h));
  memset(start + h, ' ', static_cast<size_t>(indent));
  memcpy(text - blen, brace, blen);
  if (marker == '>') indent += 2;
  trace_write(&sTrace, start, static_cast<size_t>(end - start));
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
  trace_close(&sTrace);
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
