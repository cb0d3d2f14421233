#!/usr/bin/env bash
# The test hosts: names, addresses, private hosts and trace files, and that
# nothing is left behind after a failing test or a test process that dies.
set -uo pipefail
. "$KVW_SRC/testing/hosts/hosts.sh"
th_need_root
fail() { echo "FAIL: $*" >&2; exit 1; }
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT

# A test that fails half-way: its trap ends the hosts.
(
  th_up alpha beta || exit 2
  echo "$TH_DIR" >"$state/dir"
  cat "$TH_DIR"/*/holder.pid "$TH_DIR"/*/server.pid >"$state/pids"
  [ "$(th_run alpha hostname)" = alpha ] || exit 10
  [ "$(th_run beta hostname)" = beta ] || exit 11
  [ "$(th_run alpha getent hosts beta.kvw.test | cut -d' ' -f1)" = "$(th_get beta addr)" ] || exit 12
  th_run alpha sh -c 'echo alpha-line >>/tmp/dbg'
  grep -q alpha-line "$(th_get alpha dbg)" || exit 13
  grep -q alpha-line "$(th_get beta dbg)" && exit 14
  grep -q "^Fileroot2=$(th_get alpha root2)\$" "$(th_get alpha ini)" || exit 15
  [ "$(th_run beta sh -c 'echo $FILESERVER')" = "$(th_get beta ini)" ] || exit 16
  exit 3
)
rc=$?
[ "$rc" = 3 ] || fail "checks on the hosts failed with $rc"
[ -e "$(cat "$state/dir")" ] && fail "state directory left behind"
for pid in $(cat "$state/pids"); do
  s=$(ps -o stat= -p "$pid" 2>/dev/null) && [ "${s#Z}" = "$s" ] && fail "process $pid left behind"
done

# A test process killed outright: the watchdog ends its hosts.
bash -c '"$1" up -o $$ gamma >"$2/dir2"; exec sleep 60' owner "$TH_TOOL" "$state" &
owner=$!
for _ in $(seq 1 100); do [ -s "$state/dir2" ] && break; sleep 0.05; done
[ -s "$state/dir2" ] || fail "hosts for the watchdog test did not start"
kill -KILL "$owner"
wait "$owner" 2>/dev/null
for _ in $(seq 1 50); do [ -e "$(cat "$state/dir2")" ] || break; sleep 0.1; done
[ -e "$(cat "$state/dir2")" ] && fail "watchdog left the hosts behind"
echo "test hosts: ok"
