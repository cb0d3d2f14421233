#!/usr/bin/env bash
# Fetch benchmark of the SQL layer on both engines, beside the engines' own
# command-line clients writing the same rows to /dev/null.
#   bench/sql/run.sh [ROWS] [BUILD_DIR]
# ROWS defaults to 1000000; the layer also reads a table of ROWS/10 rows, so
# that its peak memory at both sizes shows whether memory stays flat.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
rows=${1:-1000000}
build=${2:-$top/build}
bench=$build/bin/sql_fetch_bench
[ -x "$bench" ] || { echo "build first: $bench is missing" >&2; exit 1; }
small=$((rows / 10))
. "$top/bench/lib.sh"
bench_pg_tmp

runs=${KVW_BENCH_RUNS:-5}
# best LABEL COMMAND...: the shortest wall time of $runs runs (the machine may
# be shared) and the peak memory of that run; stdout of the last run in
# $tmp/out. Sets $secs.
best() {
  local label=$1 line t m bt=999999 bm=0
  shift
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$tmp/time" -f '%e %M' "$@" >"$tmp/out" 2>/dev/null
    line=$(tail -1 "$tmp/time"); t=${line% *}; m=${line#* }
    if awk -v a="$t" -v b="$bt" 'BEGIN { exit !(a < b) }'; then bt=$t; bm=$m; fi
  done
  secs=$bt
  printf '%-36s %7s s %9s KiB\n' "$label" "$bt" "$bm"
}

db=$tmp/bench.db
sqlite3 "$db" "CREATE TABLE big (name VARCHAR2(32)); CREATE TABLE small (name VARCHAR2(32));
  WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $rows)
  INSERT INTO big SELECT printf('name-%010d', x) FROM c;
  INSERT INTO small SELECT name FROM big LIMIT $small;"

uri=$("$top/testing/pgcluster.sh" start "$pgdir")
psql -X -q "$uri" -c "CREATE TABLE big (name varchar(32)); CREATE TABLE small (name varchar(32));
  INSERT INTO big SELECT 'name-' || lpad(x::text, 10, '0') FROM generate_series(1, $rows) x;
  INSERT INTO small SELECT name FROM big LIMIT $small;"
psql -X -q "$uri" -c "VACUUM ANALYZE"

echo "fetching $rows rows of one VARCHAR2 column (best of $runs runs, whole process)"
best "sqlite3 > /dev/null" sqlite3 "$db" "SELECT name FROM big"; ref=$secs
best "SQL layer, SQLite" "$bench" "$db" "SELECT name FROM big"; lite=$secs
best "SQL layer, SQLite, $small rows" "$bench" "$db" "SELECT name FROM small"
best "psql > /dev/null" psql -X -A -t "$uri" -c "SELECT name FROM big"; pref=$secs
best "SQL layer, PostgreSQL" "$bench" "$uri" "SELECT name FROM big"; pg=$secs
best "SQL layer, PostgreSQL, $small rows" "$bench" "$uri" "SELECT name FROM small"
echo "SQL layer / sqlite3: $(ratio "$lite" "$ref")   SQL layer / psql: $(ratio "$pg" "$pref")   (target: at most 1.5)"
