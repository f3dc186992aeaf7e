#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing, and
# fetches the zlib source the Windows builds compile.
#   scripts/deps.sh        everything the builds, the tests and the demo need,
#                          and the 32-bit route (scripts/i386-route.sh)
#   scripts/deps.sh dist   only what the release archives need (scripts/dist.sh):
#                          the native and MinGW-w64 compilers, CMake, Ninja,
#                          Python, zlib for both sides and dpkg-dev
set -euo pipefail
case "${1:-}" in
  "") mode=all ;;
  dist) mode=dist ;;
  *) echo "usage: scripts/deps.sh [dist]" >&2; exit 2 ;;
esac
# The release archives: the Linux joxpack, the two Windows trees; dpkg-source
# unpacks the zlib source package (scripts/zlib-source.sh).
packages=(
  cmake ninja-build g++ python3 zlib1g-dev
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 libz-mingw-w64-dev
  dpkg-dev
)
if [ "$mode" = all ]; then
  # clang and libclang-rt-dev both follow the distribution's default clang
  # version, so the sanitizer and libFuzzer runtimes match the compiler.
  packages+=(clang libclang-rt-dev libgtest-dev googletest libbenchmark-dev)
  packages+=(wine64 xvfb imagemagick icoutils osslsigncode openssl hyperfine)
  # The static analysis test (tests/build/clang_tidy.py).
  packages+=(clang-tidy)
  # groff checks the man page joxpack(1) (tests/joxpack/check_manpage.py).
  packages+=(groff-base)
  # The Japanese locale from which Wine takes the double-byte ANSI code page
  # 932 (tests/e2e/test_double_byte.py).
  packages+=(locales)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# ja_JP.UTF-8, generated once (locale -a lists it as "ja_JP.utf8").
if [ "$mode" = all ] && ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  echo "Generating the locale ja_JP.UTF-8"
  sed -i 's/^# *\(ja_JP\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'ja_JP.UTF-8 UTF-8' /etc/locale.gen || echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null
fi

# The route on which the 32-bit product runs under Wine here (qemu-i386).
# A failure is reported, not fatal: the 32-bit end-to-end tests then fail
# with the reason, and the demo falls back to the x86_64 build.
if [ "$mode" = all ] && ! "$(dirname "$0")/i386-route.sh"; then
  echo "deps: the 32-bit route could not be set up (scripts/i386-route.sh)" >&2
fi

# The zlib source that the Windows builds compile into the loader: fetched
# once, then kept.
"$(dirname "$0")/zlib-source.sh"
