"""Makes the headers of a linked loader take one 512-byte step of the file
instead of two:

    compact_headers.py SetupLdr.exe

The linker writes a DOS stub program after the 64-byte DOS header and puts
the PE headers after it, at offset 0x80: with the section table that passes
512 bytes, so SizeOfHeaders is 0x400. Windows never runs the stub. Without
it the PE headers follow the DOS header at offset 64, and with five sections
they end at 512 (4 + 20 + 224 bytes of PE headers and 5 x 40 of section
table). The DOS header is kept as the linker wrote it but for its pointer to
the PE headers at offset 60; bytes 48 to 59 stay zero: packaging writes the
locator there (src/package/Format.h).

The file's sections move down by the bytes the headers give up; nothing
else changes but their PointerToRawData, SizeOfHeaders and the checksum,
which is computed again. The script refuses a file that holds anything at a
file offset besides the section data (a symbol table, line numbers, a debug
directory, a signature) or anything after the section table in the headers.
A file already laid out so is left as it is.
"""

import struct
import sys

DOS_HEADER = 64
PE_POINTER = 60
LOCATOR = (48, 60)
SECTION_HEADER = 40
DEBUG_DIRECTORY, CERTIFICATE_DIRECTORY = 6, 4


def checksum(image, at):
    """The PE image checksum, with the field at offset at counted as zero."""
    data = image[:at] + b"\0\0\0\0" + image[at + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + (total >> 16) + len(image)) & 0xFFFFFFFF


def compact(image):
    """The image with its headers compacted, or None when they already are."""
    if image[:2] != b"MZ":
        raise ValueError("no MZ header")
    pe = struct.unpack_from("<I", image, PE_POINTER)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE signature at %#x" % pe)
    if any(image[LOCATOR[0]:LOCATOR[1]]):
        raise ValueError("the locator slot (offsets 48 to 59) is not empty")
    sections, symbols, optional_size = struct.unpack_from("<H4xI4xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = {0x10B: 96, 0x20B: 112}.get(magic)
    if directories is None:
        raise ValueError("optional header magic %#x" % magic)
    file_alignment = struct.unpack_from("<I", image, optional + 36)[0]
    headers_size = struct.unpack_from("<I", image, optional + 60)[0]
    table = optional + optional_size
    headers_end = table + SECTION_HEADER * sections

    new_pe = DOS_HEADER
    new_size = -(-(new_pe + headers_end - pe) // file_alignment) * file_alignment
    if pe == new_pe and headers_size == new_size:
        return None
    if new_size >= headers_size:
        raise ValueError("the headers need %d bytes at offset %d: nothing to gain over %d"
                         % (new_pe + headers_end - pe, new_pe, headers_size))
    if symbols:
        raise ValueError("the file has a symbol table")
    count = struct.unpack_from("<I", image, optional + directories - 4)[0]
    for index in (DEBUG_DIRECTORY, CERTIFICATE_DIRECTORY):
        if index < count and any(struct.unpack_from("<II", image, optional + directories + 8 * index)):
            raise ValueError("data directory %d is not empty: it would hold a file offset" % index)
    if any(image[headers_end:headers_size]):
        raise ValueError("the headers hold data after the section table")
    shift = headers_size - new_size
    out = bytearray(image[:DOS_HEADER])
    struct.pack_into("<I", out, PE_POINTER, new_pe)
    out += image[pe:headers_end]
    out += bytes(new_size - len(out))
    out += image[headers_size:]
    delta = new_pe - pe
    struct.pack_into("<I", out, optional + delta + 60, new_size)
    for i in range(sections):
        at = table + delta + SECTION_HEADER * i
        raw_size, raw, relocations, lines = struct.unpack_from("<IIII", out, at + 16)
        if relocations or lines:
            raise ValueError("section %d has relocations or line numbers" % i)
        if raw_size:
            if raw < headers_size:
                raise ValueError("section %d's data lies in the headers" % i)
            struct.pack_into("<I", out, at + 20, raw - shift)
    at = optional + delta + 64
    struct.pack_into("<I", out, at, checksum(bytes(out), at))
    return bytes(out)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        image = f.read()
    try:
        compacted = compact(image)
    except (ValueError, struct.error) as e:
        print("%s: %s" % (argv[1], e), file=sys.stderr)
        return 1
    if compacted is None:
        print("%s: headers already compact" % argv[1])
        return 0
    with open(argv[1], "wb") as f:
        f.write(compacted)
    print("%s: headers compacted, %d bytes -> %d" % (argv[1], len(image), len(compacted)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
