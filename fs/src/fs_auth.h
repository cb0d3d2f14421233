// Request time stamps and authenticators: a Request carries the second it was
// made; a server accepts it when it lies less than an hour from its own clock.
// The authenticator is crypt (traditional DES) of the request's operation and
// objects with a two-character salt that is one setting for the whole system:
// the environment variable KVW_FS_SALT, else the built-in default "Kv"
// (doc/protocol.md). Neither the salt nor an authenticator is ever traced.
#ifndef KVW_FS_AUTH_H
#define KVW_FS_AUTH_H

#include <cstdint>

#include "fs.h"

// Size of a buffer that holds an authenticator with its terminator.
inline constexpr int FS_AUTH_SIZE = 14;

// Environment variable that holds the system's salt, and the salt used when it
// is not set (or does not hold two characters of a-z A-Z 0-9 . /).
inline constexpr const char* FS_SALT_VARIABLE = "KVW_FS_SALT";
inline constexpr const char* FS_DEFAULT_SALT = "Kv";

// Stores the current time (seconds since the epoch) in *stamp.
void fs_get_datetime(std::int32_t* stamp);

// Returns 0 when the stamp lies less than 3600 seconds before or after the
// current time, -2 otherwise.
int fs_check_datetime(std::int32_t stamp);

// Writes the authenticator of the request (13 characters and a terminator)
// into buf. Returns 0. When the system cannot compute one, buf holds a text
// that no check accepts.
// REQUIRES: buf holds FS_AUTH_SIZE bytes.
int fs_create_authentication(const Request* req, char* buf);

// Returns 0 when req->auth equals (exactly) the authenticator computed for
// the request, -1 otherwise.
int fs_check_authentication(const Request* req);

#endif  // KVW_FS_AUTH_H
