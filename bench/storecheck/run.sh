#!/usr/bin/env bash
# Times storecheck on a large store against the same work done by a shell
# pipeline (find over the roots, sort, sqlite3 for the database's list, comm),
# at two store sizes, and reports wall time and peak memory.
#
#   bench/storecheck/run.sh [COUNT...]     default: 100000 1000000
#
# Needs root (test hosts) and a build (KVW_BIN, default build/bin).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
export KVW_SRC=$top KVW_BIN=${KVW_BIN:-$top/build/bin}
. "$top/testing/hosts/hosts.sh"
th_need_root
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(100000 1000000)
diffs=1000
roots=4

work=$(mktemp -d "${TMPDIR:-/tmp}/storebench.XXXXXX")
chmod 755 "$work"
. "$top/bench/lib.sh"
# storecheck's trace (/tmp/storecheck.log, and the library's /tmp/dbg) goes to
# a real file in a /tmp of its own, so runs neither grow nor meet the
# machine's trace files.
build=$(dirname "$KVW_BIN")
bench_private_tmp "$work" "$build"
cleanup() { th_down; rm -rf "$work" "$trace_tmp"; }
th_up -r "$roots" -c 4 chk store >/dev/null
trap cleanup EXIT
service=$(th_service)
prefix=$(th_get store root1); prefix=${prefix%1}

selfrss=$KVW_BIN/libstorebench_selfrss.so
printf '%-9s %-12s %9s %11s %11s\n' cookies program "wall s" "peak KiB" "own KiB"
for n in "${counts[@]}"; do
  for r in $(seq 1 "$roots"); do rm -rf "$prefix$r"; mkdir -p "$prefix$r"; done
  rm -f "$work/bench.db"
  "$KVW_BIN/storebench_gen" "$n" "$diffs" "$prefix" "$roots" store "$work/bench.load"
  "$KVW_BIN/kvwload" sqlite "$work/bench.db" "$work/bench.load"
  printf '[RDBMS]\nDatabaseId=%s\n[FileServer]\nService=%s\n' "$work/bench.db" "$service" \
    >"$work/kvw.ini"
  sync

  # storecheck on its own checking host, the store on another.
  mkdir -p "$work/lists"
  # peak: with its children (sort sizes its buffer by its input file); own:
  # the storecheck process alone.
  rm -f "$work/rss"
  bench_clear_traces
  th_run chk "${in_private_tmp[@]}" /usr/bin/time -f '%e %M' -o "$work/sc.time" \
    env KVWSERVER="$work/kvw.ini" TMPDIR="$work/lists" LD_PRELOAD="$selfrss" \
    KVW_SELFRSS_OUT="$work/rss" "$KVW_BIN/storecheck" BENCH >"$work/sc.out"
  trace=$(bench_trace_size)
  own=$(awk '$1 == "storecheck" { print $2 }' "$work/rss")
  got=$(grep -c 'is NOT in' "$work/sc.out" || true)
  [ "$got" = $((2 * diffs)) ] || { echo "storecheck reported $got differences"; tail "$work/sc.out"; exit 1; }

  # The pipeline, on the store's own file system.
  cat >"$work/pipeline.sh" <<PIPE
set -e
find $(for r in $(seq 1 "$roots"); do printf '%q ' "$prefix$r"; done) -type f |
  sed -e 's|^$prefix[0-9]*||' -e 's|/[df]||g' | tr a-z A-Z | sort >"$work/a"
sqlite3 "$work/bench.db" "SELECT cookie FROM sv_file_copy WHERE filestorename = 'BENCH' ORDER BY cookie" >"$work/b"
comm -3 "$work/b" "$work/a" >"$work/pipe.out"
PIPE
  /usr/bin/time -f '%e %M' -o "$work/pipe.time" bash "$work/pipeline.sh"
  got=$(wc -l <"$work/pipe.out")
  [ "$got" = $((2 * diffs)) ] || { echo "pipeline reported $got differences"; exit 1; }

  read -r sc_s sc_k <"$work/sc.time"
  read -r p_s p_k <"$work/pipe.time"
  printf '%-9s %-12s %9s %11s %11s\n' "$n" storecheck "$sc_s" "$sc_k" "$own" \
    "$n" pipeline "$p_s" "$p_k" -
  awk -v a="$sc_s" -v b="$p_s" 'BEGIN { if (b > 0) printf "          wall ratio   %9.2f   (1,000,000 cookies: at most 4)\n", a / b }'
  echo "          storecheck's trace: $trace"
done
