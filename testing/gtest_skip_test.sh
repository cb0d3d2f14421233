#!/usr/bin/env bash
# A GoogleTest case counts as skipped by its exit status alone: the test
# launcher turns a run whose case GoogleTest skipped into exit status 77,
# which CTest takes as "skipped", and a failed case stays failed even when its
# output quotes GoogleTest's skip line, as a test that shows a child's output
# does. No GoogleTest case is taken as skipped for a text in its output.
set -uo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prog=$KVW_BUILD/tests/test_support_test
[ -x "$prog" ] || fail "$prog is not built"
cases=(
  # case | exit status through the launcher
  "SkipHelper.DISABLED_GivesUp|77"
  "SkipHelper.DISABLED_FailsQuotingASkip|1"
  "SkipHelper.DISABLED_PassesQuotingASkip|0"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name want <<<"$c"
  env -u KVW_NO_SKIP "$KVW_BIN/kvw_private_tmp" "$prog" --gtest_filter="$name" \
    --gtest_also_run_disabled_tests >"$work/out" 2>&1
  status=$?
  [ "$status" = "$want" ] || fail "$name: exit status $status, not $want: $(cat "$work/out")"
done
# What CTest was told of every GoogleTest case of this build: the last skip
# expression of a case's properties, the one that holds, matches no output.
mapfile -t lists < <(find "$KVW_BUILD" -name '*_tests.cmake')
[ "${#lists[@]}" -gt 0 ] || fail "no GoogleTest case lists under $KVW_BUILD"
if grep -h 'set_tests_properties' "${lists[@]}" |
  grep -v "PROPERTIES DISABLED TRUE)$" |
  grep -vF 'SKIP_REGULAR_EXPRESSION [==[$never]==] SKIP_RETURN_CODE 77' >"$work/found"; then
  fail "cases skipped for a text in their output: $(head -3 "$work/found")"
fi
echo "GoogleTest skips: ok"
