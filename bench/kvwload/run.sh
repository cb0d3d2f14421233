#!/usr/bin/env bash
# Load speed of kvwload: a generated data file of about ROWS rows loaded into
# a new SQLite file and into a throwaway PostgreSQL database.
#   bench/kvwload/run.sh [ROWS] [BUILD_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-1000000}
build=${2:-$top/build}
for p in kvwload kvwload_gen; do
  [ -x "$build/bin/$p" ] || { echo "build first: $build/bin/$p is missing" >&2; exit 1; }
done
. "$top/bench/lib.sh"
bench_pg_tmp

"$build/bin/kvwload_gen" $(( (rows + 16) / 17 )) > "$tmp/data.load"
n=$(grep -c -v '^\[' "$tmp/data.load")
echo "loading $n rows ($(du -h "$tmp/data.load" | cut -f1)B of data file)"
uri=$("$top/testing/pgcluster.sh" start "$pgdir")
psql -X -q -d "$uri" -c "CREATE DATABASE bench"
pguri=${uri/\/postgres\?//bench?}

run() {
  local label=$1; shift
  /usr/bin/time -o "$tmp/time" -f '%e %M' "$@"
  read -r secs mem < "$tmp/time"
  printf '%-12s %7s s %9s KiB peak   %s rows/s\n' "$label" "$secs" "$mem" \
    "$(awk -v n="$n" -v s="$secs" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }')"
}
run SQLite "$build/bin/kvwload" sqlite "$tmp/bench.db" "$tmp/data.load"
run PostgreSQL "$build/bin/kvwload" postgresql "$pguri" "$tmp/data.load"
