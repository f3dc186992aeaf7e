#!/usr/bin/env bash
# Runs the libFuzzer targets (fuzz/) for a while each and sums up what they
# found.
#
#   scripts/fuzz.sh [SECONDS-PER-TARGET] [TARGET...]
#
# Default: 60 seconds for each of the targets below. Builds build/fuzz first
# (clang, AddressSanitizer, UBSan, libFuzzer) and writes the seed corpora into
# it. New inputs the fuzzer finds are kept in build/fuzz/corpus/<target> and
# used again by the next run; inputs that crash, leak, hang or exhaust memory
# land in build/fuzz/artifacts/<target>/. Each input may take 10 seconds
# before it counts as a hang. A target stops at its first finding. Exits with
# 1 when anything was found.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
all=(package messages blockreader readentry inflate joxpack)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

if ! built=$(scripts/build.sh fuzz 2>&1); then
  echo "$built"
  exit 1
fi
tree=build/fuzz
# Coverage and the sanitizers must reach the loader's own code.
python3 tests/build/check_instrumented.py "$tree" || exit 1
"$tree/fuzz/fuzzseeds" "$tree/seeds"

total_execs=0
total=(0 0 0 0)  # crashes, leaks, hangs, out of memory
printf '%-12s %8s %12s %8s %8s %6s %6s %6s\n' target seconds executions corpus crashes leaks hangs oom
for t in "${targets[@]}"; do
  fuzzer="$tree/fuzz/${t}_fuzz"
  [ -x "$fuzzer" ] || { echo "no fuzz target $t" >&2; exit 2; }
  corpus="$tree/corpus/$t"
  artifacts="$tree/artifacts/$t"
  log="$tree/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  inputs=("$corpus" "$tree/seeds/$t")
  [ -d "fuzz/regressions/$t" ] && inputs+=("fuzz/regressions/$t")
  before=$(find "$artifacts" -type f | sort)
  start=$(date +%s)
  status=0
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "${inputs[@]}" >"$log" 2>&1 || status=$?
  elapsed=$(( $(date +%s) - start ))
  new=$(comm -13 <(echo "$before") <(find "$artifacts" -type f | sort) | grep -v '^$' || true)
  count() { printf '%s\n' "$new" | grep -c "/$1-" || true; }
  found=("$(count crash)" "$(count leak)" "$(count timeout)" "$(count oom)")
  # A failure without an artifact (the fuzzer could not start) is a crash too.
  if [ "$status" -ne 0 ] && [ -z "$new" ]; then found[0]=1; fi
  execs=$(grep -ao 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)
  [ -n "$execs" ] || execs=$(grep -ao '^#[0-9]*' "$log" | tr -d '#' | sort -n | tail -1 || true)
  execs=${execs:-0}
  size=$(find "$corpus" -type f | wc -l)
  printf '%-12s %8s %12s %8s %8s %6s %6s %6s\n' "$t" "$elapsed" "$execs" "$size" "${found[@]}"
  total_execs=$((total_execs + execs))
  for i in 0 1 2 3; do total[i]=$((total[i] + found[i])); done
  if [ -n "$new" ]; then
    printf '%s\n' "$new" | sed 's/^/    /'
    echo "    log: $log"
  fi
done
echo "fuzz: ${total_execs} executions; crashes ${total[0]}, leaks ${total[1]}, hangs ${total[2]}, out of memory ${total[3]}"
[ $((total[0] + total[1] + total[2] + total[3])) -eq 0 ]
