// String, host name and path helpers of the database tools.
//
// Small text routines: the last component of a path, the own host name,
// in-place edits, a bounded copy, number to text, concatenation, the run's
// transaction date and the host name equality test. Text results live in
// buffers of this module, overwritten by the next call of the same routine.
// One thread; the routines with module buffers are not reentrant.
#ifndef KVW_COMMON_UTIL_H
#define KVW_COMMON_UTIL_H

#include <cstdarg>
#include <cstdint>

// Longest result of substr, in characters.
constexpr int UTL_SUBSTR_MAX = 98;

// Bytes that utl_ltoa may write, its terminator included.
constexpr int UTL_LTOA_SIZE = 12;

// Returns the last component of path, as a pointer into path: "/a/b" gives
// "b", "/a/b/" gives "b/", "/" gives "/". NULL or "" gives a constant "".
const char* utl_Basename(const char* path);

// Returns the system's host name in a module buffer of 256 bytes, asked anew
// on every call; the empty text when the system cannot give it.
char* getHostName();

// Reverses text in place.
void reverse(char* text);

// Writes the decimal text of number into buffer, "-" first when negative
// (the most negative value gives "-2147483648").
// REQUIRES: buffer holds UTL_LTOA_SIZE bytes.
void utl_ltoa(int32_t number, char* buffer);

// Copies at most n-1 characters of source and a terminator into target,
// never more than n bytes in all: n of 1 gives the empty text, n of 0 or less
// writes nothing. A NULL source copies as the empty text.
void KVWStrncpy(char* target, const char* source, int n);

// In place, the letters a to z become A to Z; every other byte stays.
void strToUpper(char* text);

// In place, the letters A to Z become a to z; every other byte stays.
void strToLower(char* text);

// Removes the blanks (space characters only) at the end of text, in place.
void removeTrailingBlanks(char* text);

// Returns the first length characters of source in a module buffer,
// overwritten by the next call; a source shorter than length gives the whole
// source. Returns NULL when source is NULL or length lies outside 0 to
// UTL_SUBSTR_MAX.
char* substr(const char* source, int length);

// Appends the texts that follow target, up to a NULL, to target in order.
// REQUIRES: target holds the whole result.
void strcaat(char* target, ...) __attribute__((sentinel));

// strcaat over an argument list of texts ending with NULL. Returns target.
char* vstrcaat(char* target, va_list texts);

// Stores the current date text (date_CurrDate) as the run's transaction date.
void kvw_NewTransDate();

// Returns the run's transaction date, the empty text before kvw_NewTransDate.
char* kvw_GetTransDate();

// Returns 0 when the two host names denote the same host, else 1: the
// shorter name must equal, ignoring case, the start of the longer, which
// must end there or continue with ".". A NULL name gives 1.
int hostNameCompare(const char* a, const char* b);

#endif  // KVW_COMMON_UTIL_H
