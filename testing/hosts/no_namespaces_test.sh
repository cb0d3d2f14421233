#!/usr/bin/env bash
# Where the hosts' namespaces cannot be made: testhosts says why and leaves
# nothing behind, and the storecheck demo shows its one-host version instead,
# saying why, and succeeds. A machine without them is played by a failing
# mount program and by root without CAP_SYS_ADMIN.
set -uo pipefail
. "$KVW_SRC/testing/hosts/hosts.sh"
th_need_root
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v setpriv >/dev/null || kvw_skip "no setpriv to drop a capability"
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
mkdir "$state/bin" "$state/tmp"
printf '#!/bin/sh\necho "mount: refused for the test" >&2\nexit 32\n' >"$state/bin/mount"
chmod 755 "$state/bin/mount"
no_admin=(setpriv --bounding-set -sys_admin --inh-caps -sys_admin --)

static_cases=(
  "mount|mount: refused for the test|env PATH=$state/bin:$PATH"
  "capability|unshare failed: Operation not permitted|${no_admin[*]}"
)
for c in "${static_cases[@]}"; do
  IFS='|' read -r name reason run <<<"$c"
  # shellcheck disable=SC2086  # the runner is words
  err=$(TMPDIR=$state/tmp $run "$TH_TOOL" up -r 1 delta 2>&1 >/dev/null) && fail "$name: hosts came up"
  case $err in
    *"namespaces of delta not made: "*"$reason"*) ;;
    *) fail "$name: the failure does not say why: $err" ;;
  esac
  [ -z "$(ls -A "$state/tmp")" ] || fail "$name: state left behind: $(ls "$state/tmp")"
done

# The demo as root without the capability: the one-host version, and why.
[ -x "$KVW_BIN/storecheck" ] && [ -x "$KVW_BIN/fileserver" ] && [ -x "$KVW_BIN/kvwload" ] ||
  fail "the programs of the storecheck demo are not built in $KVW_BIN"
out=$("${no_admin[@]}" bash "$KVW_SRC/demo/30-storecheck.sh" 2>&1) || fail "demo failed: $out"
if grep -q "does not resolve; skipping the storecheck demo" <<<"$out"; then
  kvw_skip "this host's name does not resolve, which the one-host demo needs"
fi
grep -q "^=== root, but no test hosts here (testhosts: namespaces of vtcheck not made: .*unshare failed: Operation not permitted): one file server on this host" <<<"$out" ||
  fail "demo does not say why it shows one host: $out"
grep -q "^Diagnostic checks successfully complete" <<<"$out" || fail "demo did not check: $out"
echo "without namespaces: ok"
