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

# bench_private_tmp KEEP...: sets the array in_private_tmp to a command prefix
# that runs a program with its own /tmp: the fresh folder $trace_tmp on the
# disk of the build tree (so trace files are real files there, which neither
# fill the machine's /tmp nor meet other processes' lines), with each KEEP
# folder under /tmp still reachable under its path. It needs a mount namespace
# (root, or an unprivileged user namespace); without one the prefix is empty and
# the traces go to the machine's /tmp. bench_clear_traces empties $trace_tmp.
bench_private_tmp() {
  trace_tmp=$(mktemp -d "${build:-$top/build}/bench-tmp.XXXXXX")
  chmod 1777 "$trace_tmp"
  local k binds=""
  for k in "$@"; do
    case $k in /tmp/?*) mkdir -p "$trace_tmp/${k#/tmp/}"; binds="$binds $k" ;; esac
  done
  local script='for k in $1; do mount --bind "$k" "$0/${k#/tmp/}" || exit 111; done
    mount --rbind "$0" /tmp || exit 111; shift; exec "$@"'
  local ns=(unshare -m --propagation private)
  [ "$(id -u)" = 0 ] || ns=(unshare -r -m --propagation private)
  if "${ns[@]}" sh -c "$script" "$trace_tmp" "$binds" true 2>/dev/null; then
    in_private_tmp=("${ns[@]}" sh -c "$script" "$trace_tmp" "$binds")
  else
    echo "note: no mount namespace here; traces go to the machine's /tmp" >&2
    in_private_tmp=()
  fi
  trap '[ -z "${pgdir:-}" ] || bench_pg_cleanup; rm -rf "$trace_tmp"' EXIT
}

bench_clear_traces() { find "$trace_tmp" -maxdepth 1 -type f -delete; }

# bench_trace_size: the size of the trace files in $trace_tmp, as "N.N MiB".
bench_trace_size() {
  find "$trace_tmp" -maxdepth 1 -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.1f MiB", s / 1048576 }'
}
