// fileserver: the file store protocol server of a file store host.
#include <csignal>
#include <syslog.h>

#include "server.h"

int main(int argc, char** argv) {
  Fsv_options options;
  if (fsv_parse_args(argc, argv, &options) != 0) return 2;
  openlog("fileserver", LOG_PID, LOG_DAEMON);
  // A peer that goes away must not end the process in the middle of a write.
  std::signal(SIGPIPE, SIG_IGN);
  if (options.standard_io) fsv_quiet_stderr_on_socket();
  if (fsv_check_environment() != 0) return 1;
  if (options.standard_io) return fsv_serve_connection(-1) == 0 ? 0 : 1;
  return fsv_listen_and_serve(options);
}
