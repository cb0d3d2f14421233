// Library trace, host names and local file operations of the file store
// library.
//
// The trace: every operation of the library writes its entry ('>'), exit ('<')
// and progress lines through fs_log into the shared file /tmp/dbg, each line
// headed by the process id in six columns and indented four blanks per open
// entry line. Each line is appended with one write and is in the file when
// fs_log returns. The file is held open from line to line (trace_file.h): it is
// opened anew in every new process and within a second when /tmp/dbg no longer
// names it (removed, rotated, replaced); only a regular file of one link that
// belongs to the process's effective user or to root is written, never
// through a symbolic link, never a FIFO. A value from outside (a request's
// field, a name found on disk) is shown escaped and cut (fs_trace_text), so
// it never makes a line of its own.
//
// Host names: the own host's name and the equality rule of host names on which
// request routing rests (a bare name equals the same name followed by "." and a
// domain, in any case).
//
// Local files: test, delete, size, copy (exclusive, never overwriting), move
// (never replacing a file, never through a link; across file systems a copy
// and a removal; the result gets mode 0666), exclusive creation, creation of
// a path's missing directories, and ASCII case folding. A file's type is
// looked at before it is opened, and only a regular file (or a directory) is
// ever opened: opening a device can act on it, and a final symbolic link is
// never followed. Sizes are signed 32-bit byte counts, as on the wire: a file
// of 2 GiB or more has no size (-1).
#ifndef KVW_FS_UTIL_H
#define KVW_FS_UTIL_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The fixed path of the library trace file.
inline constexpr const char* FS_TRACE_FILE = "/tmp/dbg";

// Longest path that fs_prepare_path handles, in characters.
inline constexpr int FS_MAX_PATH = 1023;

// ---- Trace ------------------------------------------------------------------

// Appends one trace line (pid, blank, indentation, message) to /tmp/dbg.
// A message beginning with '<' first moves the indentation back 4 (never below
// 0); one beginning with '>' moves it 4 deeper after its own prefix. The
// message brings its own newline. Returns 0, or -1 when the file cannot be
// opened, is no regular file, has a second link or belongs to another user
// than the effective one or root (nothing changes then, and an error line
// goes to standard error, at most once a clock second per process). Values
// from outside go in through fs_trace_text.
int fs_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Returns the current indentation of this process's trace lines, in blanks.
int fs_log_indent();

// Longest part of a text that a trace line shows, in bytes.
inline constexpr int FS_TRACE_TEXT_MAX = FS_MAX_PATH;

// Returns the text as a trace line shows a value that came from outside (a
// field of a request, a name found on disk): a backslash as "\\", a newline,
// tab and carriage return as "\n", "\t" and "\r", every other control
// character (1 to 31, 127) as "\x" and two lower-case hex digits; other bytes
// unchanged. Of a text longer than FS_TRACE_TEXT_MAX bytes only that many are
// shown, followed by the mark "\...". NULL gives the empty text. So the value
// never ends or starts a line of its own, and every escape reads back alone.
std::string fs_trace_text(const char* text);

// ---- Host names -------------------------------------------------------------

// Returns the own host name in a buffer of 256 bytes that each call refills;
// never NULL. When the system cannot tell the name the buffer keeps what it
// held (the empty text before a first success).
char* get_host_name();

// Returns 0 when the two host names denote the same host, else 1: the shorter
// (b when both are as long) equals, ignoring ASCII case, the start of the
// longer, and the longer ends there or continues with '.'.
// REQUIRES: a and b are NUL-terminated.
int fs_host_compare(const char* a, const char* b);

// ---- Local files --------------------------------------------------------------

// Writes all len bytes of buf to fd, repeating interrupted and partial writes.
// Returns true when every byte went out, false (errno set) when a write fails.
bool fs_write_all(int fd, const char* buf, size_t len);

// Returns n characters of a-z and 0-9 for the end of a fresh file name,
// different from call to call and from process to process as far as it
// matters: a name that meets an existing file only costs its maker another
// try.
std::string fs_name_suffix(std::size_t n);

// Returns true when the file root exists as a directory; otherwise traces
// "file root %s is missing" and returns false. A missing root (an unmounted
// disk) is never taken for an empty one.
bool fs_root_present(const char* root);

// True when the two status records describe the same file (device and
// inode).
bool fs_same_file(const struct stat& a, const struct stat& b);

// True when path names, without following a link, the file that mine
// describes. Only async-signal-safe calls.
bool fs_names_file(const char* path, const struct stat& mine);

