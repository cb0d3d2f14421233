#!/usr/bin/env bash
# In the sanitizer build: an UndefinedBehaviorSanitizer report of a program
# lands in the file that UBSAN_OPTIONS's log_path names, not on its standard
# error, and ends the program with a failed status. ./run-tests --sanitize
# finds the reports of every process there, also those of a program whose
# standard error a test reads or throws away.
set -uo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$work/ubsan \
  ASAN_OPTIONS=log_path=$work/asan "$KVW_BIN/sanitizer_fault" >"$work/out" 2>"$work/err"
status=$?
[ "$status" != 0 ] || fail "the report did not end the program (status 0)"
if grep -q 'runtime error:' "$work/err"; then
  fail "the report went to standard error, not to the log file: $(cat "$work/err")"
fi
grep -qs 'runtime error: signed integer overflow' "$work"/ubsan.* ||
  fail "no report file under $work: $(ls "$work")"
echo "sanitizer reports: ok"
