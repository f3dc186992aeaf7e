#!/usr/bin/env python3
"""Checks the import tables of a built loader against what its link imported.

The system binds a program's imports from two entries of its data
directories: the import directory (the descriptors, one a DLL, ended by a
zeroed one) and the IAT directory (the address table the code calls through,
which the system makes writable while it binds it). A linker script that
moves the tables can leave either entry empty or wrong; the file then links
but does not start, or starts with calls going astray.

    check_imports.py [--read-only] SetupLdr.exe SetupLdr.map

Reads the file's headers, sections and tables itself and the linker's map
for the imports the link resolved (each __imp_ slot of the address table,
its DLL and its address). Fails unless
  - every descriptor names its DLL and points at a name table and an address
    table that hold the same entries, each a hint/name entry (not an
    ordinal) inside the file's data, each list ended by a zero;
  - the import directory covers the descriptors with the zeroed one;
  - the IAT directory spans exactly the descriptors' address tables;
  - the DLLs and functions are those of the map, each function's slot at the
    address the code was linked against;
  - with --read-only: the section that holds the tables is neither writable
    nor executable.
Prints what it found; the exit status is 1 when any check fails.
"""
import re
import struct
import sys

IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_WRITE = 0x80000000
IMPORT_DIRECTORY, IAT_DIRECTORY = 1, 12
DESCRIPTOR = 20


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 60)[0]
        if data[:2] != b"MZ" or data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE file")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        magic = struct.unpack_from("<H", data, optional)[0]
        if magic == 0x10B:
            self.image_base = struct.unpack_from("<I", data, optional + 28)[0]
            self.thunk, directories = 4, optional + 96
        elif magic == 0x20B:
            self.image_base = struct.unpack_from("<Q", data, optional + 24)[0]
            self.thunk, directories = 8, optional + 112
        else:
            raise ValueError("optional header magic %#x" % magic)
        self.ordinal_flag = 1 << (8 * self.thunk - 1)
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, rva, raw_size, raw, flags = struct.unpack_from("<8sIII I12x I", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), rva, vsize, raw, raw_size, flags))

    def section(self, rva):
        for s in self.sections:
            if s[1] <= rva < s[1] + max(s[2], s[4]):
                return s
        return None

    def offset(self, rva, size):
        """The file offset of size bytes at rva; they must lie in a
        section's data in the file (not in its zero-filled tail)."""
        s = self.section(rva)
        if s is None or rva + size > s[1] + min(s[2], s[4]):
            raise ValueError("RVA %#x (%d bytes) is not in any section's file data" % (rva, size))
        return s[3] + rva - s[1]

    def word(self, rva, size):
        return int.from_bytes(self.data[self.offset(rva, size):][:size], "little")

    def string(self, rva):
        at = self.offset(rva, 1)
        end = self.data.find(b"\0", at)
        if end < 0 or self.section(rva) is not self.section(rva + end - at):
            raise ValueError("name at RVA %#x is not ended inside its section" % rva)
        return self.data[at:end].decode("ascii")


def linked_imports(map_text):
    """{address: (dll, function)} of every import slot the link placed."""
    slots = {}
    pending = None
    for line in map_text.split("\nLinker script and memory map", 1)[-1].splitlines():
        m = re.match(r"^ \.idata\$5\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+.*?lib([^/()]+)\.a\(", line)
        if m:
            pending = (int(m.group(1), 16), m.group(3)) if int(m.group(2), 16) else None
            continue
        m = re.match(r"^\s+0x([0-9a-f]+)\s+_*imp_+(\S+)$", line)
        if m and pending and int(m.group(1), 16) == pending[0]:
            slots[pending[0]] = (pending[1].lower() + ".dll", re.sub(r"@\d+$", "", m.group(2)))
        pending = None
    return slots


