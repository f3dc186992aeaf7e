#!/usr/bin/env bash
# Configures and builds the three trees: build/native (tests and tools),
# build/i686 (the product) and build/x86_64 (what runs under wine64 here).
# build/asan (native tests under AddressSanitizer and UBSan) and build/fuzz
# (only the libFuzzer targets, see fuzz/CMakeLists.txt) on request.
# Usage: scripts/build.sh [native] [i686] [x86_64] [asan] [fuzz]   (default: the first three)
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(native i686 x86_64)
jobs=${JOX_JOBS:-2}
for t in "${targets[@]}"; do
  only=()
  case "$t" in
    native) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) args=(-DCMAKE_BUILD_TYPE=Debug -DJOX_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    fuzz)
      args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DJOX_FUZZ=ON -DJOX_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
      only=(--target fuzzers) ;;
    i686 | x86_64) args=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-$t.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel) ;;
    *) echo "unknown build: $t" >&2; exit 2 ;;
  esac
  if [ ! -f "build/$t/build.ninja" ]; then
    cmake -S . -B "build/$t" -G Ninja "${args[@]}" >/dev/null
  fi
  cmake --build "build/$t" -j "$jobs" "${only[@]}"
done
