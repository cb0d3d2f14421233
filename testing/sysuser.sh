#!/bin/bash
# Makes sure an unprivileged system user exists, for tests (needs root):
#
#   testing/sysuser.sh NAME           creates NAME (no home, no login shell) when missing
#   testing/sysuser.sh --remove NAME  removes NAME when present
#
# Test programs run by the dozen at once, and useradd or userdel calls side by
# side clobber each other's entries in the password files: a user made twice
# under different ids, or missing for a moment, so that a look-up in between
# hands files to an id that no longer names the user. Every change of a test
# user therefore runs under one lock for the whole machine, in /run (only root
# writes there; /tmp may be private to a test). Exit status 0 when done (the
# user exists, or is gone), 1 otherwise.
set -u
remove=0
if [ "${1:-}" = --remove ]; then remove=1; shift; fi
[ $# = 1 ] || { echo "usage: sysuser.sh [--remove] NAME" >&2; exit 2; }
name=$1
lock=/run/kvw-test-users.lock
[ -w /run ] || lock=/var/lib/kvw-test-users.lock
exists() { id -u "$name" >/dev/null 2>&1; }
if [ "$remove" = 0 ] && exists; then exit 0; fi
(
  flock -w 120 8 || exit 1
  for i in 1 2 3 4 5; do
    if [ "$remove" = 1 ]; then
      exists || exit 0
      userdel "$name" >/dev/null 2>&1
      exists || exit 0
    else
      exists && exit 0
      # Other tools may hold the password files for a moment.
      useradd --system --no-create-home --home-dir /nonexistent \
        --shell /usr/sbin/nologin "$name" >/dev/null 2>&1
      exists && exit 0
    fi
    sleep 0.$((RANDOM % 5 + 1))
  done
  exit 1
) 8>>"$lock"
