# Shared by the fuzzing steps of .ci/steps (sourced, not a step itself).
#   fuzz_prepare TARGET DEFAULT_SECONDS
# builds the libFuzzer target TARGET with clang in its own build folder
# (build-fuzz), makes a fresh work folder with an empty corpus/ that is
# removed on exit, and sets $fuzz_dir, $fuzz_work and $fuzz_seconds
# (FUZZ_SECONDS, else DEFAULT_SECONDS).
#   fuzz_run [LIBFUZZER_OPTION...]
# then runs the target on the corpus for $fuzz_seconds with those options;
# a crash, leak or sanitizer report fails the step: the targets are built to
# stop at the first report, and a report found in the run's output fails the
# step even where the target's exit status would not.
fuzz_prepare() {
  fuzz_target=$1
  fuzz_seconds=${FUZZ_SECONDS:-$2}
  local top
  top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  fuzz_dir=$top/build-fuzz
  cmake -S "$top" -B "$fuzz_dir" -DKVW_FUZZ=ON -DKVW_WERROR="${KVW_WERROR:-0}" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$fuzz_dir" -j 8 --target "$fuzz_target"
  fuzz_work=$(mktemp -d)
  trap 'rm -rf "$fuzz_work"' EXIT
  mkdir "$fuzz_work/corpus"
}

fuzz_run() {
  cd "$fuzz_work"
  local status=0
  ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$fuzz_dir/bin/$fuzz_target" -max_total_time="$fuzz_seconds" "$@" -print_final_stats=1 corpus \
    2>&1 | tee "$fuzz_work/output" || status=$?
  if grep -qE 'runtime error:|^==[0-9]+==ERROR: |^SUMMARY: [A-Za-z]*Sanitizer' "$fuzz_work/output"; then
    echo "fuzz step: $fuzz_target made a sanitizer report (above)" >&2
    return 1
  fi
  if [ "$status" != 0 ]; then
    echo "fuzz step: $fuzz_target ended with status $status" >&2
    return 1
  fi
}
