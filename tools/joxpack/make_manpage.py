#!/usr/bin/env python3
"""Writes joxpack(1) from joxpack.1.in with what the built tool says of
itself: @PROJECT_VERSION@ from "joxpack --version", @JOX_CODE_PAGES@ from
the code pages of "joxpack help build" (code_pages.py).

    make_manpage.py JOXPACK.1.IN JOXPACK.1 JOXPACK
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import code_pages  # noqa: E402


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    source, target, tool = argv[1:]
    version = subprocess.run([tool, "--version"], stdout=subprocess.PIPE, check=True, timeout=120).stdout.decode()
    if not version.startswith("joxpack ") or len(version.split()) != 2:
        print("make_manpage.py: %s --version printed %r" % (tool, version), file=sys.stderr)
        return 1
    with open(source, encoding="utf-8") as f:
        page = f.read()
    page = page.replace("@PROJECT_VERSION@", version.split()[1])
    page = page.replace("@JOX_CODE_PAGES@", code_pages.from_tool([tool]).text)
    left = re.findall(r"@[A-Z_]+@", page)
    if left:
        print("make_manpage.py: %s: nothing fills in %s" % (source, ", ".join(sorted(set(left)))), file=sys.stderr)
        return 1
    with open(target + ".tmp", "w", encoding="utf-8") as f:
        f.write(page)
    os.replace(target + ".tmp", target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
