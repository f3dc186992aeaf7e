#!/usr/bin/env bash
# Signs a finished package with Authenticode.
#
#   sign-package.sh PACKAGE CERT.pem KEY.pem [OUTPUT] [-- osslsigncode options...]
#
# Sign after building, never the bare loader before: signing appends a
# certificate table after the package and patches the PE header's checksum
# and certificate directory, none of which the loader reads. OUTPUT defaults
# to PACKAGE itself (replaced only when signing succeeded). Options after
# "--" go to "osslsigncode sign" unchanged (for example -n "Product" or
# -t URL for a time stamp).
set -euo pipefail
if [ $# -lt 3 ]; then
  sed -n '2,12s/^# \{0,1\}//p' "$0" >&2
  exit 2
fi
package=$1 cert=$2 key=$3
shift 3
output=$package
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  output=$1
  shift
fi
[ $# -gt 0 ] && [ "$1" = "--" ] && shift

# A package carries "Oxel" at offset 48 (its locator); the bare loader has
# zeros there. Signed before building, the signature would end up inside
# the package, where it no longer holds.
if [ "$(dd if="$package" bs=1 skip=48 count=4 2>/dev/null)" != "Oxel" ]; then
  echo "sign-package.sh: $package is no package (no \"Oxel\" at offset 48): sign the package that joxpack build" \
       "made, never the bare loader" >&2
  exit 1
fi

temp="$output.signing-$$"
trap 'rm -f "$temp"' EXIT
osslsigncode sign -certs "$cert" -key "$key" "$@" -in "$package" -out "$temp" >/dev/null
mv -f "$temp" "$output"
trap - EXIT
echo "signed: $output"
