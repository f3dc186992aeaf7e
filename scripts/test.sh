#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the trees, then
#   1. the native tree's tests with CTest: unit tests, sweeps, fuzz seeds,
#      build checks, tools and the end-to-end tests under Wine;
#   2. the unit tests, sweeps and fuzz seeds again in the asan tree, under
#      AddressSanitizer and UBSan, after a check that the loader's own
#      objects really are instrumented;
#   3. each fuzz target for a short while (JOX_FUZZ_SECONDS, default 15).
# Every part runs even when an earlier one failed; the summary at the end
# names each part's result, and the exit status is 1 when any failed.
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

part "native tests" "$logs/native.log" ctest --test-dir build/native --output-on-failure -j "$jobs"
part "sanitizer tests" "$logs/asan.log" ctest --test-dir build/asan -L 'instrumentation|unit|fuzz' --output-on-failure -j "$jobs"
part "fuzzing" "$logs/fuzz.log" scripts/fuzz.sh "${JOX_FUZZ_SECONDS:-15}"

echo "==== summary"
summary() {  # name, log file, pattern of the line that sums it up
  local line
  line=$(grep -aE "$3" "$2" | tail -1)
  printf '%-16s %s\n' "$1:" "${line:-no result (see $2)}"
}
summary "native tests" "$logs/native.log" 'tests passed|No tests were found'
summary "sanitizer tests" "$logs/asan.log" 'tests passed|No tests were found'
summary "fuzzing" "$logs/fuzz.log" '^fuzz: '
if [ "$failed" -ne 0 ]; then
  echo "FAILED (logs in $logs)"
  exit 1
fi
echo "all passed"
