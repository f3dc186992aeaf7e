#!/usr/bin/env python3
"""Checks the section layout of the built product loader that
cmake/SetupLdr-i686.ld makes:

  - the headers in one 512-byte step (SizeOfHeaders 0x200, the first
    section's data at offset 0x200): no DOS stub program, the PE headers at
    offset 64 right after the DOS header, whose bytes 48 to 59 (where
    packaging writes the locator) are zero;
  - five sections: .text (code, executable, not writable), .rdata and .reloc
    (read-only data), .bss (writable, nothing in the file) and .rsrc
    (writable data); no section is both writable and executable;
  - the initialised writable data (the map's __jox_data_start__ to
    __jox_data_end__) lies in .rsrc after every byte of the resource tree
    (its directories, entries, names and data), within the file's data of
    the section.

    check_layout.py SetupLdr.exe SetupLdr.map

Prints what it found; the exit status is 1 when any check fails.
"""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_imports import IMAGE_SCN_MEM_EXECUTE, IMAGE_SCN_MEM_WRITE, Image  # noqa: E402

RESOURCE_DIRECTORY = 2
IMAGE_SCN_CNT_CODE = 0x20
IMAGE_SCN_CNT_INITIALIZED_DATA = 0x40
IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x80

# name: (contents, writable, executable)
SECTIONS = {
    ".text": (IMAGE_SCN_CNT_CODE, False, True),
    ".rdata": (IMAGE_SCN_CNT_INITIALIZED_DATA, False, False),
    ".bss": (IMAGE_SCN_CNT_UNINITIALIZED_DATA, True, False),
    ".rsrc": (IMAGE_SCN_CNT_INITIALIZED_DATA, True, False),
    ".reloc": (IMAGE_SCN_CNT_INITIALIZED_DATA, False, False),
}


def resource_tree_end(image, root):
    """The RVA just past the last byte of the resource tree at root."""
    end = root
    seen = set()

    def directory(at):
        nonlocal end
        if at in seen:
            raise ValueError("resource directory at %#x is reached twice" % at)
        seen.add(at)
        named, numbered = struct.unpack_from("<HH", image.data, image.offset(at + 12, 4))
        entries = at + 16
        end = max(end, entries + 8 * (named + numbered))
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image.data, image.offset(entries + 8 * i, 8))
            if name & 0x80000000:
                string = root + (name & 0x7FFFFFFF)
                length = struct.unpack_from("<H", image.data, image.offset(string, 2))[0]
                end = max(end, string + 2 + 2 * length)
            if target & 0x80000000:
                directory(root + (target & 0x7FFFFFFF))
            else:
                data_rva, size = struct.unpack_from("<II", image.data, image.offset(root + target, 8))
                image.offset(data_rva, size)  # in the file's data
                end = max(end, root + target + 16, data_rva + size)

    directory(root)
    return end


def map_symbol(map_text, name):
    m = re.search(r"^\s+0x([0-9a-f]+)\s+%s = \.$" % re.escape(name), map_text, re.M)
    return int(m.group(1), 16) if m else None


def check(exe, map_path):
    with open(exe, "rb") as f:
        image = Image(f.read())
    with open(map_path, encoding="utf-8", errors="replace") as f:
        map_text = f.read()
    problems = []

    pe = struct.unpack_from("<I", image.data, 60)[0]
    headers_size = struct.unpack_from("<I", image.data, pe + 24 + 60)[0]
    first_data = min(s[3] for s in image.sections if s[4])
    if (pe, headers_size, first_data) != (64, 0x200, 0x200):
        problems.append("PE headers at %d, SizeOfHeaders %#x, first section data at %#x: expected 64, 0x200, 0x200"
                        % (pe, headers_size, first_data))
    if any(image.data[48:60]):
        problems.append("bytes 48 to 59 (the locator slot) are not zero")

    names = [s[0] for s in image.sections]
    if sorted(names) != sorted(SECTIONS):
        problems.append("sections %s, expected %s" % (", ".join(names), ", ".join(sorted(SECTIONS))))
    for name, rva, vsize, raw, raw_size, flags in image.sections:
        if flags & IMAGE_SCN_MEM_WRITE and flags & IMAGE_SCN_MEM_EXECUTE:
            problems.append("%s is writable and executable" % name)
        if name not in SECTIONS:
            continue
        contents, writable, executable = SECTIONS[name]
        got = (flags & 0xE0, bool(flags & IMAGE_SCN_MEM_WRITE), bool(flags & IMAGE_SCN_MEM_EXECUTE))
        if got != (contents, writable, executable):
            problems.append("%s: characteristics %08X (contents %#x, writable %s, executable %s), expected "
                            "contents %#x, writable %s, executable %s" % ((name, flags) + got + SECTIONS[name]))
        if contents == IMAGE_SCN_CNT_UNINITIALIZED_DATA and raw_size:
            problems.append("%s takes %d bytes of the file" % (name, raw_size))

    start, end = (map_symbol(map_text, s) for s in ("__jox_data_start__", "__jox_data_end__"))
    if start is None or end is None:
        problems.append("the map does not say where the initialised writable data lies")
    else:
        start -= image.image_base
        end -= image.image_base
        holder = image.section(start)
        try:
            if holder is None or holder[0] != ".rsrc" or (end > start and image.section(end - 1) is not holder):
                raise ValueError("the initialised writable data (RVA %#x..%#x) is not in .rsrc" % (start, end))
            image.offset(start, end - start)  # in the file's data
            root = image.directories[RESOURCE_DIRECTORY][0]
            if root != holder[1]:
                raise ValueError("the resource tree starts at %#x, not at .rsrc's start %#x" % (root, holder[1]))
            tree_end = resource_tree_end(image, root)
            if tree_end > start:
                raise ValueError("the resource tree (to %#x) overlaps the data at %#x" % (tree_end, start))
        except (ValueError, struct.error) as e:
            problems.append(str(e))
        print("%s: initialised writable data of %d bytes at RVA %#x in %s" % (
            exe, end - start, start, holder[0] if holder else "no section"))

    print("%s: sections %s" % (exe, ", ".join(names)))
    for p in problems:
        print("  FAIL: " + p)
    return not problems


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    return 0 if check(argv[0], argv[1]) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
