#!/usr/bin/env bash
# Builds the product loader twice from copies of the source tree in two
# different directories, each configured afresh, and checks that both files
# are the same bytes, and the same as the tree's own build when there is one
# (and as REFERENCE, which must exist when it is given).
#
#   tests/build/reproducible.sh [REFERENCE]   (default: build/i686/SetupLdr.exe)
#
# Prints each file's SHA-256; the exit status is 1 when any two differ.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
reference=${1:-$source_dir/build/i686/SetupLdr.exe}
# A reference that was named must be there: no comparison is left out.
if [ $# -ge 1 ] && [ ! -f "$reference" ]; then
  echo "FAIL: $reference is missing (scripts/build.sh i686)"
  exit 1
fi
jobs=${JOX_JOBS:-2}
work=$(mktemp -d "${TMPDIR:-/tmp}/jox-repro.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Two places whose paths differ in name and length.
dirs=("$work/a" "$work/second-checkout/of/the/loader")
files=()
for dir in "${dirs[@]}"; do
  mkdir -p "$dir"
  # The sources as they are in the tree (committed or not), without builds.
  (cd "$source_dir" && tar --exclude=./build --exclude=./.git -cf - .) | tar -xf - -C "$dir"
  cmake -S "$dir" -B "$dir/build/i686" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$dir/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
  cmake --build "$dir/build/i686" -j "$jobs" --target SetupLdr >"$work/build.log" 2>&1 ||
    { cat "$work/build.log"; exit 1; }
  files+=("$dir/build/i686/SetupLdr.exe")
done
if [ -f "$reference" ]; then files+=("$reference"); fi

status=0
sha256sum "${files[@]}"
for f in "${files[@]:1}"; do
  if ! cmp "${files[0]}" "$f"; then status=1; fi
done
if [ "$status" -eq 0 ]; then
  echo "reproducible: ${#files[@]} builds, the same $(stat -c %s "${files[0]}") bytes"
else
  echo "FAIL: the builds differ"
fi
exit "$status"
