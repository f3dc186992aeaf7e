#!/usr/bin/env bash
# Sets up the route on which the 32-bit loader runs here: this kernel cannot
# execute 32-bit ELF files, so Debian's i386 Wine loader runs under qemu-i386
# in user mode, while the wineserver and every 64-bit Windows program (the
# test helpers) stay native in a WoW64 prefix.
#
#   scripts/i386-route.sh [TREE]        (default: $JOX_I386_ROUTE or /opt/jox-i386)
#
# Afterwards TREE/lib/wine/wine64 runs 32- and 64-bit Windows programs; see
# tests/e2e/README.md. Skipped when TREE is complete for the installed Wine.
#
# What it changes on the system (as root): i386 is added to dpkg's
# architectures and libwine:i386 (Wine's i386 DLLs and the i386 libraries
# they need) and gcc-multilib are installed. Not installed: wine32:i386 (it
# would make /usr/bin/wine choose the i386 loader, which this kernel cannot
# start) and qemu-user (bookworm's 7.2 starts each process in seconds and
# crashes Wine's services; the 10.x build from bookworm-backports is fetched
# through an apt state of our own and unpacked into TREE). The system's apt
# sources stay as they are.
set -euo pipefail
tree=${1:-${JOX_I386_ROUTE:-/opt/jox-i386}}
here=$(cd "$(dirname "$0")" && pwd)
export DEBIAN_FRONTEND=noninteractive

# -- system packages ---------------------------------------------------------
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt-get update -qq
fi
need=()
for p in libwine:i386 wine64 gcc-multilib; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "Installing: ${need[*]}"
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null ||
    { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null; }
fi
wine_version=$(dpkg-query -W -f='${Version}' libwine:i386)
stamp="$tree/route-ready"
if [ -f "$stamp" ] && grep -qxF "wine $wine_version" "$stamp" && [ -x "$tree/lib/wine/qemu-i386" ]; then
  exit 0
fi
echo "Setting up the 32-bit route in $tree (wine $wine_version)"

# -- qemu-user from bookworm-backports and the i386 Wine loader --------------
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mirror=$(awk '/^URIs:/ && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/debs"
echo "deb [arch=amd64 signed-by=$keyring] $mirror bookworm-backports main" >"$work/apt/sources.list"
apt_own=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
         -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache")
apt-get "${apt_own[@]}" update -qq
# apt fetches as its unprivileged user: let it reach its own state.
chmod 755 "$work"
chown -R _apt "$work/apt" "$work/debs" 2>/dev/null || true
(cd "$work/debs" &&
  apt-get "${apt_own[@]}" download -qq qemu-user/bookworm-backports &&
  apt-get download -qq "wine32:i386=$wine_version")
mkdir "$work/x"
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/x"; done

# -- the tree ----------------------------------------------------------------
# Wine derives everything from its loader's own directory <bin>: ntdll.so in
# <bin>/../<triplet>/wine, its data in <bin>/../../share/wine, and each new
# process is exec'd as "<bin>/wine-preloader <bin>/wine ...". Our
# "preloader" starts the i386 loader under qemu instead.
rm -rf "$tree.new"
mkdir -p "$tree.new/lib/wine" "$tree.new/lib/i386-linux-gnu" "$tree.new/lib/x86_64-linux-gnu" "$tree.new/share"
install -m755 "$work/x/usr/bin/qemu-i386" "$tree.new/lib/wine/qemu-i386"
install -m755 "$work/x/usr/lib/wine/wine" "$tree.new/lib/wine/wine"
install -m755 /usr/lib/wine/wine64 "$tree.new/lib/wine/wine64"
ln -s /usr/lib/wine/wineserver64 "$tree.new/lib/wine/wineserver"
ln -s /usr/lib/i386-linux-gnu/wine "$tree.new/lib/i386-linux-gnu/wine"
ln -s /usr/lib/x86_64-linux-gnu/wine "$tree.new/lib/x86_64-linux-gnu/wine"
ln -s /usr/share/wine "$tree.new/share/wine"
cat >"$tree.new/lib/wine/wine-preloader" <<'EOF'
#!/bin/sh
# Called by Wine as "wine-preloader <bindir>/wine args...": runs the i386
# loader under qemu-i386. WINELOADERNOEXEC keeps the loader from exec'ing
# itself again; trapfix.so repairs the fault trap numbers (see trapfix.c).
d=$(dirname "$0")
WINELOADERNOEXEC=1 exec "$d/qemu-i386" -E LD_PRELOAD="$d/trapfix.so" -L / "$@"
EOF
chmod 755 "$tree.new/lib/wine/wine-preloader"
gcc -m32 -O2 -fPIC -fno-stack-protector -shared -o "$tree.new/lib/wine/trapfix.so" "$here/i386-route/trapfix.c" -ldl
"$tree.new/lib/wine/qemu-i386" --version | head -1 >"$tree.new/route-ready"
echo "wine $wine_version" >>"$tree.new/route-ready"
rm -rf "$tree"
mv "$tree.new" "$tree"
cat "$tree/route-ready"