def read_imports(image, problems):
    """{rva of slot: (dll, function)} from the file's import directory, the
    (start, end) RVAs of each address table with its ending zero, and the
    RVA of every table and name read."""
    rva, size = image.directories[IMPORT_DIRECTORY]
    slots, tables, read = {}, [], [rva]
    if not rva or not size:
        problems.append("no import directory (entry %d is %#x, %d bytes)" % (IMPORT_DIRECTORY, rva, size))
        return slots, tables, read
    at = rva
    while True:
        names, _, _, dll_name, first = struct.unpack("<5I", image.data[image.offset(at, DESCRIPTOR):][:DESCRIPTOR])
        if not (names or dll_name or first):
            break
        dll = image.string(dll_name).lower()
        read += [dll_name, names, first]
        if not names or not first:
            problems.append("%s: name table %#x, address table %#x" % (dll, names, first))
            break
        i = 0
        while True:
            entry = image.word(names + i * image.thunk, image.thunk)
            bound = image.word(first + i * image.thunk, image.thunk)
            if entry != bound:
                problems.append("%s: entry %d of the address table (%#x) is not the name table's (%#x)"
                                % (dll, i, bound, entry))
            if not entry:
                break
            if entry & image.ordinal_flag:
                problems.append("%s: entry %d imports by ordinal" % (dll, i))
            else:
                slots[first + i * image.thunk] = (dll, image.string(entry + 2))
                read.append(entry)
            i += 1
        tables.append((first, first + (i + 1) * image.thunk))
        at += DESCRIPTOR
    if at + DESCRIPTOR > rva + size:
        problems.append("import directory of %d bytes does not cover the %d descriptors and the zeroed one"
                        % (size, (at - rva) // DESCRIPTOR))
    return slots, tables, read


def check(exe, map_path, read_only):
    with open(exe, "rb") as f:
        image = Image(f.read())
    with open(map_path, encoding="utf-8", errors="replace") as f:
        linked = {address - image.image_base: name for address, name in linked_imports(f.read()).items()}
    problems = []
    try:
        slots, tables, read = read_imports(image, problems)
    except (ValueError, struct.error) as e:
        slots, tables, read = {}, [], []
        problems.append(str(e))

    if not linked:
        problems.append("the map lists no imports: not the loader's linker map")
    for rva in sorted(set(linked) | set(slots)):
        if linked.get(rva) != slots.get(rva):
            problems.append("slot at RVA %#x: linked as %s, the file's tables say %s"
                            % (rva, "!".join(linked[rva]) if rva in linked else "nothing",
                               "!".join(slots[rva]) if rva in slots else "nothing"))

    iat_rva, iat_size = image.directories[IAT_DIRECTORY]
    if tables:
        span = (min(t[0] for t in tables), max(t[1] for t in tables))
        if (iat_rva, iat_rva + iat_size) != span:
            problems.append("IAT directory %#x..%#x, the address tables span %#x..%#x"
                            % (iat_rva, iat_rva + iat_size, span[0], span[1]))

    holders = {s[0]: s for s in (image.section(r) for r in read + [iat_rva]) if s}
    for name, s in sorted(holders.items()):
        flags = s[5]
        if read_only and flags & (IMAGE_SCN_MEM_WRITE | IMAGE_SCN_MEM_EXECUTE):
            problems.append("the tables lie in %s, which is %s" % (
                name, " and ".join(w for w, bit in (("writable", IMAGE_SCN_MEM_WRITE),
                                                    ("executable", IMAGE_SCN_MEM_EXECUTE)) if flags & bit)))

    dlls = sorted({dll for dll, _ in slots.values()})
    print("%s: %d functions from %s in %s%s" % (exe, len(slots), ", ".join(dlls) or "no DLL",
                                                ", ".join(sorted(holders)) or "no section",
                                                " (read-only)" if read_only else ""))
    for p in problems:
        print("  FAIL: " + p)
    return not problems


def main(argv):
    read_only = argv[:1] == ["--read-only"]
    if read_only:
        argv = argv[1:]
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    return 0 if check(argv[0], argv[1], read_only) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
