#!/usr/bin/env bash
# The release archives, in dist/:
#   jox-installer-<version>-linux-x86_64.tar.gz   the installation tree
#       (bin/joxpack, share/man/man1/joxpack.1, share/jox-installer/...) and
#       a README with the commands that install it
#   jox-installer-<version>-windows.zip           joxpack.exe, the loaders and
#       stand-in engines (i686/, x86_64/), the sample engine's source, the
#       messages files, the list of known loaders, the docs, the license and
#       a README.txt; its text files have CR LF line ends
#   SHA256SUMS                                     of both
# <version> is CMake's project(VERSION). The archives are reproducible: the
# same commit gives the same bytes in any directory (every program in them is
# built to the same bytes, and scripts/dist_archive.py fixes their order,
# owners, modes and times). Times are SOURCE_DATE_EPOCH, by default the time
# of the last commit.
#   scripts/dist.sh        prints each archive's files, sizes and SHA-256,
#                          then checks what the archives hold
#                          (tests/joxpack/test_dist_archive.py)
# Installs first what the builds need, when missing: scripts/deps.sh dist.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh dist
version=$(sed -n 's/^project(JoxInstaller VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "dist: no project(VERSION) in CMakeLists.txt" >&2; exit 1; }
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) ||
    { echo "dist: not a git checkout: set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH

# The Windows trees (loaders, stand-in engines, joxpack.exe) and the Linux
# joxpack of the release build.
scripts/build.sh i686 x86_64 dist

stage=build/dist-stage
rm -rf "$stage" dist
mkdir -p "$stage" dist

# Linux: the installation tree, as cmake --install makes it.
linux=jox-installer-$version
cmake --install build/dist --prefix "$PWD/$stage/$linux" --strip >/dev/null
# The archives' READMEs, with the version (scripts/archive-readme/).
readme() { sed "s/@VERSION@/$version/g" "scripts/archive-readme/$1.txt"; }
readme linux >"$stage/$linux/README"

# Windows: joxpack.exe with what it finds beside itself.
windows=jox-installer-$version-windows
w=$stage/$windows
share=$stage/$linux/share/jox-installer
mkdir -p "$w"
cp build/x86_64/tools/joxpack/joxpack.exe "$w/"
cp -r "$share/i686" "$share/x86_64" "$share/messages" "$share/docs" "$share/sample-engine" "$w/"
cp "$share/known-loaders.txt" "$w/"
cp LICENSE "$w/LICENSE.txt"
cp THIRD-PARTY "$w/THIRD-PARTY.txt"
readme windows >"$w/README.txt"
# Windows' line ends in every text file (joxpack reads messages files and
# lists of known loaders with either).
find "$w" -type f \( -name '*.txt' -o -name '*.md' -o -name '*.c' -o -name Makefile \) -exec sed -i 's/$/\r/' {} +

python3 scripts/dist_archive.py tar.gz "$stage/$linux" "dist/$linux-linux-x86_64.tar.gz"
python3 scripts/dist_archive.py zip "$w" "dist/$windows.zip"
(cd dist && sha256sum -- *.tar.gz *.zip >SHA256SUMS)

for archive in dist/*.tar.gz dist/*.zip; do
  echo "== $archive ($(stat -c %s "$archive") bytes)"
  python3 scripts/dist_archive.py list "$archive"
done
echo "== dist/SHA256SUMS (SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH)"
cat dist/SHA256SUMS

# What the archives hold: the files the guides name, the known loaders, the
# notices of what is linked in.
echo "== checking the archives"
JOX_DIST_DIR=$PWD/dist PYTHONDONTWRITEBYTECODE=1 python3 -m unittest -q tests/joxpack/test_dist_archive.py
