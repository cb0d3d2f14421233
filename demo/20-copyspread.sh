#!/usr/bin/env bash
# copyspread on the embedded default: a sample SQLite database made by kvwload
# from schema/sample.load (three file stores, a few documents, three
# distribution entries), an ini file naming it, and the plan that copyspread
# prints. Everything made here lies in one temporary folder, removed at the end.
set -euo pipefail
: "${KVW_BIN:?KVW_BIN must name the built programs}" "${KVW_SRC:?KVW_SRC must name the source tree}"

say() { printf '\n=== %s\n' "$*"; }

for prog in copyspread kvwload; do
  if [ ! -x "$KVW_BIN/$prog" ]; then
    echo "copyspread demo: $prog is not built, nothing to show"
    exit 0
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/copyspread-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

say "copyspread: a sample database from schema/sample.load"
"$KVW_BIN/kvwload" sqlite "$work/sample.sqlite" "$KVW_SRC/schema/sample.load"
cat >"$work/kvwserver.ini" <<INI
[RDBMS]
DatabaseId=$work/sample.sqlite
[KVWServer]
PathSeparator=/
INI
echo "distribution entries (path, AllVersions, AllRenditions, OtherAttach, target stores):"
sqlite3 -separator '  ' "$work/sample.sqlite" \
  "SELECT d.docpath, p.allversions, p.allrenditions, p.otherattach,
          (SELECT group_concat(filestoreid, ',') FROM st_distfilestore f WHERE f.docid = d.docid)
   FROM st_docobj d JOIN st_distparams p ON p.docid = d.docid ORDER BY d.docpath" |
  sed 's/^/    /'

say "copyspread: the copies that the stores still lack"
status=0
KVWSERVER="$work/kvwserver.ini" "$KVW_BIN/copyspread" >"$work/plan" || status=$?
sed 's/^/    /' "$work/plan"
echo "exit status $status; trace in /tmp/distribution.log"
# TRVLR: the PDF rendition of the travel policy's current version, for EAST
# (/corp wants every version and renditions in the version's format only).
# RPTQA, RPTQN: the Q1 report's content and notes, for /corp/reports (EAST and
# WEST, other attachments too); EAST already has RPTQA.
# Nothing for /eng: it wants no attachments other than renditions.
exit "$status"
