// Trace and error log of the database tools.
//
// Every step reports its progress here. A trace line goes to a text file
// (/tmp/kvwlog unless a tool names another); it carries the time of day, the
// process id, a running line number and an indentation that follows the
// nesting of steps: a message beginning with ">" opens a level and shows "{ ",
// one beginning with "<" closes it and shows "} ". Each line is appended with
// one write and is in the file when the call returns; the file is held open
// from line to line (trace_file.h) and opened anew when its name is changed,
// and within a second when the name no longer names it (removed, rotated,
// replaced). Only a regular file is written: never through a symbolic link,
// never a FIFO. Error lines also go to the system log (facility daemon,
// priority error, identity = the process name, "Vantorel" unless set).
// Tracing is on from the start. Nothing here writes to the terminal, and no
// operation can fail its caller. One thread.
#ifndef KVW_COMMON_LOG_H
#define KVW_COMMON_LOG_H

// Longest trace file name and process name accepted, in characters.
constexpr int KVWLOG_MAX_NAME = 99;

// Names the trace file. Returns 0; returns -1 and keeps the previous name when
// name is NULL or longer than KVWLOG_MAX_NAME characters (a cut path would
// name another file). An empty name names no file: trace lines are lost.
int KVWLogFileName(const char* name);

// Sets the identity of the system log lines to the last component of path
// (utl_Basename), cut to KVWLOG_MAX_NAME characters. Returns 0; a NULL path
// leaves the name unchanged.
int KVWLog_SetProcName(const char* path);

// Switches tracing off and closes the trace file. Returns 0.
int KVWLog_DebugOff();

// Names the trace file as KVWLogFileName does when name is not NULL, then
// switches tracing on. Returns 0, or -1 when a name was given and refused
// (tracing is switched on all the same).
int KVWLog_DebugOn(const char* name);

// Writes one trace line from a printf-style format while tracing is on.
void _DBGLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes one error line: to the system log always (cut to 255 characters and
// handed over as plain text), and as a trace line while tracing is on.
void ERRLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif  // KVW_COMMON_LOG_H
