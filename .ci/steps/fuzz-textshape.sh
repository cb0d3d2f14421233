#!/usr/bin/env bash
# Builds the textshape scanner's libFuzzer target with clang in its own build
# folder and runs it for a bounded time; a crash, leak or sanitizer report
# fails the step. FUZZ_SECONDS sets the time (default 60).
set -euo pipefail
. "$(dirname "$0")/../fuzz-step.sh"
fuzz_prepare shape_fuzz 60
work=$fuzz_work
# Seeds: a load stream, body text with every kind of token, and long runs.
printf '\001\021\003\040*** BRS DOCUMENT BOUNDARY ***\n..TI:\nTitle\n..TEXT:\nOne two.  Three!\n\n\nFour\n' >"$work/corpus/load"
printf '\010\042\005\010Hello world!  How are you?\nFine. U.S. 3.14 x (end).  \t\r\n..Label-1:rest\n' >"$work/corpus/body"
{ printf '\000\377\377\377'; head -c 1100 /dev/zero | tr '\0' 'w'; printf ' .'; head -c 1100 /dev/zero | tr '\0' ' '; } >"$work/corpus/long"
fuzz_run -max_len=8192 -rss_limit_mb=1024
