# Shell library over testhosts for end-to-end tests and benchmarks.
#
#   . "$KVW_SRC/testing/hosts/hosts.sh"
#   th_need_root                 when not root: skips with the reason (kvw_skip of
#                                testing/skip.sh; fails instead under KVW_NO_SKIP)
#   th_up alpha beta gamma       starts the hosts; they are ended on exit (trap)
#   th_run alpha CMD ARGS...     runs a command on host alpha (FILESERVER and
#                                KVW_FS_SERVICE set there)
#   th_get alpha root1|tmp|ini|dbg|addr
#   th_service                   the service name (decimal port) of all servers
#   th_stop alpha / th_start alpha
#   th_down                      ends them at once (also run by the trap)
TH_SRC=${KVW_SRC:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
TH_TOOL=$TH_SRC/testing/hosts/testhosts
TH_DIR=""
. "$TH_SRC/testing/skip.sh"

th_need_root() {
  if [ "$(id -u)" != 0 ]; then
    kvw_skip "test hosts need root (UTS and mount namespaces, bind mounts)"
  fi
}

th_down() {
  if [ -n "$TH_DIR" ]; then
    "$TH_TOOL" down "$TH_DIR" || true
    TH_DIR=""
  fi
}

th_up() {
  TH_DIR=$("$TH_TOOL" up -o $$ "$@") || return 1
  trap 'th_down' EXIT
  trap 'th_down; exit 130' INT TERM
}

th_run() { "$TH_TOOL" run "$TH_DIR" "$@"; }
th_get() { "$TH_TOOL" get "$TH_DIR" "$@"; }
th_service() { "$TH_TOOL" port "$TH_DIR"; }
th_stop() { "$TH_TOOL" stop "$TH_DIR" "$1"; }
th_start() { "$TH_TOOL" start "$TH_DIR" "$1"; }
