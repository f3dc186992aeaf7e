#!/usr/bin/env python3
"""Checks on a built 32-bit loader that every stack frame of a page (4096
bytes) or more is probed.

Windows grows a thread's stack one guard page at a time: a function that
moves the stack pointer past the guard page in one step and then touches
memory beyond it faults. The loader is compiled without stack probes for
size (cmake/Windows.cmake), except in the units whose frames are that large;
this check reads the machine code of the file itself, after link-time
optimisation has moved code between units, and fails when a frame of a page
or more is made without the probe routine.

    check_stack_probes.py SetupLdr.exe

A probed frame reads  mov $SIZE,%eax; call <probe>; sub %eax,%esp.
An unprobed one reads  sub $SIZE,%esp  (or add of a negative SIZE, or lea).
"""
import re
import shutil
import subprocess
import sys

PAGE = 4096


def disassembly(exe):
    for tool in ("i686-w64-mingw32-objdump", "objdump"):
        if shutil.which(tool):
            return subprocess.run([tool, "-d", "--no-show-raw-insn", exe], check=True,
                                  stdout=subprocess.PIPE).stdout.decode()
    raise SystemExit("check_stack_probes: objdump is missing (scripts/deps.sh installs it)")


def main():
    exe = sys.argv[1]
    lines = [l.split("\t", 1)[-1].strip() for l in disassembly(exe).splitlines() if "\t" in l]
    unprobed, probed = [], 0
    for i, insn in enumerate(lines):
        m = re.match(r"sub\s+\$0x([0-9a-f]+),%esp$", insn)
        if m and int(m.group(1), 16) >= PAGE:
            unprobed.append(insn)
        m = re.match(r"add\s+\$0x([0-9a-f]+),%esp$", insn)
        if m and (1 << 32) - int(m.group(1), 16) >= PAGE and int(m.group(1), 16) >= 1 << 31:
            unprobed.append(insn)
        m = re.match(r"lea\s+-0x([0-9a-f]+)\(%esp\),%esp$", insn)
        if m and int(m.group(1), 16) >= PAGE:
            unprobed.append(insn)
        if insn == "sub    %eax,%esp" or re.match(r"sub\s+%eax,%esp$", insn):
            m = re.match(r"mov\s+\$0x([0-9a-f]+),%eax$", lines[i - 2]) if i >= 2 else None
            if m and lines[i - 1].startswith("call") and int(m.group(1), 16) >= PAGE:
                probed += 1
    for insn in unprobed:
        print("FAIL: a frame of a page or more without the probe:", insn)
    print("%s: %d frames of a page or more, probed; %d unprobed" % (exe, probed, len(unprobed)))
    return 1 if unprobed else 0


if __name__ == "__main__":
    sys.exit(main())
