#!/usr/bin/env bash
# The closing lines of ./run-tests (scripts/test-summary) over a real CTest
# run: the skipped tests counted by reason, those of GoogleTest, of the test
# launcher and of the shell tests alike, and a failed status when no test ran.
set -uo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
cat >"$work/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(summary NONE)
enable_testing()
add_test(NAME runs COMMAND true)
add_test(NAME shell_skip COMMAND sh -c "echo 'SKIP: test hosts need root' >&2; exit 77")
set_tests_properties(shell_skip PROPERTIES SKIP_RETURN_CODE 77)
foreach(n 1 2)
  add_test(NAME gtest_skip${n} COMMAND sh -c "printf 'x.cc:1: Skipped\\nno namespaces: Operation not permitted\\n[  SKIPPED ] A.B\\n'")
  set_tests_properties(gtest_skip${n} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()
add_test(NAME launcher_skip COMMAND sh -c "echo '[  SKIPPED ] no private /tmp: refused'")
set_tests_properties(launcher_skip PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
CMAKE
cmake -S "$work/src" -B "$work/b" >/dev/null || fail "cannot configure the sample project"
cd "$work/b"
summary() { "$KVW_SRC/scripts/test-summary" ctest.out Testing/Temporary/LastTest.log; }

static_cases=(
  # ctest arguments | status | lines the summary must hold
  "|0|skipped: 4 of 5 tests;     2  no namespaces: Operation not permitted;     1  no private /tmp: refused;     1  test hosts need root"
  "-R skip|1|skipped: 4 of 4 tests;no test ran: this run checked nothing"
  "-R nothing|1|skipped: 0 of 0 tests;no test ran: this run checked nothing"
)
for c in "${static_cases[@]}"; do
  IFS='|' read -r args want_status want <<<"$c"
  # shellcheck disable=SC2086  # the arguments are words
  ctest $args >ctest.out 2>&1
  out=$(summary)
  status=$?
  [ "$status" = "$want_status" ] || fail "ctest $args: status $status, not $want_status: $out"
  IFS=';' read -ra lines <<<"$want"
  for l in "${lines[@]}"; do
    grep -qxF -- "$l" <<<"$out" || fail "ctest $args: no line [$l] in: $out"
  done
done
echo "test summary: ok"
