#!/usr/bin/env bash
# File server benchmarks on test hosts (needs root), each set side by side
# with its plain counterpart in the same run:
#   bench/fileserver/run.sh [BUILD_DIR]
# 1. a 1 GiB fs_copy between two test hosts against a plain TCP copy of the
#    same file between the same two addresses (bar: at least 0.6);
# 2. 1,000 fs_exists in a row from alpha to beta's file server against 1,000
#    requests to a minimal server on beta that forks per connection and
#    answers a 52-byte read with 8 bytes (bar: at least 0.5); and, for
#    comparison, 1,000 fs_exists on alpha's own server;
# 3. the cookie list of 1,000,000 cookie files under 4 roots against find
#    (bar: at most 1.5; COOKIES overrides the count, COOKIES=0 leaves it out).
# RUNS (default 3) repeats 1 and 2; the best of each contestant counts.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
export KVW_BIN=$build/bin KVW_SRC=$src
. "$src/testing/hosts/hosts.sh"
. "$src/bench/lib.sh"
th_need_root
runs=${RUNS:-3}
th_up alpha beta
svc=$(th_service)
big=$(th_get alpha root1)/big
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$big"

# best VAR VALUE: keeps in VAR the larger of its value and VALUE.
best() { if awk -v a="$2" -v b="${!1:-0}" 'BEGIN { exit !(a > b) }'; then printf -v "$1" '%s' "$2"; fi; }
# field N: the Nth word of the last line of standard input.
field() { tail -n 1 | awk -v n="$1" '{ print $n }'; }

echo "== 1 GiB copy, alpha to beta (MiB/s, best of $runs)"
port=$((svc + 1))
for _ in $(seq "$runs"); do
  r=$(th_run beta "$KVW_BIN/fsbench" copy "$svc" alpha 2 "$big" beta 2 "$(th_get beta tmp)/big" | field 8)
  rm -f "$(th_get beta tmp)/big"; best copy_beta "$r"
  r=$(th_run alpha "$KVW_BIN/fsbench" copy "$svc" alpha 2 "$big" beta 2 "$(th_get beta tmp)/big" | field 8)
  rm -f "$(th_get beta tmp)/big"; best copy_alpha "$r"
  : >"$TH_DIR/recv.out"
  th_run beta "$KVW_BIN/fsbench" tcp-recv "$(th_get beta addr)" "$port" "$(th_get beta tmp)/big.tcp" >"$TH_DIR/recv.out" &
  for _ in $(seq 1 100); do grep -q listening "$TH_DIR/recv.out" 2>/dev/null && break; sleep 0.05; done
  r=$(th_run alpha "$KVW_BIN/fsbench" tcp-send "$(th_get beta addr)" "$port" "$big" | field 6)
  wait
  rm -f "$(th_get beta tmp)/big.tcp"; best tcp "$r"
done
rm -f "$big"
printf '%-44s %8s MiB/s\n' "fs_copy, requested on beta" "$copy_beta" "fs_copy, requested on alpha" "$copy_alpha" \
  "plain TCP, alpha to beta's address" "$tcp"
echo "fs_copy / plain TCP: $(ratio "$copy_beta" "$tcp") (requested on beta), $(ratio "$copy_alpha" "$tcp") (on alpha)   (bar: at least 0.6)"

echo "== 1000 requests in a row, client on alpha, server on beta (requests/s, best of $runs)"
: >"$(th_get beta root1)/here"
: >"$(th_get alpha root1)/here"
mini=$((svc + 2))
th_run beta "$KVW_BIN/minimal_server" "$(th_get beta addr)" "$mini" $((runs * 1000)) >"$TH_DIR/mini.out" 2>&1 &
for _ in $(seq 1 100); do grep -q listening "$TH_DIR/mini.out" 2>/dev/null && break; sleep 0.05; done
for _ in $(seq "$runs"); do
  best exists "$(th_run alpha "$KVW_BIN/fsbench" exists "$svc" beta "$(th_get beta root1)/here" 1000 | field 8)"
  best minimal "$(th_run alpha "$KVW_BIN/fsbench" mini-client "$(th_get beta addr)" "$mini" 1000 | field 9)"
  best local_exists "$(th_run alpha "$KVW_BIN/fsbench" exists "$svc" alpha "$(th_get alpha root1)/here" 1000 | field 8)"
done
wait  # the minimal server ends after its last connection
printf '%-44s %8s requests/s\n' "fs_exists, object on beta" "$exists" \
  "minimal forking server on beta" "$minimal" "fs_exists, client and object on alpha" "$local_exists"
echo "fs_exists / minimal server: $(ratio "$exists" "$minimal")   (bar: at least 0.5)"

if [ "${COOKIES:-1000000}" != 0 ]; then
  echo "== cookie list"
  "$KVW_BIN/cookie_list_bench" "${COOKIES:-1000000}"
fi
