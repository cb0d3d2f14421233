// The connection object of the file store protocol.
//
// An Xdr_object wraps one TCP connection (or the process's standard input and
// output) in a buffered input and output stream and an XDR decoding and
// encoding stream over them. It carries exactly one request's exchange and is
// then ended; records go through it one at a time, and the output is flushed
// after every record sent. Nothing here has a time-out. Writing to a peer that
// has gone fails the send instead of raising SIGPIPE. In a file server, a
// connection that it makes to pass a request on gets TCP keepalive, and a
// wait on it, from its connect on, ends when the client of the request
// closes its own connection.
#ifndef KVW_FS_XDROBJ_H
#define KVW_FS_XDROBJ_H

#include <netinet/in.h>
#include <rpc/types.h>
#include <rpc/xdr.h>

#include <cstdint>
#include <cstdio>

struct Xdr_object {
  std::int32_t fd;  // the socket; -1 over standard input and output
  char* peer_host;  // copy of the host connected to; NULL otherwise
  FILE* in;         // buffered input over fd (or stdin)
  FILE* out;        // buffered output over fd (or stdout)
  XDR xin;          // decoding stream over in
  XDR xout;         // encoding stream over out
  char* in_buf;     // the streams' buffers over a socket (NULL otherwise)
  char* out_buf;
};

// Reads a service name as a decimal number, as atoi does (leading white
// space, a sign, the digits up to the first other character), and returns its
// low 16 bits as a port number; 0 when it gives none.
unsigned short fs_service_number(const char* service);

// Returns the TCP port of a service name: the services database ("tcp"),
// else the name read as a decimal number (low 16 bits); 0 when there is none.
// Writes no trace.
unsigned short fs_service_port(const char* service);

// Tells the library which server this process serves for: the IPv4 address
// and port it listens on (INADDR_ANY: every address of this machine), and
// the service name it was started with (may be NULL or empty when only the
// port is known). A file server program calls it once before it serves; a
// process that never calls it (a client) has no own server.
void fs_set_own_server(const struct sockaddr_in* listening, const char* service);

// Returns the port of this process's own server, or 0 when it has none.
unsigned short fs_own_server_port();

// Returns true when the service names this process's own server's port: the
// service name it was started with, or any name that gives the same port.
// REQUIRES: an own server was set (fs_own_server_port() != 0).
bool fs_own_service(const char* service);

// Returns true when a connection to addr would reach this process's own
// server: the address and port it listens on, the unspecified address with
// its port, or, when it listens on every address, any address of this
// machine with its port.
bool fs_reaches_own_server(const struct sockaddr_in* addr);

// TCP keepalive of the connections a server holds: probes after this many
// seconds without traffic, this many seconds apart, this many unanswered
// before the connection counts as broken (a vanished peer: 2 minutes).
inline constexpr int FS_KEEPALIVE_IDLE = 60;
inline constexpr int FS_KEEPALIVE_INTERVAL = 10;
inline constexpr int FS_KEEPALIVE_COUNT = 6;

// Turns TCP keepalive on for the socket fd, so that a peer that vanishes
// without closing (a host gone down, a cable pulled) ends the connection.
void fs_keepalive(int fd);

// Names the connection of the client that this process serves (-1: none).
// While the process waits on a connection that it makes itself (a request
// passed on), the closing of the client's connection ends the wait: the
// connect, read or write fails as on a broken connection.
void fs_watch_client(int fd);

// Connects a TCP socket (IPv4) to the file server of host. The port comes
// from the services database ("tcp"), else from the service name read as a
// decimal number (low 16 bits). Stores the descriptor in *fd.
// Returns 0; -1 no port for the service; -2 the host cannot be looked up;
// -3 no socket; -4 the connection was refused or failed (socket closed),
// or the watched client (fs_watch_client) went away before it was made;
// -5 the connection would reach this process's own server, which would then
// pass the request to itself without end (nothing is connected); the
// unspecified address with the server's port always does. A connection made
// by a process that has an own server gets TCP keepalive.
int fs_host_connect(const char* host, const char* service, int* fd);

// Makes a connection object: connected to host's file server under service
// when host is given (fd unused); else over the socket fd, which the object
// takes over; else (fd < 0) over standard input and output.
// Returns the object, or NULL when it cannot be made (a socket handed in
// then stays open and remains the caller's).
Xdr_object* xdrobj_init(const char* host, const char* service, int fd);

// Sends (direction 0) or receives (any other direction) one record with the
// filter; a send flushes the output afterwards, also after a failure.
// Returns 0; -1 no object; -2 the filter failed.
int xdrobj_xdr(Xdr_object* obj, xdrproc_t filter, void* record, int direction);

// Ends the object: flushes and closes its streams and its socket (exactly
// once), or leaves standard input and output open. Returns 0, or -1 when obj
// is NULL.
int xdrobj_end(Xdr_object* obj);

#endif  // KVW_FS_XDROBJ_H
