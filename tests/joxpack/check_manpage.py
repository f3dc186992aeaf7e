"""The man page joxpack(1) and the tool agree:

    check_manpage.py JOXPACK.1 JOXPACK

- the options listed under BUILD OPTIONS, INSPECT OPTIONS and EXTRACT
  OPTIONS are those of "joxpack help build", "joxpack help inspect" and
  "joxpack help extract", in the same order and with the same value names;
- the page names the version that "joxpack --version" prints (both come
  from CMake's project(VERSION));
- groff formats the page without a warning.

Prints what it compared; the exit status is 1 when anything differs.
"""

import re
import shutil
import subprocess
import sys


def roff_arguments(text):
    """The arguments of a macro line: words, or double-quoted strings."""
    return [quoted if quoted or not bare else bare
            for quoted, bare in re.findall(r'"((?:[^"]|"")*)"|(\S+)', text)]


def plain(text):
    """Roff text as it reads: font changes dropped, escapes resolved."""
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\-", "-").replace("\\e", "\\").replace("\\(dq", '"')
    return " ".join(text.split())


def page_options(page):
    """{section: [option tags]} for the sections that list options."""
    sections, section, tag_next = {}, None, False
    for line in page.splitlines():
        if line.startswith(".SH "):
            section = plain(line[4:].strip('"'))
            tag_next = False
        elif line.startswith(".TP"):
            tag_next = True
        elif tag_next:
            tag_next = False
            if section and section.endswith("OPTIONS"):
                macro, _, rest = line.partition(" ")
                tag = "".join(roff_arguments(rest)) if macro in (".B", ".BI", ".BR", ".IB", ".RB") else line
                sections.setdefault(section, []).append(plain(tag))
    return sections


def help_options(text):
    """The option column of a command's help: "-o, --output FILE", ..."""
    return [m.group(1) for m in (re.match(r"^  (-\S.*?)(?:\s{2,}|$)", line) for line in text.splitlines()) if m]


def run(tool, *args):
    return subprocess.run([tool] + list(args), stdout=subprocess.PIPE, check=True).stdout.decode()


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    page_path, tool = argv[1], argv[2]
    with open(page_path, encoding="utf-8") as f:
        page = f.read()
    problems = []
    listed = page_options(page)
    for section, command in (("BUILD OPTIONS", "build"), ("INSPECT OPTIONS", "inspect"),
                             ("EXTRACT OPTIONS", "extract")):
        in_page = listed.get(section, [])
        in_help = help_options(run(tool, "help", command))
        print("%s: %s" % (section, ", ".join(in_page)))
        print("joxpack help %s: %s" % (command, ", ".join(in_help)))
        if in_page != in_help:
            only_page = [o for o in in_page if o not in in_help]
            only_help = [o for o in in_help if o not in in_page]
            problems.append("%s differs from joxpack help %s: %s" % (
                section, command, "only in the page %s, only in the help %s" % (only_page, only_help)
                if only_page or only_help else "the order differs"))

    version = run(tool, "--version").split()[-1]
    title = re.search(r'^\.TH .*"Jox Installer ([^"]+)"', page, re.M)
    print("version: joxpack --version %s, page %s" % (version, title.group(1) if title else None))
    if not title or title.group(1) != version:
        problems.append("the page's version is not %s" % version)

    if shutil.which("groff"):
        lint = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", page_path], stderr=subprocess.PIPE)
        if lint.returncode != 0 or lint.stderr:
            problems.append("groff warns: %s" % lint.stderr.decode(errors="replace"))
    else:
        problems.append("groff is missing (scripts/deps.sh installs groff-base)")

    for p in problems:
        print("FAIL: " + p)
    if not problems:
        print("the man page lists the options and the version of joxpack")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
