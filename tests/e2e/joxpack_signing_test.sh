#!/usr/bin/env bash
# A package signed after it was built stays a package: the loader's checks
# (run by "joxpack inspect") still accept it, inspect reports the signature
# after TotalSize and names the loader build as the bare loader's hash in the
# list of known loaders (cmake/loader_hash.py) gives it, also when the signed
# package is cut short, and osslsigncode verifies it against the throw-away
# certificate it was signed with; so also a package signed from a .pfx file
# without sign-package.sh, as on Windows.
#
#   joxpack_signing_test.sh JOXPACK [LOADER.exe]
#
# Without a loader a minimal PE executable stands in for it; the signature
# covers whatever image is given.
set -euo pipefail
joxpack=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
loader=${2:+$(realpath "$2")}
cd "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Jox Signing Test" -addext "extendedKeyUsage=codeSigning" 2>/dev/null

python3 - "${loader:-}" <<'PY'
import random, struct, sys
if not sys.argv[1]:
    # A PE32 image with one section of one "ret" instruction.
    dos = bytearray(64); dos[0:2] = b"MZ"; struct.pack_into("<I", dos, 60, 64)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x0102)
    opt = bytearray(224)
    for offset, fmt, value in [(0, "<H", 0x10B), (16, "<I", 0x1000), (28, "<I", 0x400000),
                               (32, "<I", 0x1000), (36, "<I", 0x200), (40, "<H", 4), (48, "<H", 4),
                               (56, "<I", 0x2000), (60, "<I", 0x200), (68, "<H", 2), (92, "<I", 16)]:
        struct.pack_into(fmt, opt, offset, value)
    section = struct.pack("<8sIIIIIIHHI", b".text", 0x1000, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    image = dos + b"PE\0\0" + coff + opt + section
    # The section also holds what joxpack looks for in a loader: its
    # manifest identity and its window name.
    marks = b'<assemblyIdentity name="JOX.Jox Installer"/>\0OxelSetupLdrWindow\0'
    image += b"\0" * (0x200 - len(image)) + b"\xC3" + marks + b"\0" * (0x1FF - len(marks))
    open("loader.exe", "wb").write(image)
rng = random.Random(7)
# The engine: the loader's PE header (the same machine), then noise.
loader = open(sys.argv[1] or "loader.exe", "rb").read()
open("engine.exe", "wb").write(loader[:1024] + bytes(rng.getrandbits(8) for _ in range(150000)))
open("data.bin", "wb").write(b"zlb\x1a" + bytes(rng.getrandbits(8) for _ in range(5003)))
PY
[ -n "$loader" ] || loader=$work/loader.exe

"$joxpack" build --loader "$loader" --engine engine.exe --messages "$repo/tools/joxpack/messages/default.txt" \
  --name "Caixa Mágica" --data data.bin -o package.exe >/dev/null
"$repo/tools/joxpack/sign-package.sh" package.exe cert.pem key.pem signed.exe -- -n "Caixa Mágica" >/dev/null

# The bare loader is refused, and nothing is written.
status=0
"$repo/tools/joxpack/sign-package.sh" "$loader" cert.pem key.pem bare-signed.exe 2>bare.txt || status=$?
[ "$status" -eq 1 ] || fail "signing the bare loader: status $status, not 1"
grep -q 'is no package (no "Oxel" at offset 48): sign the package that joxpack build made, never the bare loader' \
  bare.txt || { cat bare.txt; fail "signing the bare loader: no reason given"; }
[ ! -e bare-signed.exe ] || fail "signing the bare loader wrote bare-signed.exe"

# The loader accepts the signed package, and inspect names the signature.
"$joxpack" inspect signed.exe > inspect.txt || { cat inspect.txt; fail "the signed package is refused"; }
grep -q "the PE certificate directory points there" inspect.txt || { cat inspect.txt; fail "no signature reported"; }
"$joxpack" inspect --json signed.exe > inspect.json
python3 - <<'PY'
import json
r = json.load(open("inspect.json"))
assert r["accepted"], r
after = r["afterTotalSize"]
assert after["certificateAfterTotalSize"] and after["bytes"] >= after["certificateSize"] > 0, after
PY

# The loader build is named from the bare loader's hash, signed or not, and
# in a signed package cut short inside its certificate table.
python3 "$repo/cmake/loader_hash.py" "$loader" | awk '/ loader hash / {print $4 " signing test build"}' >known.txt
grep -q " signing test build" known.txt || fail "no loader hash from cmake/loader_hash.py"
head -c -100 signed.exe >cut.exe
for package in package.exe signed.exe cut.exe; do
  status=0
  "$joxpack" inspect --known-loaders known.txt "$package" >"$package.txt" || status=$?
  expected=0
  [ "$package" = cut.exe ] && expected=3
  [ "$status" -eq "$expected" ] || { cat "$package.txt"; fail "inspect $package: status $status, not $expected"; }
  grep -q "^loader build: hash $(cut -d' ' -f1 known.txt), known release: signing test build$" "$package.txt" ||
    { cat known.txt "$package.txt"; fail "$package: the loader build is not named"; }
done
grep -q "100 bytes are missing" cut.exe.txt || { cat cut.exe.txt; fail "the cut is not reported"; }
status=0
"$joxpack" inspect --json --known-loaders known.txt cut.exe >cut.json || status=$?
[ "$status" -eq 3 ] || fail "inspect --json cut.exe: status $status"
python3 - <<'PY'
import json
loader = json.load(open("cut.json"))["loader"]
assert loader["knownBuild"] == "signing test build" and loader["knownLoaders"] == "known.txt", loader
PY

# Signing changed nothing before TotalSize but the PE checksum and the
# certificate directory.
python3 - <<'PY'
import struct
original = open("package.exe", "rb").read()
signed = open("signed.exe", "rb").read()
pe = struct.unpack_from("<I", original, 60)[0]
directories = 96 if struct.unpack_from("<H", original, pe + 24)[0] == 0x10B else 112  # PE32 or PE32+
patched = set(range(pe + 24 + 64, pe + 24 + 68)) | set(range(pe + 24 + directories + 32, pe + 24 + directories + 40))
changed = {i for i in range(len(original)) if original[i] != signed[i]}
assert changed and changed <= patched, sorted(changed)[:10]
PY

osslsigncode verify -CAfile cert.pem -in signed.exe >verify.txt 2>&1 || { cat verify.txt; fail "verify failed"; }
grep -q "Signature verification: ok" verify.txt || { cat verify.txt; fail "verify did not say ok"; }

# The verification is real: a changed byte in the engine region breaks it,
# and the unsigned package has no signature to verify.
python3 - <<'PY'
import json
r = json.load(open("inspect.json"))
data = bytearray(open("signed.exe", "rb").read())
data[r["offsetTable"]["engineOffset"] + 100] ^= 0xFF
open("tampered.exe", "wb").write(bytes(data))
PY
if osslsigncode verify -CAfile cert.pem -in tampered.exe >/dev/null 2>&1; then fail "a tampered package verifies"; fi
if osslsigncode verify -CAfile cert.pem -in package.exe >/dev/null 2>&1; then fail "the unsigned package verifies"; fi
# The way without sign-package.sh (the Windows archive lacks it), as the
# installer authors' guide gives it: the certificate and key as a .pfx, then
# osslsigncode with -pkcs12, the same options on Windows. The time stamp
# (-t URL) is left out: it needs the network.
openssl pkcs12 -export -in cert.pem -inkey key.pem -out cert.pfx -passout pass:test
osslsigncode sign -pkcs12 cert.pfx -pass test -n "Caixa Mágica 2" -in package.exe -out signed-pfx.exe >/dev/null
osslsigncode verify -CAfile cert.pem -in signed-pfx.exe >verify-pfx.txt 2>&1 ||
  { cat verify-pfx.txt; fail "the .pfx-signed package does not verify"; }
"$joxpack" inspect signed-pfx.exe >inspect-pfx.txt || { cat inspect-pfx.txt; fail "the .pfx-signed package is refused"; }
grep -q "the PE certificate directory points there" inspect-pfx.txt ||
  { cat inspect-pfx.txt; fail "no signature reported in the .pfx-signed package"; }
echo "signed package accepted, reported, named and verified"
