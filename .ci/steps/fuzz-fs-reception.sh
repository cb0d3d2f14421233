#!/usr/bin/env bash
# Builds the libFuzzer target over the packet stream of a reception with
# clang in its own build folder and runs it for a bounded time; a crash (a
# reception that breaks its rules), leak or sanitizer report fails the step.
# FUZZ_SECONDS sets the time (default 30).
set -euo pipefail
. "$(dirname "$0")/../fuzz-step.sh"
fuzz_prepare fs_reception_fuzz 30
work=$fuzz_work
be() { printf "\\$(printf %03o $(( ($1 >> 24) & 255 )))\\$(printf %03o $(( ($1 >> 16) & 255 )))\\$(printf %03o $(( ($1 >> 8) & 255 )))\\$(printf %03o $(( $1 & 255 )))"; }
# Seeds: an empty file, a file of three packets, a count that shrinks, a
# count of 0, a stream cut short.
{ be 1; be 1; be 0; } >"$work/corpus/empty"
{ be 1; be 3; be 5; printf 'hello\0\0\0'; be 2; be 3; be 1; printf 'x\0\0\0'; be 3; be 3; be 0; } >"$work/corpus/three"
{ be 1; be 3; be 1; printf 'a\0\0\0'; be 2; be 2; be 1; printf 'b\0\0\0'; } >"$work/corpus/shrinks"
{ be 1; be 0; be 1; printf 'a\0\0\0'; } >"$work/corpus/zero"
{ be 1; be 2; be 4; printf 'abcd'; } >"$work/corpus/short"
fuzz_run -max_len=4096 -rss_limit_mb=512 -malloc_limit_mb=8
