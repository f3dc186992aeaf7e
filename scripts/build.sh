#!/usr/bin/env bash
# Configures and builds the three trees: build/native (tests and tools),
# build/i686 (the product) and build/x86_64 (what runs under wine64 here).
# build/asan (native tests under AddressSanitizer and UBSan), build/fuzz
# (only the libFuzzer targets, see fuzz/CMakeLists.txt) and build/dist (the
# Linux joxpack as the release archives carry it, scripts/dist.sh) on request.
# Usage: scripts/build.sh [native] [i686] [x86_64] [asan] [fuzz] [dist]   (default: the first three)
# JOX_CMAKE_ARGS adds configure options to every tree named, for example
#   JOX_CMAKE_ARGS="-DJOX_SIZE_BUDGET=33280" scripts/build.sh i686
# A tree is configured again, from a fresh cache, whenever its configure
# arguments differ from those it was last configured with (kept in
# build/<tree>/.jox-configure-args), so no changed option is silently ignored.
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
    # Release: no debug information, the C++ and GCC runtimes linked in
    # (the tool then needs only the C library and zlib), and the same bytes
    # from every checkout: no build-ID note, whose hash would cover the
    # source paths in the symbol table before stripping. No tests: the tree
    # needs only what scripts/deps.sh dist installs.
    dist)
      args=(-DCMAKE_BUILD_TYPE=Release -DJOX_TESTS=OFF
            "-DCMAKE_EXE_LINKER_FLAGS=-static-libstdc++ -static-libgcc -Wl,--build-id=none")
      only=(--target joxpack joxpack_manpage) ;;
    i686 | x86_64) args=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-$t.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel) ;;
    *) echo "unknown build: $t" >&2; exit 2 ;;
  esac
  # shellcheck disable=SC2206  # JOX_CMAKE_ARGS is a list of words
  args+=(${JOX_CMAKE_ARGS:-})
  record="build/$t/.jox-configure-args"
  wanted=$(printf '%s\n' "${args[@]}")
  if [ ! -f "build/$t/build.ninja" ] || [ ! -f "$record" ] || [ "$(cat "$record")" != "$wanted" ]; then
    fresh=()
    [ -f "build/$t/CMakeCache.txt" ] && { echo "build/$t: configure arguments changed, configuring again"; fresh=(--fresh); }
    rm -f "$record"
    cmake "${fresh[@]}" -S . -B "build/$t" -G Ninja "${args[@]}" >/dev/null
    printf '%s\n' "$wanted" >"$record"
  fi
  cmake --build "build/$t" -j "$jobs" "${only[@]}"
done
