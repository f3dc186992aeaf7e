#!/usr/bin/env bash
# Prints the size of the loader executable, of each of its sections and of
# each of its resources, and the largest functions and tables of the objects
# it was linked from; fails when the file is over the size budget.
#
# Usage: scripts/size.sh [EXE] [BUDGET]
#   EXE     default build/i686/SetupLdr.exe (the product; scripts/build.sh i686)
#   BUDGET  bytes, default $JOX_SIZE_BUDGET or 32768 (32 KiB)
set -euo pipefail
if [ $# -ge 1 ]; then exe=$(realpath -m "$1"); fi
cd "$(dirname "$0")/.."
exe=${exe:-build/i686/SetupLdr.exe}
budget=${2:-${JOX_SIZE_BUDGET:-32768}}

if [ ! -f "$exe" ]; then
  echo "size: $exe does not exist; build it first (scripts/build.sh i686)" >&2
  exit 1
fi
objdump=objdump
for candidate in i686-w64-mingw32-objdump x86_64-w64-mingw32-objdump; do
  if command -v "$candidate" >/dev/null; then objdump=$candidate; break; fi
done
for tool in "$objdump" wrestool python3; do
  command -v "$tool" >/dev/null || { echo "size: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done

size=$(stat -c %s "$exe")
headers=$("$objdump" -h "$exe")
private=$("$objdump" -p "$exe")
resources=$(wrestool -l "$exe" 2>/dev/null || true)

# The objects the loader is linked from, when the tree that built it is the
# one beside it: their sections are the cost of each function and table.
objects=$(find "$(dirname "$exe")/CMakeFiles" -name '*.obj' \( -path '*/loader.dir/*' -o -path '*/jox_inflate.dir/*' \) 2>/dev/null | sort || true)

SIZE=$size BUDGET=$budget EXE=$exe HEADERS=$headers PRIVATE=$private RESOURCES=$resources \
OBJECTS=$objects OBJDUMP=$objdump python3 - <<'EOF'
import os, re, subprocess, sys

size = int(os.environ["SIZE"])
budget = int(os.environ["BUDGET"])
align = 512
m = re.search(r"^FileAlignment\s+([0-9a-fA-F]+)", os.environ["PRIVATE"], re.M)
if m:
    align = int(m.group(1), 16)

print("%s: %d bytes (budget %d)" % (os.environ["EXE"], size, budget))
print()
# room: what the section can grow by before it takes another step of the
# file alignment, and the file with it.
print("%-10s %9s %9s %9s" % ("section", "size", "in file", "room"))
in_sections = 0
for line in os.environ["HEADERS"].splitlines():
    m = re.match(r"\s*\d+\s+(\S+)\s+([0-9a-f]+)\s", line)
    if not m:
        continue
    name, raw = m.group(1), int(m.group(2), 16)
    # Uninitialised data takes no room in the file.
    on_disk = 0 if name == ".bss" else -(-raw // align) * align
    in_sections += on_disk
    print("%-10s %9d %9d %9s" % (name, raw, on_disk, "" if name == ".bss" else on_disk - raw))
print("%-10s %9s %9d" % ("headers", "", size - in_sections))

names = {"1": "cursor", "2": "bitmap", "3": "icon", "6": "string", "10": "rcdata",
         "14": "group_icon", "16": "version", "24": "manifest"}
print()
print("%-34s %9s" % ("resource", "size"))
total = 0
for line in os.environ["RESOURCES"].splitlines():
    m = re.match(r"--type=(\S+) --name=(\S+)(?: --language=(\S+))?.*size=(\d+)", line)
    if not m:
        continue
    kind, name, lang, n = m.group(1), m.group(2).strip("'"), m.group(3) or "-", int(m.group(4))
    total += n
    print("%-34s %9d" % ("%s %s (language %s)" % (names.get(kind, "type " + kind), name, lang), n))
print("%-34s %9d" % ("all resources", total))
print()

# Every function and table is a section of its own in the objects
# (-ffunction-sections); the objects also carry that code as compiled before
# link-time optimisation, which merges and inlines across units, so these are
# each part's cost before the link: a guide to what a change adds.
parts = []
for obj in os.environ["OBJECTS"].split():
    listing = subprocess.run([os.environ["OBJDUMP"], "-h", obj], stdout=subprocess.PIPE,
                             universal_newlines=True).stdout
    unit = os.path.basename(obj).rsplit(".", 2)[0]
    for line in listing.splitlines():
        m = re.match(r"\s*\d+\s+(\.(?:text|rdata|data|bss)\S*)\s+([0-9a-f]+)\s", line)
        if m and int(m.group(2), 16):
            name = m.group(1)
            kind, _, symbol = name.partition("$")
            parts.append((int(m.group(2), 16), kind, symbol or "(unit)", unit))
if parts:
    parts.sort(key=lambda p: (-p[0], p[3], p[2]))
    top = parts[:20]
    names = subprocess.run(["c++filt"], input="\n".join(p[2] for p in top), stdout=subprocess.PIPE,
                           universal_newlines=True).stdout.splitlines()
    print("largest parts, before link-time optimisation:")
    print("%9s  %-6s %-12s %s" % ("size", "kind", "unit", "function or table"))
    for (n, kind, _, unit), name in zip(top, names):
        print("%9d  %-6s %-12s %s" % (n, kind, unit, name[:100]))
    print()
if size > budget:
    print("FAIL: %d bytes is %d over the budget of %d" % (size, size - budget, budget))
    sys.exit(1)
print("OK: %d bytes, %d under the budget of %d" % (size, budget - size, budget))
EOF
