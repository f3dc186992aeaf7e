"""Checks the linker map of a loader executable for code that would have to
run before the entry point. The Windows builds link no C runtime start-up
code, so nothing would run it: static constructors and destructors (.ctors,
.dtors, .init_array, .fini_array, .CRT$XC*/XI*), TLS callbacks (.CRT$XL*) and
thread-local data (.tls), which the start-up code sets up.

    check_startup.py MAP...

Reads the input sections that the linker placed (one line per object file
and section) and prints each offending one with the object it came from;
the exit status is 1 when there is any.
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_each import check_each  # noqa: E402

FORBIDDEN = re.compile(r"^\.(ctors|dtors|init_array|fini_array|tls)(\$.*|\..*)?$|^\.CRT\$X[CILT]")
# " .ctors  0x00406ea0  0x4 libloader.a(Msgs.cpp.obj)"; a long section name
# stands alone and the numbers follow on the next line.
PLACED = re.compile(r"^ (\S+)\s+0x[0-9a-fA-F]+\s+0x([0-9a-fA-F]+)\s+(\S.*)$")
NAME_ONLY = re.compile(r"^ (\S+)$")
NUMBERS = re.compile(r"^\s+0x[0-9a-fA-F]+\s+0x([0-9a-fA-F]+)\s+(\S.*)$")


def placed_sections(lines):
    pending = None
    for line in lines:
        m = PLACED.match(line)
        if m:
            yield m.group(1), int(m.group(2), 16), m.group(3)
            pending = None
            continue
        if pending:
            m = NUMBERS.match(line)
            if m:
                yield pending, int(m.group(1), 16), m.group(2)
        m = NAME_ONLY.match(line)
        pending = m.group(1) if m and m.group(1).startswith(".") else None


def check(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        # Only the memory map: the archive-member list before it names
        # symbols, not placed sections.
        lines = f.read().split("\nLinker script and memory map", 1)[-1].splitlines()
    count = 0
    problems = []
    for name, size, origin in placed_sections(lines):
        count += 1
        if size and FORBIDDEN.match(name):
            problems.append("%s (%d bytes) from %s" % (name, size, origin))
    if count == 0:
        problems.append("no placed sections found: not a linker map")
    print("%s: %d input sections%s" % (path, count, "" if problems else ", nothing runs before the entry point"))
    for p in problems:
        print("  FAIL: " + p)
    return not problems


if __name__ == "__main__":
    sys.exit(check_each(check, __doc__, sys.argv[1:]))
