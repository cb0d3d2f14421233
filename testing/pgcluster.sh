#!/bin/bash
# A throwaway PostgreSQL cluster for tests and benchmarks.
#
#   pgcluster.sh start DIR   creates DIR, runs initdb and starts the server;
#                            prints the libpq connection URI on standard output
#   pgcluster.sh stop DIR    stops the server and removes DIR
#
# The server listens only on a Unix socket in DIR/sock and on 127.0.0.1 at a
# port that was free when it started (never a fixed one). The socket trusts its
# peer (only the cluster's owner and root can reach the directory); TCP asks
# for the superuser's password, a random one kept in DIR/password (mode 0600).
# DIR/cluster.env holds the settings as shell assignments:
#   KVW_PG_URI      socket URI of database postgres (also printed by start)
#   KVW_PG_TCP_URI  the same over 127.0.0.1, without the password
#   KVW_PG_SOCKDIR, KVW_PG_PORT, KVW_PG_USER, KVW_PG_BIN, KVW_PG_OWNER
#
# Run as root, the server runs as the system user kvwpg (KVW_PG_SYSTEM_USER
# names another; created when missing, one start at a time across the machine)
# and DIR is handed to it; DIR's parent must then be searchable by that user.
# Durability is switched off (fsync, synchronous_commit) for speed. With
# KVW_PG_TEMPLATE_DIR set, the first start keeps a copy of its freshly
# initialised data directory there and later starts copy it instead of
# running initdb.
#
# Exit status: 0 on success, 77 when PostgreSQL is not installed (tests treat
# it as "skip"), 1 on any other failure, with the reason on standard error.
# A failed start leaves nothing behind.

set -u

prog=pgcluster.sh
owner_name=${KVW_PG_SYSTEM_USER:-kvwpg}
superuser=kvw

die() { echo "$prog: $*" >&2; exit 1; }

find_bin() {
  local d
  for d in "${KVW_PG_BIN:-}" /usr/lib/postgresql/15/bin; do
    if [ -n "$d" ] && [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ]; then
      echo "$d"; return 0
    fi
  done
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
    if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ]; then echo "$d"; return 0; fi
  done
  if command -v pg_config >/dev/null 2>&1; then
    d=$(pg_config --bindir 2>/dev/null)
    if [ -n "$d" ] && [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ]; then echo "$d"; return 0; fi
  fi
  return 1
}

# Runs a command as the cluster's owner, from inside the cluster directory.
as_owner() {
  if [ "$(id -u)" = 0 ]; then
    (cd "$dir" && runuser -u "$owner_name" -- "$@" 9<&-)
  else
    (cd "$dir" && "$@" 9<&-)
  fi
}

# Makes sure the unprivileged system user exists: through sysuser.sh, which
# changes test users one at a time across the machine (useradd calls side by
# side, as when test programs start their clusters by the dozen, clobber each
# other's entries).
ensure_owner() {
  bash "$(dirname "${BASH_SOURCE[0]}")/sysuser.sh" "$owner_name"
}

port_busy() {
  if command -v ss >/dev/null 2>&1; then
    ss -Hltn "sport = :$1" 2>/dev/null | grep -q .
  else
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
  fi
}

pick_port() {
  local p i
  for i in $(seq 1 50); do
    p=$((20000 + (RANDOM * 32768 + RANDOM) % 40000))
    port_busy "$p" || { echo "$p"; return 0; }
  done
  return 1
}

# An initialised data directory kept under $KVW_PG_TEMPLATE_DIR (when set and
# reachable by the cluster's owner) spares later starts the initdb: they copy
# it. It is published whole by a rename, keyed by the server's version.
template_path() {
  [ -n "${KVW_PG_TEMPLATE_DIR:-}" ] || return 1
  local version
  version=$("$1/postgres" --version 2>/dev/null | tr -c 'A-Za-z0-9.\n' '_') || return 1
  echo "$KVW_PG_TEMPLATE_DIR/$version-v1"
}

copy_template() {
  local t
  t=$(template_path "$1") || return 1
  [ -f "$t/.complete" ] || return 1
  [ "$(stat -c %U "$t/data" 2>/dev/null)" = "$(owner_of_cluster)" ] || return 1
  # The server insists on a data directory of mode 0700, whatever the copy got.
  as_owner cp -a "$t/data" "$dir/data" 2>/dev/null && as_owner chmod 700 "$dir/data" && return 0
  as_owner rm -rf "$dir/data"
  return 1
}

publish_template() {
  local t stage
  t=$(template_path "$1") || return 0
  [ -f "$t/.complete" ] && return 0
  mkdir -p "$KVW_PG_TEMPLATE_DIR" 2>/dev/null || return 0
  if [ "$(id -u)" = 0 ]; then
    chown "$owner_name" "$KVW_PG_TEMPLATE_DIR" 2>/dev/null
    runuser -u "$owner_name" -- test -w "$KVW_PG_TEMPLATE_DIR" || return 0
  fi
  stage="$t.stage.$$"
  as_owner mkdir "$stage" 2>/dev/null || return 0
  if as_owner cp -a "$dir/data" "$stage/data" 2>/dev/null && as_owner touch "$stage/.complete" &&
     as_owner mv -T "$stage" "$t" 2>/dev/null; then
    return 0
  fi
  as_owner rm -rf "$stage"
  return 0
}

owner_of_cluster() {
  if [ "$(id -u)" = 0 ]; then echo "$owner_name"; else id -un; fi
}

# A start and a stop of one directory never overlap: both hold a lock on the
# directory itself (fd 9, kept from the server's processes).
lock_dir() {
  exec 9<"$dir" || die "cannot open $dir"
  if command -v flock >/dev/null 2>&1; then
    flock -w 120 9 || die "$dir stays locked by another start or stop"
  fi
}

