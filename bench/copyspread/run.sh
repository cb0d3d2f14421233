#!/usr/bin/env bash
# Planning benchmark of copyspread on both engines, beside the engines' own
# command-line clients running the same document queries to /dev/null.
#   bench/copyspread/run.sh [DOCS] [BUILD_DIR]
# DOCS defaults to 100000 (1,000 distribution entries, 500,000 files,
# 1,000,000 copies); copyspread also plans a database of DOCS/10 documents,
# so that its peak memory at both sizes shows whether memory stays flat.
#
# copyspread traces every step to /tmp/distribution.log, about a thousand
# lines per document with 1,000 entries (the entry search traces every entry
# it passes). Each run gets a /tmp of its own on the disk of the build tree
# (bench_private_tmp), so the trace is a real file that neither fills the
# machine's /tmp nor meets other processes' lines; it is removed after each
# run. Mind the space: about 100 bytes a line. The traced program is set
# beside its build with the trace switched off (copyspread_untraced).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
docs=${1:-100000}
build=${2:-$top/build}
for p in copyspread copyspread_untraced kvwload copyspread_bench_gen; do
  [ -x "$build/bin/$p" ] || { echo "build first: $build/bin/$p is missing" >&2; exit 1; }
done
small=$((docs / 10))
. "$top/bench/lib.sh"
bench_pg_tmp

runs=${KVW_BENCH_RUNS:-1}
# best LABEL COMMAND...: the shortest wall time of $runs runs and the peak
# memory of that run. Sets $secs.
best() {
  local label=$1 line t m bt=999999 bm=0
  shift
  for _ in $(seq "$runs"); do
    bench_clear_traces
    /usr/bin/time -o "$tmp/time" -f '%e %M' "$@" >"$tmp/out" 2>"$tmp/err" || {
      echo "$label failed:" >&2; cat "$tmp/err" >&2; exit 1; }
    line=$(tail -1 "$tmp/time"); t=${line% *}; m=${line#* }
    if awk -v a="$t" -v b="$bt" 'BEGIN { exit !(a < b) }'; then bt=$t; bm=$m; fi
  done
  secs=$bt
  printf '%-44s %8s s %9s KiB %9s lines   trace %s\n' "$label" "$bt" "$bm" "$(wc -l <"$tmp/out")" \
    "$(bench_trace_size)"
  bench_clear_traces
}

bench_private_tmp "$tmp" "$build"
# copyspread INI [PROGRAM]: the command line that runs copyspread with the ini file.
copyspread() { cmd=(env "KVWSERVER=$1" "${in_private_tmp[@]}" "$build/bin/${2:-copyspread}"); }

ini() { printf '[RDBMS]\nDatabaseId=%s\n[KVWServer]\nPathSeparator=/\n' "$2" >"$1"; }

echo "generating and loading $docs and $small documents"
"$build/bin/copyspread_bench_gen" "$docs" "$tmp/big.load" "$tmp/big.sql"
"$build/bin/copyspread_bench_gen" "$small" "$tmp/small.load" "$tmp/small.sql"
# The client compares LIKE patterns case-sensitively, which also lets SQLite
# search the path index: the reference does the same.
{ echo "PRAGMA case_sensitive_like = 1;"; sed 's/$/;/' "$tmp/big.sql"; } >"$tmp/big-sqlite.sql"
sed 's/$/;/' "$tmp/big.sql" >"$tmp/big-pg.sql"
for db in big small; do
  "$build/bin/kvwload" sqlite "$tmp/$db.sqlite" "$tmp/$db.load"
  sqlite3 "$tmp/$db.sqlite" "ANALYZE"   # without statistics SQLite scans every copy per query
done
ini "$tmp/big-sqlite.ini" "$tmp/big.sqlite"
ini "$tmp/small-sqlite.ini" "$tmp/small.sqlite"

uri=$("$top/testing/pgcluster.sh" start "$pgdir")
. "$pgdir/cluster.env"
psql -X -q "$uri" -c "CREATE DATABASE big" -c "CREATE DATABASE small" \
  -c "CREATE ROLE csbench LOGIN PASSWORD 'csbench'"
bigu=${uri/\/postgres\?/\/big?}; smallu=${uri/\/postgres\?/\/small?}
[ "$bigu" != "$uri" ] || { echo "cannot read the cluster URI: $uri" >&2; exit 1; }
"$build/bin/kvwload" postgresql "$bigu" "$tmp/big.load"
"$build/bin/kvwload" postgresql "$smallu" "$tmp/small.load"
for u in "$bigu" "$smallu"; do
  psql -X -q "$u" -c "GRANT SELECT ON ALL TABLES IN SCHEMA public TO csbench" -c "VACUUM ANALYZE"
done
# An ini value holds at most 77 characters: the short host:port/database form.
ini "$tmp/big-pg.ini" "csbench/csbench@127.0.0.1:$KVW_PG_PORT/big"
ini "$tmp/small-pg.ini" "csbench/csbench@127.0.0.1:$KVW_PG_PORT/small"

echo "planning $docs documents under 1000 entries ($runs run(s) each, whole process)"
best "sqlite3, the document queries > /dev/null" sqlite3 "$tmp/big.sqlite" ".read $tmp/big-sqlite.sql"; ref=$secs
copyspread "$tmp/big-sqlite.ini"; best "copyspread, SQLite" "${cmd[@]}"; lite=$secs
copyspread "$tmp/small-sqlite.ini"; best "copyspread, SQLite, $small documents" "${cmd[@]}"
copyspread "$tmp/big-sqlite.ini" copyspread_untraced; best "copyspread untraced, SQLite" "${cmd[@]}"; ulite=$secs
best "psql, the document queries > /dev/null" psql -X -A -t -q "$bigu" -f "$tmp/big-pg.sql"; pref=$secs
copyspread "$tmp/big-pg.ini"; best "copyspread, PostgreSQL" "${cmd[@]}"; pg=$secs
copyspread "$tmp/small-pg.ini"; best "copyspread, PostgreSQL, $small documents" "${cmd[@]}"
copyspread "$tmp/big-pg.ini" copyspread_untraced; best "copyspread untraced, PostgreSQL" "${cmd[@]}"; upg=$secs
echo "copyspread / sqlite3: $(ratio "$lite" "$ref")   copyspread / psql: $(ratio "$pg" "$pref")   (target: at most 2)"
echo "untraced / sqlite3:   $(ratio "$ulite" "$ref")   untraced / psql:   $(ratio "$upg" "$pref")"
echo "traced / untraced:    SQLite $(ratio "$lite" "$ulite")   PostgreSQL $(ratio "$pg" "$upg")   (SQLite, 10,000 documents: at most 40)"
