#!/usr/bin/env bash
# storecheck on the embedded default: a sample SQLite database and sample file
# stores, a check that finds differences of both kinds, a corrective run with
# a safe directory, and a second check that finds the store clean. As root the
# stores lie on test hosts of their own, so a lost file is restored from
# another store; otherwise, and as root where the hosts' namespaces cannot be
# made (a container, a sandbox), one file server on this host shows what one
# host can. Everything started here is stopped at the end.
set -euo pipefail
: "${KVW_BIN:?KVW_BIN must name the built programs}" "${KVW_SRC:?KVW_SRC must name the source tree}"

say() { printf '\n=== %s\n' "$*"; }

for prog in storecheck fileserver kvwload; do
  if [ ! -x "$KVW_BIN/$prog" ]; then
    echo "storecheck demo: $prog is not built, nothing to show"
    exit 0
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/storecheck-demo.XXXXXX")
chmod 755 "$work"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM -- "-$server_pid" 2>/dev/null || kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if declare -F th_down >/dev/null; then th_down; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

roots=2
# The place of a cookie below a host's file roots: "N/d../f.." with N the
# root chosen by the cookie's base-26 value.
cookie_place() {
  local c=$1 v=0 i lower rel=""
  for ((i = 0; i < ${#c}; i++)); do
    v=$(((v * 26 + $(printf '%d' "'${c:i:1}") - 65) & 0xFFFFFFFF))
  done
  lower=$(printf '%s' "$c" | tr 'A-Z' 'a-z')
  for ((i = 0; i + 2 < ${#lower}; i += 2)); do rel+="/d${lower:i:2}"; done
  printf '%d%s/f%s\n' $((v % roots + 1)) "$rel" "${lower:i}"
}

# put ROOTDIR_PREFIX COOKIE TEXT: writes a content file under the roots
# ROOTDIR_PREFIX1 .. ROOTDIR_PREFIXN.
put() {
  local place path
  place=$(cookie_place "$2")
  path="$1${place%%/*}/${place#*/}"
  mkdir -p "$(dirname "$path")"
  printf '%s\n' "$3" >"$path"
}

lists=$work/lists
safe=$work/safe
mkdir -p "$lists" "$safe"

one_host="not root"
if [ "$(id -u)" = 0 ]; then
  . "$KVW_SRC/testing/hosts/hosts.sh"
  say "starting test hosts vtcheck (where storecheck runs), vthost1 (store MAIN) and vthost2 (store CACHE)"
  if th_up -r "$roots" vtcheck vthost1 vthost2 >/dev/null 2>"$work/hosts.err"; then
    one_host=""
    trap cleanup EXIT  # th_up set its own; cleanup ends the hosts too
  elif grep -q "namespaces of .* not made" "$work/hosts.err"; then
    one_host="root, but no test hosts here ($(tr '\n' ' ' <"$work/hosts.err" | sed 's/ *$//'))"
  else
    cat "$work/hosts.err" >&2
    exit 1
  fi
fi

if [ -z "$one_host" ]; then
  service=$(th_service)
  h1=$(th_get vthost1 root1); h1=${h1%1}
  h2=$(th_get vthost2 root1); h2=${h2%1}
  cat >"$work/sample.load" <<'DATA'
# MAIN holds the main copy of every file; CACHE holds copies of two of them.
[st_filestore: filestoreid|filestorename|hostname]
1|MAIN|vthost1
2|CACHE|vthost2
[st_file_copy: filestoreid|cookie|maincopy]
1|INVOICE|Y
1|LETTER|Y
1|MEMO|N
2|LETTER|N
2|MEMO|N
DATA
  # On vthost1: INVOICE, plus two files that the database does not record;
  # LETTER and MEMO are lost there but present on vthost2.
  put "$h1" INVOICE "invoice text"
  put "$h1" DRAFT "an unrecorded draft"
  put "$h1" SCRAP "an unrecorded scrap"
  put "$h2" LETTER "letter text"
  put "$h2" MEMO "memo text"
  run_check() { th_run vtcheck env KVWSERVER="$work/kvw.ini" TMPDIR="$lists" "$KVW_BIN/storecheck" "$@"; }
else
  say "$one_host: one file server on this host; a lost file cannot be restored here (no other host holds a copy), the move of unrecorded files is shown"
  host=$(hostname)
  addr=$(getent hosts "$host" | awk '{print $1; exit}')
  if [ -z "$addr" ]; then
    echo "this host's name ($host) does not resolve; skipping the storecheck demo"
    exit 0
  fi
  for r in $(seq 1 "$roots"); do mkdir -p "$work/root$r"; done
  mkdir -p "$work/fstmp"
  {
    echo "[Directories]"
    echo "NumFileRoots=$roots"
    for r in $(seq 1 "$roots"); do echo "Fileroot$r=$work/root$r"; done
    echo "TempDir=$work/fstmp"
  } >"$work/fileserver.ini"
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    service=$((20000 + RANDOM % 40000))
    FILESERVER=$work/fileserver.ini setsid "$KVW_BIN/fileserver" -a "$addr" -c 4 "$service" \
      </dev/null >"$work/server.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 1 100); do
      ss -Hltn "src $addr:$service" 2>/dev/null | grep -q . && break 2
      kill -0 "$server_pid" 2>/dev/null || break
      sleep 0.02
    done
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  done
  [ -n "$server_pid" ] || { echo "cannot start a file server"; cat "$work/server.log"; exit 1; }
  cat >"$work/sample.load" <<DATA
[st_filestore: filestoreid|filestorename|hostname]
1|MAIN|$host
[st_file_copy: filestoreid|cookie|maincopy]
1|INVOICE|Y
1|LETTER|Y
DATA
  put "$work/root" INVOICE "invoice text"
  put "$work/root" DRAFT "an unrecorded draft"
  run_check() { env KVWSERVER="$work/kvw.ini" TMPDIR="$lists" "$KVW_BIN/storecheck" "$@"; }
fi

"$KVW_BIN/kvwload" sqlite "$work/vantorel.db" "$work/sample.load"
printf '[RDBMS]\nDatabaseId=%s\n[FileServer]\nService=%s\n' "$work/vantorel.db" "$service" >"$work/kvw.ini"

say "storecheck MAIN: the differences"
run_check MAIN
say "storecheck -FIX MAIN $safe: repairs"
run_check -FIX MAIN "$safe"
say "the safe directory now holds"
ls "$safe"
say "storecheck MAIN: checked again"
run_check MAIN
