"""The loader hash by which docs/known-loaders.txt names loader builds, and
the report the Windows builds print of the loader they made:

    loader_hash.py SetupLdr.exe [known-loaders.txt]

prints the file's SHA-256 and its loader hash, with the label the list gives
it or a note that the list does not have it. The hash is defined in the
list's header comment; joxpack inspect computes the same (LoaderHash in
tools/joxpack/KnownLoaders.cpp) from the image up to where its PE headers end it.
"""

import hashlib
import os
import struct
import sys

LOCATOR = (48, 60)  # the locator slot, empty in a bare loader
PE_POINTER = 60
OPTIONAL_HEADER = 24  # from the PE signature
CHECKSUM = 64  # from the optional header, both kinds
DIRECTORIES = {0x10B: (92, 96), 0x20B: (108, 112)}  # magic: (count, first entry)
CERTIFICATE_ENTRY = 4  # the data directory that locates the certificate table


def _field(image, offset, fmt):
    size = struct.calcsize(fmt)
    if offset + size > len(image):
        return None
    return struct.unpack_from(fmt, image, offset)[0]


def left_out(image):
    """The (start, end) byte ranges of the image that the hash leaves out."""
    pe = _field(image, PE_POINTER, "<I")
    if pe is None or image[pe:pe + 4] != b"PE\0\0":
        return []
    optional = pe + OPTIONAL_HEADER
    magic = _field(image, optional, "<H")
    if magic not in DIRECTORIES:
        return []
    ranges = [(optional + CHECKSUM, optional + CHECKSUM + 4)]
    count_at, first = DIRECTORIES[magic]
    count = _field(image, optional + count_at, "<I")
    entry = optional + first + 8 * CERTIFICATE_ENTRY
    if count is not None and count > CERTIFICATE_ENTRY and entry + 8 <= len(image):
        ranges.append((entry, entry + 8))
    return sorted(r for r in ranges if r[1] <= len(image))


def loader_hash(image):
    """The loader hash of a bare loader or of a package's loader image."""
    image = bytearray(image)
    if len(image) >= LOCATOR[1]:
        image[LOCATOR[0]:LOCATOR[1]] = bytes(LOCATOR[1] - LOCATOR[0])
    digest = hashlib.sha256()
    at = 0
    for start, end in left_out(image):
        digest.update(image[at:start])
        at = end
    digest.update(image[at:])
    return digest.hexdigest()


def known_label(list_text, wanted):
    """The label that a list of known loaders gives a hash, or None."""
    for line in list_text.splitlines():
        words = line.split(None, 1)
        if not words or words[0].startswith("#"):
            continue
        if words[0].lower() == wanted:
            return words[1].strip() if len(words) > 1 else "known build"
    return None


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        image = f.read()
    name = os.path.basename(argv[1])
    print("%s SHA-256 %s" % (name, hashlib.sha256(image).hexdigest()))
    found = loader_hash(image)
    label = None
    if len(argv) == 3 and os.path.isfile(argv[2]):
        with open(argv[2], encoding="utf-8") as f:
            label = known_label(f.read(), found)
    if label:
        print("%s loader hash %s (known loader: %s)" % (name, found, label))
    else:
        print("%s loader hash %s (not a known loader)" % (name, found))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
