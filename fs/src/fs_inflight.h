// The requests that the processes of one file server are passing on.
//
// A request that comes back to a server that is already passing it on, by a
// way that no comparison of addresses sees (a relay or port forward in front
// of the server, hosts files that name each other's server), would take one
// process of the server per round until none is left. The processes of a
// server therefore share a table of the requests they are passing on, each
// entry the key of one request (its time stamp, authenticator and every field
// but the sending host) and the process that holds it. A request of which
// FS_INFLIGHT_COPIES are already being passed on is a loop and is refused;
// fewer copies are not, since two clients may send the identical request in
// the same second. Each process holds at most one entry at a time.
//
// The table lies in shared memory: anonymous memory that a listening server
// maps before it forks its processes, or a file that the separately started
// processes of one server map (a server on standard input and output). An
// entry whose process has ended counts for nothing and is taken over. A
// process without a table passes every request on.
#ifndef KVW_FS_INFLIGHT_H
#define KVW_FS_INFLIGHT_H

#include <sys/types.h>

#include <cstdint>

#include "fs.h"

// Copies of one request that may be passed on at once by one server.
inline constexpr int FS_INFLIGHT_COPIES = 2;

// Returns the key of a request: a hash of its time stamp, authenticator and
// fields, request_from left out; never 0.
// REQUIRES: every text field of *req is present.
std::uint64_t fs_inflight_key(const Request* req);

// Makes the table of this process and of the processes it forks afterwards:
// anonymous shared memory with room for slots entries. Returns 0, or -1 when
// the memory cannot be had (the process then has no table).
int fs_inflight_share(int slots);

// Makes the table of this process a file that the other processes of its
// server map as well; the file is made (mode 0600) when missing, and used
// only when it is a regular file of this user with one link that no one else
// can write.
// Returns 0, or -1 when it cannot be opened or is not fit (no table then).
int fs_inflight_attach(const char* path);

// Enters the request that this process is about to pass on. Returns 0 when
// it may go (also when there is no table, or the table is full), or -1 when
// FS_INFLIGHT_COPIES copies of it are already being passed on (nothing is
// entered then).
int fs_inflight_begin(const Request* req);

// Removes this process's entry, once its request has been passed on.
void fs_inflight_end();

// Removes the entry of an ended process (the parent of the processes calls
// it when it reaps one).
void fs_inflight_release(pid_t pid);

#endif  // KVW_FS_INFLIGHT_H
