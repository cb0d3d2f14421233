#!/usr/bin/env bash
# Load with idle connections on test hosts (needs root):
#   bench/fileserver/idle_load.sh [BUILD_DIR]
# 200 clients at once from beta against alpha's file server (-c 16) while 16
# connections that never deliver a whole Request are held open: every real
# request must be served once the idle ones have been closed.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
export KVW_BIN=$build/bin KVW_SRC=$src
. "$src/testing/hosts/hosts.sh"
th_need_root
th_up -c 16 alpha beta
: >"$(th_get alpha tmp)/here"
echo "== 200 clients against -c 16, 16 idle connections held"
th_run beta "$KVW_BIN/fsload" "$(th_service)" alpha "$(th_get alpha tmp)/here" 200 16