// Opens path only when it names a regular file: its type is looked at first,
// without opening it (opening a device can act on it), and a final link is
// never followed; flags (O_RDONLY, O_WRONLY) are opened with O_NOFOLLOW,
// O_NONBLOCK, O_NOCTTY and O_CLOEXEC, and what was opened must be the file
// that was looked at. Returns the descriptor; -1 when it cannot be looked at
// or opened (errno set); -2 when it is not a regular file or another file
// took its name in between (errno EINVAL; nothing is left open).
int fs_open_regular(const char* path, int flags);

// Opens a file that is to be read as the source of a copy, a move or a
// transfer: it must be a regular file, which is seen before anything is
// opened; it is then opened read-only, close-on-exec, without following a
// final link and without waiting, and must still be that file. A path kept
// with fs_keep_source is read from its kept descriptor instead, from its
// start. Returns the descriptor; -1 when the file cannot be had (errno set);
// -2 when it is not a regular file (a link, a pipe, a device, a directory;
// nothing is left open).
int fs_open_source(const char* path);

// Has fs_open_source(path) read the open file fd (a file that this process
// wrote itself) instead of whatever the path names by then. The descriptor
// stays the caller's; fs_forget_source() ends the arrangement.
void fs_keep_source(const char* path, int fd);
void fs_forget_source();

// Returns 1 when the file exists and, for a regular file or a directory,
// can be opened for reading; 0 when it does not exist (ENOENT); -1 when it
// cannot be told or opened for another reason. Its type is looked at first,
// without following a final link: a link (even one to nothing), a pipe or a
// device exists by its name and is never opened.
int fs_file_exist(const char* path);

// Removes the directory entry. Returns 0, or -1 when it is not removed.
int fs_file_delete(const char* path);

// Removes path (fs_file_delete) only while it names the file that mine
// describes (device and inode); another file under its name by now stays.
// Returns 0 removed, or left as another file; -1 not removed.
int fs_file_delete_same(const char* path, const struct stat& mine);

// Removes the source of a move once its file has been sent: fs_file_delete,
// or, when the path is kept (fs_keep_source), fs_file_delete_same of the
// kept file, so a new version put in its place while it was sent stays.
int fs_delete_sent_source(const char* path);

// Returns the size of the open file, or -1 when its status cannot be had or
// the size does not fit a signed 32-bit count.
std::int32_t fs_file_size(int fd);

// Copies source to a newly created target (never an existing one; mode 0666
// less the creation mask), through a part that is put in place when the copy
// is whole, never over a file that appeared meanwhile. A source that is not
// a regular file is refused. When size is given it receives the source's
// size before any byte is copied. An owner >= 0 becomes the target's owner
// (group unchanged). Returns 0; -11 (FS_FILE_EXISTS) a file stands at the
// target; -1 when the copy failed otherwise; -2 when the owner could not be
// set. A target that this call created is removed whenever it returns
// non-zero; the source is never changed.
int fs_file_copy(const char* source, const char* target, std::int32_t owner,
                 std::int32_t* size);

// Moves source to target, never replacing a file that stands there and
// never through a link: source must be a regular file or a directory (a
// link, a pipe, a device is refused and stays). It is opened first and the
// file placed is checked to be that one (fs_place_file); its mode becomes
// exactly 0666 (a directory keeps its own) and an owner >= 0 becomes its owner
// (group unchanged), both set through its descriptor. Across file systems a
// regular file is copied from that descriptor into a part beside the target,
// which is put in place, and the source is then removed. Returns 0; -11
// (FS_FILE_EXISTS) a file stands at the target; -1 when any step fails, and
// then the file is where it was (only should it neither take its mode or
// owner nor go back does it stay at the target); the file is never deleted.
int fs_file_move(const char* source, const char* target, std::int32_t owner);

// Creates the file empty and exclusively (mode 0666 less the creation mask).
// Returns 0, or -12 (FS_CANNOT_WRITE) when it exists or cannot be created.
int fs_create_file(const char* path);

// Makes sure that the directory in which the path's file is to lie exists,
// creating missing directories outermost first. Returns 0 when it exists, was
// created, or the path has no directory part; -1 when a directory cannot be
// created or the path is longer than FS_MAX_PATH characters.
int fs_prepare_path(const char* path);

// fs_prepare_path for a path under a file root, the first root_length
// characters of path: the root must exist as a directory and is never
// created, only the levels below it. Levels once made stay, also when the
// request that made them fails: another may be about to use them. Returns 0,
// or -1 when the root is missing or no directory, or a level cannot be
// created.
int fs_prepare_path_below(const char* path, std::size_t root_length);

// Turns the ASCII letters A-Z of the text into a-z, in place.
void Lowercase(char* text);

// Turns the ASCII letters a-z of the text into A-Z, in place.
void Uppercase(char* text);

#endif  // KVW_FS_UTIL_H
