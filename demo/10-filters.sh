#!/usr/bin/env bash
# The two full-text load filters on sample input: textscrub turns junk bytes,
# tabs and carriage returns into plain text; textshape cuts the body text of
# a small load stream into short sentences and paragraphs.
set -euo pipefail
: "${KVW_BIN:?KVW_BIN must name the built programs}"

say() { printf '\n=== %s\n' "$*"; }
for prog in textscrub textshape; do
  if [ ! -x "$KVW_BIN/$prog" ]; then
    echo "filters demo: $prog is not built, nothing to show"
    exit 0
  fi
done

say "textscrub: a Latin-1 line with a tab, a control byte and CR LF"
sample() { printf 'caf\351 na\357ve\tprice:\0011.50 \r\n\tindented\r\n'; }
sample | od -c | sed 's/^/    in: /'
sample | "$KVW_BIN/textscrub" | od -c | sed 's/^/   out: /'

say "textshape -l -s 4 -p 2 -w 8: a load stream of two documents"
stream='*** BRS DOCUMENT BOUNDARY ***
..TI:
A sample document
..TEXT:
The file store keeps every copy of a content file under its cookie.  Copies move between stores!
..AU:
Smith, J.
*** BRS DOCUMENT BOUNDARY ***
..TEXT:
Supercalifragilistic words are counted in pieces.
'
printf '%s' "$stream" | sed 's/^/    in: /'
echo
out=$(mktemp "${TMPDIR:-/tmp}/textshape-demo.XXXXXX")
trap 'rm -f "$out"' EXIT
printf '%s' "$stream" | "$KVW_BIN/textshape" -l -s 4 -p 2 -w 8 2>&1 >"$out" | sed 's/^/  warn: /'
sed 's/^/   out: /' "$out"
