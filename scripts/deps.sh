#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing, and
# fetches the zlib source the Windows builds compile.
#   scripts/deps.sh        everything the builds, the tests and the demo need,
#                          and the 32-bit route (scripts/i386-route.sh)
#   scripts/deps.sh dist   only what the release archives need (scripts/dist.sh):
#                          the native and MinGW-w64 compilers, CMake, Ninja,
#                          Python, zlib for both sides, dpkg-dev and make
set -euo pipefail
case "${1:-}" in
  "") mode=all ;;
  dist) mode=dist ;;
  *) echo "usage: scripts/deps.sh [dist]" >&2; exit 2 ;;
esac
# The release archives: the Linux joxpack, the two Windows trees; dpkg-source
# unpacks the zlib source package (scripts/zlib-source.sh); make builds the
# sample engine from the archives with its Makefile, as their check does
# (tests/joxpack/test_dist_archive.py).
packages=(
  cmake ninja-build g++ python3 zlib1g-dev
  g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32 libz-mingw-w64-dev
  dpkg-dev make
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
  # The locales from which Wine takes the ANSI code pages other than 1252
  # (tests/e2e/test_double_byte.py, tests/e2e/test_code_pages.py).
  packages+=(locales)
  # A Japanese font, so that the demo's picture of the Japanese question
  # shows its characters (Wine takes the system's fonts).
  packages+=(fonts-ipafont-gothic)
  # The fonts with which Wine draws the boxes' Korean (WenQuanYi Micro Hei)
  # and Vietnamese (Liberation 2: Debian 12's first Liberation lacks ư, ơ
  # and the combining tone marks) (tests/e2e/test_box_fonts.py).
  packages+=(fonts-wqy-microhei fonts-liberation2)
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

# The locales from which Wine takes each ANSI code page (the e2e tests of
# code pages: tests/e2e/wine_session.py, LOCALES), generated once. locale -a
# lists "ru_RU.UTF-8" as "ru_RU.utf8".
if [ "$mode" = all ]; then
  locales=(ar_EG.UTF-8 el_GR.UTF-8 he_IL.UTF-8 ja_JP.UTF-8 ko_KR.UTF-8 lt_LT.UTF-8 pl_PL.UTF-8 ru_RU.UTF-8
           th_TH.UTF-8 tr_TR.UTF-8 vi_VN.UTF-8 zh_CN.UTF-8 zh_TW.UTF-8)
  have=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | tr -d '-')
  wanted=()
  for l in "${locales[@]}"; do
    key=$(printf '%s' "$l" | tr '[:upper:]' '[:lower:]' | tr -d '-')
    grep -qx "$key" <<<"$have" || wanted+=("$l")
  done
  if [ ${#wanted[@]} -gt 0 ]; then
    echo "Generating the locales ${wanted[*]}"
    for l in "${wanted[@]}"; do
      # Debian's list names vi_VN's UTF-8 locale "vi_VN UTF-8"; the others "xx_YY.UTF-8 UTF-8".
      entry="$l UTF-8"
      grep -q "^# *$entry\$\|^$entry\$" /etc/locale.gen || entry="${l%.UTF-8} UTF-8"
      sed -i "s/^# *\($entry\)\$/\1/" /etc/locale.gen
      grep -qx "$entry" /etc/locale.gen || echo "$entry" >>/etc/locale.gen
    done
    locale-gen >/dev/null
  fi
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
