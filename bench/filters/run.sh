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

# Each program runs five times, the rounds interleaved so that a busy moment
# of the machine hits all of them alike; the best time of each counts.
names=(textscrub)
cmds=("$build/bin/textscrub")
if [ -x "$build/bin/textshape" ]; then names+=("textshape -l"); cmds+=("$build/bin/textshape -l"); fi
names+=(expand cat)
cmds+=(expand cat)
declare -A best rss
for round in 1 2 3 4 5; do
  for i in "${!names[@]}"; do
    t0=$(date +%s%N)
    # shellcheck disable=SC2086
    /usr/bin/time -f %M -o "$tmp/rss" ${cmds[$i]} <"$input" >/dev/null 2>"$tmp/err" || true
    t1=$(date +%s%N)
    ns=$((t1 - t0))
    if [ -z "${best[$i]:-}" ] || [ "$ns" -lt "${best[$i]}" ]; then best[$i]=$ns; rss[$i]=$(tail -1 "$tmp/rss"); fi
  done
done

echo "input: $bytes bytes of generated load stream"
for i in "${!names[@]}"; do
  awk -v n="${names[$i]}" -v b="$bytes" -v ns="${best[$i]}" -v rss="${rss[$i]}" \
    'BEGIN { printf "%-13s %8.1f MB/s  %8.3f s  peak RSS %6d KiB\n", n, b / (ns / 1e9) / 1e6, ns / 1e9, rss }'
done
