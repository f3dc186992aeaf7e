#!/usr/bin/env bash
# Fetches the zlib source that the Windows builds compile (cmake/Windows.cmake)
# from Debian's source package, once; afterwards the builds need no network.
#
#   scripts/zlib-source.sh [DIR]      (default: $JOX_ZLIB_SOURCE or /opt/jox-zlib)
#
# Leaves the unpacked source, Debian's patches applied, in DIR/zlib and the
# Debian version it came from in DIR/zlib/debian-version. Skipped when DIR
# already holds the expected upstream version. apt downloads through a
# source list and state of its own (deb-src for bookworm, checked against
# Debian's archive keyring; the .dsc and the tarballs are checked against the
# signed index): the system's apt sources stay as they are.
set -euo pipefail
want=1.2.13
dir=${1:-${JOX_ZLIB_SOURCE:-/opt/jox-zlib}}

have_version() {  # the upstream version in an unpacked tree's zlib.h
  sed -n 's/^#define ZLIB_VERSION "\(.*\)"$/\1/p' "$1/zlib.h" 2>/dev/null
}
if [ -f "$dir/zlib/debian-version" ] && [ "$(have_version "$dir/zlib")" = "$want" ]; then
  exit 0
fi
for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null || { echo "zlib-source: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
echo "Fetching the zlib $want source package into $dir"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"  # apt's download user reads and writes below it
mirror=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
chown -R _apt "$work/apt/lists/partial" "$work/src" 2>/dev/null || true
cat >"$work/apt/sources.list" <<EOF
deb-src [signed-by=$keyring] $mirror bookworm main
EOF
apt_own=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
         -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache")
apt-get "${apt_own[@]}" update -qq
# The highest Debian revision of the expected upstream version.
version=$(apt-cache "${apt_own[@]}" showsrc zlib |
  sed -n 's/^Version: //p' | grep -E "^([0-9]+:)?$want[.+~-]" | sort -V | tail -1 || true)
if [ -z "$version" ]; then
  echo "zlib-source: Debian offers no zlib $want source package" >&2
  exit 1
fi
(cd "$work/src" && apt-get "${apt_own[@]}" source --download-only -qq "zlib=$version" >/dev/null)
dsc=$(ls "$work"/src/*.dsc)
# (dpkg-source warns that it cannot check the uploader's signature without
# the developers' keyring; the files were checked against the signed index.)
dpkg-source -x "$dsc" "$work/src/zlib" >"$work/unpack.log" 2>&1 || { cat "$work/unpack.log" >&2; exit 1; }
got=$(have_version "$work/src/zlib")
if [ "$got" != "$want" ]; then
  echo "zlib-source: the source package holds zlib $got, expected $want" >&2
  exit 1
fi
echo "$version" >"$work/src/zlib/debian-version"
mkdir -p "$dir"
rm -rf "$dir/zlib.new" "$dir/zlib"
mv "$work/src/zlib" "$dir/zlib.new"
mv "$dir/zlib.new" "$dir/zlib"
echo "zlib $got from Debian's source package $version in $dir/zlib"
