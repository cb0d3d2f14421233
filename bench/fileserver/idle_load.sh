#!/usr/bin/env bash
# Load with idle and slow connections on test hosts (needs root):
#   bench/fileserver/idle_load.sh [BUILD_DIR]
# 1. 200 clients at once from beta against alpha's file server (-c 16) while
#    16 connections that never deliver a whole Request are held open: every
#    real request must be served, and every idle connection closed.
# 2. Against alpha's server with -c 4: one address holds 16 (4 times -c)
#    connections, half silent, half sending a Request one byte every 5 s,
#    and reopens each that the server closes, while beta makes 1,000
#    fs_exists in a row (40 ms apart, so that the run outlasts the 30-second
#    Request deadline): every one must be served, the slowest far below the
#    deadline.
# 3. Against alpha's server with -c 256, which holds at most 4096 connections
#    waiting for their first bytes: one address holds and reopens 5,000, so
#    that every connection it opens makes the server close one of its own,
#    while beta makes 200 fs_exists: every one must be served, the slowest
#    far below the deadline.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
export KVW_BIN=$build/bin KVW_SRC=$src
. "$src/testing/hosts/hosts.sh"
th_need_root
th_up -c 16 alpha beta
: >"$(th_get alpha tmp)/here"
echo "== 200 clients against -c 16, 16 idle connections held"
th_run beta "$KVW_BIN/fsload" burst "$(th_service)" alpha "$(th_get alpha tmp)/here" 200 16
th_down
th_up -c 4 alpha beta
: >"$(th_get alpha tmp)/here"
addr=$(th_get alpha addr)
holders=${addr%.*}.250
echo "== 1000 requests against -c 4 while $holders holds and reopens 16 idle or slow connections"
th_run beta "$KVW_BIN/fsload" held "$(th_service)" alpha "$(th_get alpha tmp)/here" 1000 16 "$holders" 40
th_down
th_up -c 256 alpha beta
: >"$(th_get alpha tmp)/here"
echo "== 200 requests against -c 256 while $holders holds and reopens 5000 connections, more than it holds"
ulimit -n "$(ulimit -Hn)"
th_run beta "$KVW_BIN/fsload" held "$(th_service)" alpha "$(th_get alpha tmp)/here" 200 5000 "$holders" 20
