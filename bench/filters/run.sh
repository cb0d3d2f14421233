#!/usr/bin/env bash
# Filter throughput: generates one 256 MiB load stream into a temporary folder,
# then times textscrub, textshape -l, GNU expand and cat on it (output to
# /dev/null) and prints MB/s and the peak resident memory of each.
#   bench/filters/run.sh [BUILD_DIR] [MIB]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
mib=${2:-256}
if [ ! -x "$build/bin/filterbench_gen" ] || [ ! -x "$build/bin/textscrub" ]; then
  "$top/scripts/build" "$build" >/dev/null
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
input=$tmp/load.txt
"$build/bin/filterbench_gen" $((mib * 1024 * 1024)) >"$input"
bytes=$(stat -c %s "$input")
cat "$input" >/dev/null  # into the page cache

run() {  # name command...
  local name=$1 best=""
  shift
  for _ in 1 2 3; do
    local t0 t1 rss
    t0=$(date +%s%N)
    /usr/bin/time -f %M -o "$tmp/rss" "$@" <"$input" >/dev/null 2>"$tmp/err" || true
    t1=$(date +%s%N)
    rss=$(tail -1 "$tmp/rss")
    local ns=$((t1 - t0))
    if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; best_rss=$rss; fi
  done
  awk -v n="$name" -v b="$bytes" -v ns="$best" -v rss="$best_rss" \
    'BEGIN { printf "%-12s %8.1f MB/s  %8.3f s  peak RSS %6d KiB\n", n, b / (ns / 1e9) / 1e6, ns / 1e9, rss }'
}

echo "input: $bytes bytes of generated load stream"
run textscrub "$build/bin/textscrub"
[ -x "$build/bin/textshape" ] && run "textshape" "$build/bin/textshape" -l
run expand expand
run cat cat
