#!/bin/bash
# The cluster script: start prints a working URI, refuses a used directory,
# stop ends the server and removes its directory, and leaves foreign
# directories alone.
set -u
script=$KVW_SRC/testing/pgcluster.sh
top=$(mktemp -d) || exit 1
chmod 711 "$top"
trap 'bash "$script" stop "$top/c" >/dev/null 2>&1; rm -rf "$top"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

uri=$(bash "$script" start "$top/c" 2>"$top/err")
rc=$?
. "$KVW_SRC/testing/skip.sh"
if [ $rc = 77 ]; then kvw_skip "$(cat "$top/err")"; fi
[ $rc = 0 ] || fail "start: $(cat "$top/err")"
. "$top/c/cluster.env"
[ "$(psql -X -At -d "$uri" -c 'select 40+2')" = 42 ] || fail "query over $uri"
pid=$(head -n 1 "$top/c/data/postmaster.pid")
kill -0 "$pid" || fail "no server process"

# A second start in the same directory must refuse and keep the first one.
bash "$script" start "$top/c" >/dev/null 2>&1 && fail "start in a used directory succeeded"
[ "$(psql -X -At -d "$uri" -c 'select 1')" = 1 ] || fail "first cluster damaged"

# stop refuses a directory that the script did not make.
mkdir "$top/other" && touch "$top/other/keep"
bash "$script" stop "$top/other" 2>/dev/null && fail "stop of a foreign directory succeeded"
[ -f "$top/other/keep" ] || fail "foreign directory touched"

bash "$script" stop "$top/c" || fail "stop"
[ ! -e "$top/c" ] || fail "directory left behind"
for i in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && fail "server still running"
bash "$script" stop "$top/c" || fail "stop of a stopped cluster"
echo ok
