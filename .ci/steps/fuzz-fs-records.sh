#!/usr/bin/env bash
# Builds the file store record decoder's libFuzzer target with clang in its
# own build folder and runs it for a bounded time; a crash, leak, sanitizer
# report or an allocation past the memory limit fails the step.
# FUZZ_SECONDS sets the time (default 30).
set -euo pipefail
. "$(dirname "$0")/../fuzz-step.sh"
fuzz_prepare fs_records_fuzz 30
work=$fuzz_work
# Seeds: an empty Request, a Request with strings, packets and replies, and
# huge lengths.
be() { printf "\\$(printf %03o $(( ($1 >> 24) & 255 )))\\$(printf %03o $(( ($1 >> 16) & 255 )))\\$(printf %03o $(( ($1 >> 8) & 255 )))\\$(printf %03o $(( $1 & 255 )))"; }
{ be 1; be -1; be 0; be 0; be 0; be 0; be 0; be 0; be 1; be 0; be 0; be 0; be 0; } >"$work/corpus/empty"
{ be 3; be -1; be 2; printf 'me\0\0'; be 5; be 3; printf 'abc\0'; be 0; be 0; be 1; printf 'a\0\0\0'; be 1; be 3; printf 'ABC\0'; be 0; be 0; be 0;
  be 1; be 2; be 5; printf 'hello\0\0\0'; be 2; be 2; be 0; be 0; be 100; } >"$work/corpus/exchange"
{ be 1; be 0; be -16; printf 'x'; } >"$work/corpus/huge"
fuzz_run -max_len=65536 -rss_limit_mb=512 -malloc_limit_mb=8
