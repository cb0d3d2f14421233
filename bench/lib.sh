# Shared by the benchmark scripts under bench/ (sourced, with $top set to the
# source tree).
#
# bench_pg_tmp: makes a fresh temporary folder $tmp where a throwaway
# PostgreSQL cluster can live in $pgdir ($tmp/pg, started by the caller with
# testing/pgcluster.sh), and arranges that on exit the cluster, if started, is
# stopped and the folder removed.
bench_pg_tmp() {
  tmp=$(mktemp -d)
  chmod 755 "$tmp"   # the cluster's owner must reach its directory
  pgdir=$tmp/pg
  trap bench_pg_cleanup EXIT
}

bench_pg_cleanup() {
  [ -d "$pgdir" ] && "$top/testing/pgcluster.sh" stop "$pgdir" >/dev/null 2>&1 || true
  rm -rf "$tmp"
}

# ratio A B: prints A / B to two decimals (0 when B is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