cmd_start() {
  local bin
  bin=$(find_bin) || { echo "$prog: PostgreSQL server programs (initdb, pg_ctl) not found" >&2; exit 77; }
  mkdir -p "$dir" || die "cannot create $dir"
  dir=$(cd "$dir" && pwd)
  lock_dir
  [ -n "$(ls -A "$dir" 2>/dev/null)" ] && die "$dir exists and is not empty"
  case "$dir" in
    *[!A-Za-z0-9._/-]*) rmdir "$dir"; die "directory path must be plain (letters, digits, . _ - /): $dir" ;;
  esac
  : > "$dir/.kvwpgcluster"
  started=0
  trap 'cleanup_failed_start' EXIT

  if [ "$(id -u)" = 0 ]; then
    command -v runuser >/dev/null 2>&1 || die "runuser is needed to run the server as $owner_name"
    if ! ensure_owner; then
      # No way to add a user here: an existing unprivileged one serves as well.
      if id -u postgres >/dev/null 2>&1; then owner_name=postgres
      elif id -u nobody >/dev/null 2>&1; then owner_name=nobody
      else die "cannot create the system user $owner_name"; fi
    fi
    chown "$owner_name" "$dir" || die "cannot hand $dir to $owner_name"
    runuser -u "$owner_name" -- test -w "$dir" ||
      die "$dir is not reachable by $owner_name (make its parent searchable)"
  fi
  chmod 700 "$dir"
  mkdir "$dir/sock" && chmod 700 "$dir/sock" || die "cannot create $dir/sock"
  [ "$(id -u)" = 0 ] && chown "$owner_name" "$dir/sock"

  # The password only lives in a file of mode 0600, never on a command line;
  # it is set once the server runs, so that a copied template serves too.
  local pw
  pw=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  (umask 077; printf '%s\n' "$pw" > "$dir/password")
  [ "$(id -u)" = 0 ] && chown "$owner_name" "$dir/password"

  if ! copy_template "$bin"; then
    as_owner "$bin/initdb" -D "$dir/data" -U "$superuser" \
        --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C --no-sync \
        > "$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; die "initdb failed"; }
    # Only our own socket and loopback; nothing from other addresses.
    cat > "$dir/data/pg_hba.conf" <<'EOF2'
local all all trust
host  all all 127.0.0.1/32 scram-sha-256
EOF2
    publish_template "$bin"
  fi

  local port try
  for try in 1 2 3 4 5 6 7 8; do
    port=$(pick_port) || die "no free TCP port found"
    cat > "$dir/data/postgresql.auto.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir/sock'
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 40
shared_buffers = 32MB
max_wal_size = 1GB
logging_collector = off
EOF
    if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 -s start >/dev/null 2>&1; then
      started=1
      break
    fi
    if grep -q -e "could not bind" -e "Address already in use" "$dir/server.log" 2>/dev/null; then
      : > "$dir/server.log"   # the port was taken in the meantime: try another
      continue
    fi
    tail -n 20 "$dir/server.log" >&2 2>/dev/null
    die "the server did not start (log above)"
  done
  [ "$started" = 1 ] || die "could not find a free port after several tries"

  local uri="postgresql:///postgres?host=$dir/sock&port=$port&user=$superuser"
  local tcp="postgresql://$superuser@127.0.0.1:$port/postgres"
  local psql=$bin/psql
  [ -x "$psql" ] || psql=psql
  printf "ALTER ROLE %s PASSWORD '%s';\n" "$superuser" "$pw" |
    "$psql" -X -q -v ON_ERROR_STOP=1 -d "$uri" >/dev/null 2>"$dir/psql.err" ||
    { cat "$dir/psql.err" >&2; die "cannot set the superuser's password"; }
  cat > "$dir/cluster.env" <<EOF
KVW_PG_URI='$uri'
KVW_PG_TCP_URI='$tcp'
KVW_PG_SOCKDIR='$dir/sock'
KVW_PG_PORT='$port'
KVW_PG_USER='$superuser'
KVW_PG_BIN='$bin'
KVW_PG_OWNER='$( [ "$(id -u)" = 0 ] && echo "$owner_name" || id -un )'
EOF
  trap - EXIT
  echo "$uri"
}

cleanup_failed_start() {
  local bin
  if [ "${started:-0}" = 1 ] && bin=$(find_bin); then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -s stop >/dev/null 2>&1
  fi
  [ -f "$dir/.kvwpgcluster" ] && rm -rf "$dir"
}

cmd_stop() {
  [ -d "$dir" ] || exit 0
  dir=$(cd "$dir" && pwd)
  lock_dir
  [ -d "$dir" ] || exit 0
  [ -f "$dir/.kvwpgcluster" ] || die "$dir is not a cluster made by $prog; left alone"
  local recorded
  recorded=$(sed -n "s/^KVW_PG_OWNER='\([A-Za-z0-9_.-]*\)'$/\1/p" "$dir/cluster.env" 2>/dev/null)
  [ -n "$recorded" ] && owner_name=$recorded
  local bin
  if [ -f "$dir/data/postmaster.pid" ] && bin=$(find_bin); then
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 30 -s stop >/dev/null 2>&1 ||
      { # the control program failed: end the server by its recorded process id
        local pid; pid=$(head -n 1 "$dir/data/postmaster.pid" 2>/dev/null)
        [ -n "$pid" ] && kill -QUIT "$pid" 2>/dev/null; sleep 1; }
  fi
  rm -rf "$dir" || die "cannot remove $dir"
}

[ $# = 2 ] || { echo "usage: $prog start|stop DIR" >&2; exit 2; }
dir=$2
case "$1" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  *) echo "usage: $prog start|stop DIR" >&2; exit 2 ;;
esac
