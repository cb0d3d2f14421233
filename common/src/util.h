// String, host name and path helpers of the database tools.
//
// Small text routines: the last component of a path, the own host name,
// in-place edits, a bounded copy, number to text, concatenation, the run's
// transaction date and the host name equality test. Text results live in
// buffers of this module, overwritten by the next call of the same routine.
// One thread; the routines with module buffers are not reentrant.
#ifndef KVW_COMMON_UTIL_H
#define KVW_COMMON_UTIL_H

// Returns the last component of path, as a pointer into path: "/a/b" gives
// "b", "/a/b/" gives "b/", "/" gives "/". NULL or "" gives a constant "".
const char* utl_Basename(const char* path);

#endif  // KVW_COMMON_UTIL_H
