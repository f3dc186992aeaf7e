"""Checks the loader executables of the Windows builds: address space layout
randomisation and data execution prevention stay on, relocations are kept
so that the image can be moved, every imported library is one of the
system's known libraries, which Windows never looks for beside the program,
and (with --no-c-runtime, for the loaders) none is a C runtime library: the
loader brings the few C functions it uses, and runs where no such library is
installed.

    check_pe.py [--no-c-runtime] EXE...

Reads each file with the matching mingw objdump (-p) and prints what it
found; the exit status is 1 when any check fails.
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from check_each import check_each  # noqa: E402

# Known libraries on every system the loader runs on: Windows takes them from
# the system directory whatever lies beside the program. (comctl32, version
# and uxtheme are not among them.)
KNOWN = {"advapi32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
         "oleaut32.dll", "rpcrt4.dll", "shell32.dll", "user32.dll"}

# C runtime libraries: the system's msvcrt, the Visual C++ ones and the
# universal C runtime with its API sets.
C_RUNTIME = re.compile(r"^(msvcrt|msvcr\d+|ucrtbase|vcruntime\d+|api-ms-win-crt-.*)\.dll$")

DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA = 0x40, 0x100, 0x20
RELOCS_STRIPPED = 0x1


def objdump_for(dump_header):
    return "x86_64-w64-mingw32-objdump" if "x86-64" in dump_header else "i686-w64-mingw32-objdump"


def check(path, no_c_runtime=False):
    head = subprocess.run(["x86_64-w64-mingw32-objdump", "-f", path], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, check=True).stdout.decode()
    is64 = "x86-64" in head
    dump = subprocess.run([objdump_for(head), "-p", path], stdout=subprocess.PIPE, check=True).stdout.decode()
    problems = []

    dll = re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)", dump, re.M)
    flags = int(dll.group(1), 16) if dll else 0
    wanted = [("DYNAMIC_BASE", DYNAMIC_BASE), ("NX_COMPAT", NX_COMPAT)]
    if is64:
        wanted.append(("HIGH_ENTROPY_VA", HIGH_ENTROPY_VA))
    for name, bit in wanted:
        if not flags & bit:
            problems.append("DllCharacteristics %08X lacks %s" % (flags, name))

    characteristics = re.search(r"^Characteristics\s+0x([0-9a-fA-F]+)", dump, re.M)
    if characteristics and int(characteristics.group(1), 16) & RELOCS_STRIPPED:
        problems.append("relocations stripped: the image cannot be moved")
    if not re.search(r"^Entry 5 [0-9a-fA-F]+ [0-9a-fA-F]*[1-9a-fA-F][0-9a-fA-F]* Base Relocation Directory", dump, re.M):
        problems.append("no base relocation directory")

    imports = sorted({name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)})
    for name in imports:
        if name not in KNOWN:
            problems.append("imports %s, which is looked for beside the program" % name)
        if no_c_runtime and C_RUNTIME.match(name):
            problems.append("imports %s, a C runtime library" % name)
    delay = re.search(r"^Entry d [0-9a-fA-F]+ ([0-9a-fA-F]+) Delay Import Directory", dump, re.M)
    if delay and int(delay.group(1), 16):
        problems.append("has delay-loaded imports")

    print("%s: %s, DllCharacteristics %08X, imports %s" % (path, "PE32+" if is64 else "PE32", flags,
                                                            ", ".join(imports)))
    for p in problems:
        print("  FAIL: " + p)
    return not problems


if __name__ == "__main__":
    args = sys.argv[1:]
    no_c_runtime = args[:1] == ["--no-c-runtime"]
    if no_c_runtime:
        args = args[1:]
    sys.exit(check_each(lambda path: check(path, no_c_runtime), __doc__, args))
