// Cookies and file roots of a file store host.
//
// A cookie names one content file: one to eight letters A to Z. Its value
// reads it to base 26 (A = 0) in unsigned 32-bit arithmetic with wrap-around
// and chooses the file root that holds it, (value mod NumFileRoots) + 1. Under
// its root the cookie lies in a short tree: every pair of letters but the last
// group is a directory "dxx", the last one or two letters the file "fx" or
// "fxx", all lower case. The cookie list of a host is a file in TempDir with
// every cookie found under the roots, one per line in upper
// case, written afresh for every request. The roots and TempDir come from
// section Directories of the host's ini file (FILESERVER).
#ifndef KVW_FS_LIB_H
#define KVW_FS_LIB_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fs.h"

// ---- Cookies, file roots and cookie lists -----------------------------------

// Room that fs_cookie_to_file_map needs behind out for the longest cookie
// path it writes (a cookie of 31 characters).
constexpr int FS_COOKIE_PATH_SIZE = 72;

// Returns the value of the cookie: its first character whatever it is, then
// every following letter up to the first other character, to base 26.
// An empty cookie gives 0.
std::uint32_t fs_cookie2int(const char* cookie);

// Advances the cookie in place to the next one of the same length (AZZ to
// BAA, ZZZ to AAA). A character other than A to Z is left as it is and ends
// the carry.
void fs_inc_cookie(char* cookie);

// Returns the path of the cookie on this host in a buffer of the library that
// the next call overwrites, or NULL when the roots are not configured, the
// cookie gives no path, or the path would pass 1023 characters.
const char* fs_cookie_to_file(const char* cookie);

// Writes the cookie path ("/dab/fc" for ABC) into out. Leading "0" and blanks
// are passed over and trailing blanks dropped. Returns 0, or -1 when nothing
// is left of the cookie, it is longer than 31 characters, or it holds a "/",
// a "." or a control character (out is then "/").
// REQUIRES: out holds FS_COOKIE_PATH_SIZE bytes.
int fs_cookie_to_file_map(const char* cookie, char* out);

// Writes to stream one line for every cookie file below directory, each
// cookie being prefix followed by the letters gathered on the way down.
// Returns 0, or -1 when a directory cannot be read, the directory is longer
// than 63 characters, or the stream fails. Entries whose path would pass 63
// characters or whose cookie would pass 8 letters are traced and skipped.
int fs_cookie_list(const char* directory, FILE* stream, const char* prefix);

// Returns the length of the file root's directory at the start of the last
// path that fs_cookie_to_file returned.
std::size_t fs_cookie_root_length();

// Writes the cookie list of this host into a file of its own in TempDir
// ("cookie.lst." and twelve characters, created exclusively, never through
// a link) and returns its path in a buffer of the library that the next call
// overwrites, or NULL on failure (a root that is missing or no directory
// fails the list; nothing is left behind). The list stays open: reading its
// path as a source (fs_open_source) reads what was written, even if the name
// has been replaced meanwhile. fs_remove_cookie_list removes it. Leaves the
// working directory in the last root entered.
const char* fs_create_cookie_list();

// Removes the list that fs_create_cookie_list wrote, if its file still
// stands under its name, and closes it. Nothing happens without one.
void fs_remove_cookie_list();

// Removes the list that fs_create_cookie_list is writing or wrote, from its
// creation until fs_remove_cookie_list, if its file still stands under its
// name. Only async-signal-safe calls: for a handler of SIGTERM.
void fs_remove_pending_cookie_list();

// ---- end of cookies, file roots and cookie lists ---------------------------

#endif  // KVW_FS_LIB_H
