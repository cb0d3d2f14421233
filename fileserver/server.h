// The file server: answers the file store protocol, one request per
// connection, through the library's request handler.
//
// It listens on the TCP port of a service name (the services database, else
// the name read as a decimal number) on a given IPv4 address and serves each
// connection in a process of its own, with a limit on the processes at once;
// a connection gets its process once its first bytes are in, and the
// connections of one peer that still read their Request hold at most half of
// the processes. Or it serves the one connection that it was started on, as
// its standard input and output (inetd, or a systemd socket unit with
// Accept=yes). Its connections have TCP keepalive.
#ifndef KVW_FILESERVER_SERVER_H
#define KVW_FILESERVER_SERVER_H

#include <string>

// Seconds from its acceptance that a connection has to deliver its whole
// Request; a connection that has not done so by then is closed (and its
// process, when it has one, ends). Once the Request is in, nothing has a
// time-out.
inline constexpr unsigned FSV_REQUEST_DEADLINE = 30;

struct Fsv_options {
  std::string service;            // service name of the port to listen on
  std::string address = "0.0.0.0";  // IPv4 address to listen on
  int max_children = 64;          // connections served at once
  bool standard_io = false;       // serve standard input and output instead
};

// Reads the command line into *options. Returns 0, or -1 after writing the
// usage text or the fault to standard error.
int fsv_parse_args(int argc, char** argv, Fsv_options* options);

// Returns 0 when FILESERVER names the ini file, else -1 after a start-up
// failure line on standard error and in the system log.
int fsv_check_environment();

// Sends standard error to /dev/null when it is the connection itself (as
// inetd starts a server), so that no message can enter the protocol stream.
void fsv_quiet_stderr_on_socket();

// Serves one connection: the socket fd, or standard input and output when fd
// is negative. The Request must arrive within FSV_REQUEST_DEADLINE seconds.
// Standard input that is a TCP socket makes its port this server's own (as
// when it listens on every address). Returns 0 when a final Response went
// out, -1 otherwise.
int fsv_serve_connection(int fd);

// Listens and serves until SIGTERM or SIGINT. Returns 0 after a stop, or 1
// after a start-up failure, which goes to standard error and the system log.
int fsv_listen_and_serve(const Fsv_options& options);

#endif  // KVW_FILESERVER_SERVER_H
