# The one way a shell test gives up when it cannot get what it needs (sourced):
#
#   . "$KVW_SRC/testing/skip.sh"
#   kvw_skip "test hosts need root"
#
# kvw_skip REASON ends the test as skipped (exit status 77, which CTest takes
# as "skipped") with the reason on standard error; with KVW_NO_SKIP set (CI
# sets it to 1) it ends it as failed (exit status 1) instead, saying why.
kvw_skip() {
  if [ -n "${KVW_NO_SKIP:-}" ] && [ "${KVW_NO_SKIP}" != 0 ]; then
    echo "FAIL: cannot run here, and KVW_NO_SKIP forbids skipping: $*" >&2
    exit 1
  fi
  echo "SKIP: $*" >&2
  exit 77
}
