#!/usr/bin/env bash
# Runs every measurement of size, speed and memory and prints each ratio at
# the end (docs/performance.md explains them):
#   - the size of the product and of its sections and resources;
#   - the package readers against bare zlib (bench/ReaderBench);
#   - the peak heap of a whole loader run (bench/MemoryBench);
#   - joxpack build against zlib's deflate: CPU time and peak memory
#     (bench/BuildBench);
#   - joxpack extract against a bare inflate into a file: wall, user and CPU
#     time, peak memory (bench/ExtractBench);
#   - the switch test's growth with the command line (bench/CommandLineBench);
#   - the time to the engine's start under Wine (bench/wine-startup.py).
# Builds what it needs first. The benchmark inputs are made once and kept in
# $JOX_BENCH_DIR (default /tmp/jox-bench, some 860 MB, and room for a 512 MiB
# output file while it runs); each program's output
# goes to build/bench/.
# Usage: scripts/bench.sh [--no-wine]
set -euo pipefail
cd "$(dirname "$0")/.."
wine=1
[ "${1:-}" = "--no-wine" ] && wine=0

scripts/build.sh native i686 x86_64 >/dev/null
out=build/bench
mkdir -p "$out"

{
  echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores," \
    "$(free -g | awk '/^Mem:/ {print $2}') GiB memory, $(uname -sr)"
  echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$out/machine.txt"

echo "== size"
scripts/size.sh build/i686/SetupLdr.exe 2>&1 | tee "$out/size.txt" || true

echo "== package readers against bare zlib"
build/native/bench/ReaderBench 2>&1 | tee "$out/readers.txt"

echo "== peak memory of a whole run"
build/native/bench/MemoryBench 2>&1 | tee "$out/memory.txt"

echo "== joxpack build against zlib's deflate"
build/native/bench/BuildBench 2>&1 | tee "$out/build.txt"

echo "== joxpack extract against a bare inflate into a file"
build/native/bench/ExtractBench 2>&1 | tee "$out/extract.txt"

echo "== the switch test against the length of the command line"
build/native/bench/CommandLineBench 2>&1 | tee "$out/commandline.txt"

if [ "$wine" = 1 ]; then
  echo "== start-up under Wine"
  python3 bench/wine-startup.py 2>&1 | tee "$out/wine-startup.txt"
fi

echo
echo "== summary"
cat "$out/machine.txt"
grep -h -E '^(OK|FAIL):' "$out/size.txt" | sed 's/^/size: /'
grep -h -E '^(RATIO|MEMORY) ' "$out"/readers.txt "$out"/memory.txt "$out"/build.txt "$out"/extract.txt \
  "$out"/commandline.txt
[ "$wine" = 1 ] && grep -h -E '^RATIO ' "$out/wine-startup.txt"
exit 0
