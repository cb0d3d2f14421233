#!/usr/bin/env bash
# File server benchmarks on test hosts (needs root):
#   bench/fileserver/run.sh [BUILD_DIR]
# 1. a 1 GiB fs_copy between two test hosts against a plain TCP copy of the
#    same file between the same two addresses;
# 2. 1,000 fs_exists requests in a row;
# 3. the cookie list of 1,000,000 cookie files under 4 roots against find
#    (COOKIES overrides the count; COOKIES=0 leaves it out).
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
export KVW_BIN=$build/bin KVW_SRC=$src
. "$src/testing/hosts/hosts.sh"
th_need_root
th_up alpha beta
svc=$(th_service)
big=$(th_get alpha root1)/big
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$big"

echo "== 1 GiB copy, alpha to beta"
th_run beta "$KVW_BIN/fsbench" copy "$svc" alpha 2 "$big" beta 2 "$(th_get beta tmp)/big"
rm -f "$(th_get beta tmp)/big"
th_run alpha "$KVW_BIN/fsbench" copy "$svc" alpha 2 "$big" beta 2 "$(th_get beta tmp)/big"
rm -f "$(th_get beta tmp)/big"
port=$((svc + 1))
th_run beta "$KVW_BIN/fsbench" tcp-recv "$(th_get beta addr)" "$port" "$(th_get beta tmp)/big.tcp" >"$TH_DIR/recv.out" &
for _ in $(seq 1 100); do grep -q listening "$TH_DIR/recv.out" 2>/dev/null && break; sleep 0.05; done
th_run alpha "$KVW_BIN/fsbench" tcp-send "$(th_get beta addr)" "$port" "$big"
wait
rm -f "$(th_get beta tmp)/big.tcp" "$big"

echo "== 1000 fs_exists, client on alpha, object on beta"
: >"$(th_get beta root1)/here"
th_run alpha "$KVW_BIN/fsbench" exists "$svc" beta "$(th_get beta root1)/here" 1000
echo "== 1000 fs_exists, client and object on alpha"
: >"$(th_get alpha root1)/here"
th_run alpha "$KVW_BIN/fsbench" exists "$svc" alpha "$(th_get alpha root1)/here" 1000

if [ "${COOKIES:-1000000}" != 0 ]; then
  echo "== cookie list"
  "$KVW_BIN/cookie_list_bench" "${COOKIES:-1000000}"
fi
