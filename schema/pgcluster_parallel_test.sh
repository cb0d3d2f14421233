#!/bin/bash
# Many clusters started at once on a machine that lacks their system user
# (as on the first run of the suite, when every test program starts its own):
# every start succeeds and the user is made once. Needs root, since it makes
# a system user of its own (removed at the end) to start from none.
set -u
. "$KVW_SRC/testing/skip.sh"
[ "$(id -u)" = 0 ] || kvw_skip "making a system user needs root"
script=$KVW_SRC/testing/pgcluster.sh
top=$(mktemp -d) || exit 1
chmod 711 "$top"
export KVW_PG_SYSTEM_USER=kvwpgt$$
cleanup() {
  local i
  for i in $(seq 1 "$n"); do bash "$script" stop "$top/c$i" >/dev/null 2>&1 & done
  wait
  rm -rf "$top"
  bash "$KVW_SRC/testing/sysuser.sh" --remove "$KVW_PG_SYSTEM_USER"
}
n=12
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
id -u "$KVW_PG_SYSTEM_USER" >/dev/null 2>&1 && fail "user $KVW_PG_SYSTEM_USER exists before the test"

for i in $(seq 1 "$n"); do
  (bash "$script" start "$top/c$i" >"$top/out$i" 2>"$top/err$i"; echo $? >"$top/rc$i") &
done
wait
if grep -qx 77 "$top"/rc*; then kvw_skip "$(cat "$top"/err* | sort -u | head -n 1)"; fi
for i in $(seq 1 "$n"); do
  [ "$(cat "$top/rc$i")" = 0 ] || fail "start $i of $n failed: $(tail -n 3 "$top/err$i")"
  . "$top/c$i/cluster.env"
  [ "$KVW_PG_OWNER" = "$KVW_PG_SYSTEM_USER" ] || fail "cluster $i runs as $KVW_PG_OWNER"
  [ "$(psql -X -At -d "$KVW_PG_URI" -c 'select 1')" = 1 ] || fail "cluster $i answers no query"
done
[ "$(getent passwd "$KVW_PG_SYSTEM_USER" | wc -l)" = 1 ] || fail "the user is not there once"
echo ok
