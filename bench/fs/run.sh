#!/usr/bin/env bash
# Runs the file store benchmarks on files in DIR (default: a fresh folder in
# the build tree) of MIB mebibytes (default 1024).
#   bench/fs/run.sh [BUILD_DIR [DIR [MIB]]]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
dir=${2:-}
mib=${3:-1024}
if [ -z "$dir" ]; then
  dir=$(mktemp -d "$build/fsbench.XXXXXX")
  trap 'rm -rf "$dir"' EXIT
fi
"$build/bin/fs_copy_bench" "$dir" "$mib"
"$build/bin/fs_transfer_bench" "$dir" "$mib"
