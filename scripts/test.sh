#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the trees, then
#   0. makes the release archives (scripts/dist.sh, which checks them);
#   1. the native tree's tests with CTest: unit tests, sweeps, fuzz seeds,
#      build checks, tools, the release archives' checks (ReleaseArchives,
#      on the archives just made) and the end-to-end tests under Wine;
#   2. the unit tests, sweeps and fuzz seeds again in the asan tree, under
#      AddressSanitizer and UBSan, after a check that the loader's own
#      objects really are instrumented;
#   3. each fuzz target for a short while (JOX_FUZZ_SECONDS, default 15).
# Every part runs even when an earlier one failed; the summary at the end
# names each part's result (for the CTest parts also how many tests were
# skipped or disabled, which CTest's own line hides), and the exit status is
# 1 when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh || exit 1
scripts/build.sh native i686 x86_64 asan fuzz || exit 1

jobs=${JOX_JOBS:-2}
logs=build/test-logs
mkdir -p "$logs"
failed=0

part() {  # name, log file, command...
  local name=$1 log=$2
  shift 2
  echo "==== $name"
  "$@" 2>&1 | tee "$log"
  local status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || failed=1
  return 0
}

part "release archives" "$logs/dist.log" scripts/dist.sh
part "native tests" "$logs/native.log" ctest --test-dir build/native --output-on-failure -j "$jobs"
part "sanitizer tests" "$logs/asan.log" ctest --test-dir build/asan -L 'instrumentation|unit|fuzz' --output-on-failure -j "$jobs"
part "fuzzing" "$logs/fuzz.log" scripts/fuzz.sh "${JOX_FUZZ_SECONDS:-15}"

echo "==== summary"
summary() {  # name, log file, pattern of the line that sums it up
  local line
  line=$(grep -aE "$3" "$2" 2>/dev/null | tail -1)
  printf '%-18s %s\n' "$1:" "${line:-no result (see $2)}"
}
ctest_summary() {  # name, log file: CTest's closing line and the tests it did not run
  local line skipped
  line=$(grep -aE 'tests passed|No tests were found' "$2" 2>/dev/null | tail -1)
  # CTest lists a test that skipped itself (SKIP_RETURN_CODE,
  # SKIP_REGULAR_EXPRESSION, GTEST_SKIP) or is disabled under "The following
  # tests did not run"; its "N% tests passed" counts a skipped test as passed
  # and leaves a disabled one out.
  skipped=$(grep -acE '^[[:space:]]*[0-9]+ - .* \((Skipped|Disabled)\)$' "$2" 2>/dev/null)
  [ -n "$line" ] && line="$line, $skipped skipped" || line="no result (see $2)"
  printf '%-18s %s\n' "$1:" "$line"
  if [ "${skipped:-0}" -ne 0 ]; then
    grep -aE '^[[:space:]]*[0-9]+ - .* \((Skipped|Disabled)\)$' "$2" | sed 's/^[[:space:]]*/                   skipped: /'
  fi
}
summary "release archives" "$logs/dist.log" '^(OK|FAILED)'
ctest_summary "native tests" "$logs/native.log"
ctest_summary "sanitizer tests" "$logs/asan.log"
summary "fuzzing" "$logs/fuzz.log" '^fuzz: '
if [ "$failed" -ne 0 ]; then
  echo "FAILED (logs in $logs)"
  exit 1
fi
echo "all passed"
