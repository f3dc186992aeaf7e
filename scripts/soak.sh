#!/usr/bin/env bash
# Runs the end-to-end tests round after round and counts, for each test, its
# runs and its failures; the first failure of each test is shown whole.
# A tool for measuring how dependable the tests are, not part of the test
# command.
#
#   scripts/soak.sh ROUNDS [--load] [REGEX]
#
# REGEX selects the tests (ctest -R; default: the end-to-end tests of both
# builds). --load keeps every core busy with a CPU load that the script
# starts before the first round and ends after the last. The trees must be
# built (scripts/build.sh native i686 x86_64). JOX_JOBS sets CTest's
# parallelism (default 2, as in the test command). Each round's JUnit file
# and the summary go to build/soak/.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/soak.sh ROUNDS [--load] [REGEX]" >&2; exit 2; }
[ $# -ge 1 ] && [[ $1 =~ ^[1-9][0-9]*$ ]] || usage
rounds=$1
shift
load=0
regex='^e2e\.'
for arg in "$@"; do
  case "$arg" in
    --load) load=1 ;;
    -*) usage ;;
    *) regex=$arg ;;
  esac
done
jobs=${JOX_JOBS:-2}
out=$PWD/build/soak
rm -rf "$out"
mkdir -p "$out"
[ -f build/native/CTestTestfile.cmake ] || { echo "soak: build/native is not built (scripts/build.sh native i686 x86_64)" >&2; exit 1; }

load_pids=()
end_load() {
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
trap end_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if [ "$load" -eq 1 ]; then
  for _ in $(seq "$(nproc)"); do
    # A busy loop of the shell itself: no child to outlive the script.
    ( trap - INT TERM; while :; do :; done ) &
    load_pids+=($!)
  done
  echo "soak: load of ${#load_pids[@]} busy loops started"
fi

started=$(date +%s)
for round in $(seq "$rounds"); do
  t0=$(date +%s)
  status=0
  JOX_E2E_REPORTS=$out/reports ctest --test-dir build/native -R "$regex" -j "$jobs" --output-junit "$out/round-$round.xml" \
    >"$out/round-$round.log" 2>&1 || status=$?
  echo "soak: round $round/$rounds: $(grep -aE 'tests passed' "$out/round-$round.log" | tail -1 || true)" \
       "($(( $(date +%s) - t0 )) s, ctest status $status)"
done
end_load
echo "soak: $rounds rounds in $(( $(date +%s) - started )) s$([ "$load" -eq 1 ] && echo ' under load')"

python3 - "$out" "$rounds" <<'EOF' | tee "$out/summary.txt"
import glob, os, sys
import xml.etree.ElementTree as ET

out, rounds = sys.argv[1], int(sys.argv[2])
tally = {}   # test -> [runs, failures, first failure's report]
for round in range(1, rounds + 1):
    path = os.path.join(out, "round-%d.xml" % round)
    if not os.path.exists(path):
        print("round %d wrote no JUnit file (see round-%d.log)" % (round, round))
        continue
    for case in ET.parse(path).getroot().iter("testcase"):
        name = case.get("name")
        status = case.get("status", "")
        if status in ("disabled", "notrun") or case.find("skipped") is not None:
            continue
        entry = tally.setdefault(name, [0, 0, None])
        entry[0] += 1
        failed = case.find("failure") is not None or case.find("error") is not None or status == "fail"
        if failed:
            entry[1] += 1
            if entry[2] is None:
                text = case.findtext("system-out") or ""
                entry[2] = "round %d:\n%s" % (round, text)
width = max([len(n) for n in tally] + [4])
print("%-*s %5s %8s" % (width, "test", "runs", "failures"))
for name in sorted(tally):
    runs, failures, _ = tally[name]
    print("%-*s %5d %8d" % (width, name, runs, failures))
total_runs = sum(e[0] for e in tally.values())
total_failures = sum(e[1] for e in tally.values())
print("%-*s %5d %8d" % (width, "all", total_runs, total_failures))
# What boxwatch saw of each box: how many copies of the screen it took, and
# how many of them showed the box uncovered and unchanged but without a
# system icon yet (a picture that is not yet the box's own).
boxes = late = late_copies = 0
for path in glob.glob(os.path.join(out, "reports", "*.txt")):
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            if line.startswith("copies "):
                boxes += 1
                unmatched = int(line.split()[2])
                late += unmatched > 0
                late_copies += unmatched
print("boxes read: %d; boxes whose steady copies showed no system icon at first: %d (%d copies)"
      % (boxes, late, late_copies))
for name in sorted(tally):
    if tally[name][2] is not None:
        print("\n==== first failure of %s, %s" % (name, tally[name][2]))
sys.exit(1 if total_failures or not tally else 0)
EOF
