#!/usr/bin/env python3
"""Shows that check_imports.py fails on the faults a linker script can make
of the import tables: each case breaks one thing in a copy of the built
loader (or its map) and expects the check to fail naming it; the untouched
copy must pass.

    check_imports_faults.py SetupLdr.exe SetupLdr.map
"""
import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import check_imports  # noqa: E402

WRITE = check_imports.IMAGE_SCN_MEM_WRITE


def directory_at(image, index):
    """The file offset of data directory entry index."""
    pe = struct.unpack_from("<I", image.data, 60)[0]
    return pe + 24 + (96 if image.thunk == 4 else 112) + 8 * index


def first_descriptor(image):
    return image.offset(image.directories[check_imports.IMPORT_DIRECTORY][0], 20)


def zero_import_directory(data, image):
    struct.pack_into("<II", data, directory_at(image, 1), 0, 0)


def short_import_directory(data, image):
    rva, size = image.directories[1]
    struct.pack_into("<I", data, directory_at(image, 1) + 4, size - 20)


def short_iat_directory(data, image):
    rva, size = image.directories[12]
    struct.pack_into("<I", data, directory_at(image, 12) + 4, size - image.thunk)


def iat_directory_elsewhere(data, image):
    rva, size = image.directories[12]
    struct.pack_into("<I", data, directory_at(image, 12), rva + image.thunk)


def renamed_function(data, image):
    # The first function of the first DLL: its hint/name entry's first letter.
    names = struct.unpack_from("<I", data, first_descriptor(image))[0]
    entry = image.word(names, image.thunk)
    data[image.offset(entry + 2, 1)] ^= 0x20


def name_table_differs(data, image):
    first = struct.unpack_from("<I", data, first_descriptor(image) + 16)[0]
    at = image.offset(first, image.thunk)
    data[at:at + image.thunk] = (image.word(first, image.thunk) + 2).to_bytes(image.thunk, "little")


def by_ordinal(data, image):
    names, _, _, _, first = struct.unpack_from("<5I", data, first_descriptor(image))
    for rva in (names, first):
        at = image.offset(rva, image.thunk)
        data[at:at + image.thunk] = (image.ordinal_flag | 1).to_bytes(image.thunk, "little")


def writable_tables(data, image):
    rva = image.directories[1][0]
    pe = struct.unpack_from("<I", data, 60)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    for i, s in enumerate(image.sections):
        if s is image.section(rva):
            at = pe + 24 + optional_size + 40 * i + 36
            struct.pack_into("<I", data, at, struct.unpack_from("<I", data, at)[0] | WRITE)


def drop_from_map(text):
    # The first import slot the map lists, as if the link had not placed it.
    lines = text.splitlines(True)
    for i, line in enumerate(lines):
        if re.match(r"^\s+0x[0-9a-f]+\s+_*imp_+\S+$", line) and lines[i - 1].startswith(" .idata$5"):
            del lines[i]
            return "".join(lines)
    raise AssertionError("no import slot in the map")


CASES = [
    # (what, change to the file, change to the map, --read-only, expected failure)
    ("untouched", None, None, True, None),
    ("no import directory (a naive script)", zero_import_directory, None, False, "no import directory"),
    ("import directory without the zeroed descriptor", short_import_directory, None, False, "does not cover"),
    ("IAT directory one slot short", short_iat_directory, None, False, "IAT directory"),
    ("IAT directory one slot late", iat_directory_elsewhere, None, False, "IAT directory"),
    ("a function's name changed", renamed_function, None, False, "the file's tables say"),
    ("name table and address table differ", name_table_differs, None, False, "is not the name table's"),
    ("imports by ordinal", by_ordinal, None, False, "imports by ordinal"),
    ("a function the map has that the file lacks", None, drop_from_map, False, "linked as nothing"),
    ("tables in a writable section", writable_tables, None, True, "which is writable"),
]


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    exe, map_path = argv
    with open(exe, "rb") as f:
        original = f.read()
    with open(map_path, encoding="utf-8", errors="replace") as f:
        map_text = f.read()
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for what, change, change_map, read_only, expected in CASES:
            data = bytearray(original)
            if change:
                change(data, check_imports.Image(original))
            text = change_map(map_text) if change_map else map_text
            paths = os.path.join(tmp, "SetupLdr.exe"), os.path.join(tmp, "SetupLdr.map")
            with open(paths[0], "wb") as f:
                f.write(data)
            with open(paths[1], "w", encoding="utf-8") as f:
                f.write(text)
            run = subprocess.run([sys.executable, os.path.join(HERE, "check_imports.py")]
                                 + (["--read-only"] if read_only else []) + list(paths),
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
            ok = run.returncode == 0 if expected is None else run.returncode == 1 and expected in run.stdout
            print("%s: %s" % ("ok" if ok else "FAIL", what))
            if not ok:
                failures += 1
                print("  expected %s, got status %d:\n%s" % (
                    "a pass" if expected is None else "a failure naming %r" % expected, run.returncode,
                    run.stdout))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
