// The connection object of the file store protocol.
//
// An Xdr_object wraps one TCP connection (or the process's standard input and
// output) in a buffered input and output stream and an XDR decoding and
// encoding stream over them. It carries exactly one request's exchange and is
// then ended; records go through it one at a time, and the output is flushed
// after every record sent. Nothing here has a time-out. Writing to a peer that
// has gone fails the send instead of raising SIGPIPE.
#ifndef KVW_FS_XDROBJ_H
#define KVW_FS_XDROBJ_H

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

// Connects a TCP socket (IPv4) to the file server of host. The port comes
// from the services database ("tcp"), else from the service name read as a
// decimal number (low 16 bits). Stores the descriptor in *fd.
// Returns 0; -1 no port for the service; -2 the host cannot be looked up;
// -3 no socket; -4 the connection was refused or failed (socket closed).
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
