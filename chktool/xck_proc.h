// Child programs of the consistency check tool.
//
// storecheck runs the system's `sort` and `diff` on files that it names
// itself. They are found through the search path and started with an argument
// vector, never through a shell, so no path or name reaches a command
// interpreter. A program can run to its end with its standard output going to
// a file, or run while its standard output is read through a pipe. The child
// inherits standard input and standard error; no other descriptor of this
// process that was opened close-on-exec reaches it. One thread.
#ifndef KVW_CHKTOOL_XCK_PROC_H
#define KVW_CHKTOOL_XCK_PROC_H

#include <stdio.h>
#include <sys/types.h>

// How a child program ended.
struct Xck_ExitInfo {
  int started = 0;   // 1 when a process was created and the program ran
  int exited = 0;    // 1 when it ended by exit, 0 when by a signal
  int code = -1;     // its exit code, or the signal number
};

// Runs argv[0] (found through PATH) with its standard output going to the file
// out_path, created with mode 0600 or emptied if it exists, and waits for it.
// REQUIRES: argv ends with a null pointer.
// Returns how it ended; started is 0 when the output file cannot be opened or
// no process can be created (errno tells why).
Xck_ExitInfo xck_RunToFile(char* const argv[], const char* out_path);

// A program running with its standard output on a pipe.
struct Xck_Reader {
  pid_t pid = -1;
  FILE* out = nullptr;  // the read end of the pipe
};

// Starts argv[0] (found through PATH) with its standard output on a pipe whose
// read end is returned in reader->out.
// REQUIRES: argv ends with a null pointer.
// Returns 0, or -1 when the pipe or the process cannot be made (errno set;
// nothing is left open).
int xck_StartReader(char* const argv[], Xck_Reader* reader);

// Closes the pipe of a reader started by xck_StartReader and waits for the
// program. Returns how it ended.
Xck_ExitInfo xck_EndReader(Xck_Reader* reader);

// The argument vector as one line of text, the words separated by single
// blanks, for trace lines.
// REQUIRES: argv ends with a null pointer.
void xck_CommandText(char* const argv[], char* buffer, size_t size);

#endif  // KVW_CHKTOOL_XCK_PROC_H
