#!/usr/bin/env python3
"""The shipped messages files, read with Python's own codecs: a second,
independent converter beside joxpack's.

For every *.txt in tools/joxpack/messages/ it checks that

- the file is UTF-8;
- its codepage line names a code page that joxpack supports (as
  "joxpack help build" lists them), the one that the "Languages" table of
  docs/installer-authors.md gives for it (no line: 1252), and the table
  names every shipped file and no other;
- every code page joxpack supports has a file: a new code page comes with
  its language;
- the texts the loader shows (en.txt's identifiers) are there and not empty,
  each with exactly the placeholders (%1 to %3) and the control characters
  (the \\r\\n of text 96) of en.txt's text of the same identifier;
- every text is in NFC and can be written in the code page by Python's codec
  without loss (strict: no best-fit look-alikes). For 1258 the text is first
  decomposed the way that code page spells Vietnamese: each letter as the
  code page's own precomposed letter where it has one (a, a circumflex,
  o horn, ...) followed by the combining tone marks it has.

  check_language_files.py --joxpack JOXPACK [--messages DIR] [--guide FILE]
"""

import argparse
import itertools
import os
import re
import sys
import unicodedata

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(REPO, "tools", "joxpack"))
import code_pages as supported  # noqa: E402  the code pages, as joxpack's help lists them
DEFAULT_CODE_PAGE = 1252
REFERENCE = "en.txt"

TEXT_LINE = re.compile(r"^[ \t]*([0-9]+)[ \t]*=[ \t]*(.*?)[ \t]*$")
DIRECTIVE = re.compile(r"^[ \t]*codepage[ \t]*=[ \t]*([0-9]+)[ \t]*$")
ESCAPE = re.compile(r"\\(x[0-9A-Fa-f]{2}|[rnts\\])|\\")
PLACEHOLDER = re.compile(r"%(%|[1-3])")
# A row of the guide's table: | `messages/de.txt` | German | 1252 (Western European) |
ROW = re.compile(r"^\|\s*`messages/([^`]+)`\s*\|\s*([^|]+?)\s*\|\s*([0-9]+)\s*\(([^)|]+)\)\s*\|\s*$")


class MessagesFile:
    """A messages file as joxpack's grammar reads it: its code page line and
    its texts, each a list of str pieces and raw bytes (\\xHH above 0x7F)."""

    def __init__(self, name, data, problems):
        self.name, self.code_page, self.texts = name, None, {}
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError as e:
            problems.append("%s: not UTF-8 (byte %d)" % (name, e.start))
            return
        if text.startswith("\ufeff"):
            text = text[1:]
        for number, line in enumerate(text.split("\n"), 1):
            line = line.rstrip("\r")
            where = "%s:%d" % (name, number)
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            directive = DIRECTIVE.match(line)
            if directive:
                if self.code_page is not None or self.texts:
                    problems.append("%s: the codepage line must come once, before the first text" % where)
                self.code_page = int(directive.group(1))
                continue
            m = TEXT_LINE.match(line)
            if not m:
                problems.append("%s: neither a text, a comment nor the codepage line" % where)
                continue
            ident = int(m.group(1))
            if ident > 210 or ident in self.texts:
                problems.append("%s: identifier %d outside 0 to 210 or given twice" % (where, ident))
                continue
            self.texts[ident] = self.unescape(m.group(2), where, problems)

    @staticmethod
    def unescape(raw, where, problems):
        pieces, pos = [], 0
        for m in ESCAPE.finditer(raw):
            pieces.append(raw[pos:m.start()])
            pos = m.end()
            code = m.group(1)
            if code is None:
                problems.append("%s: a backslash that starts no escape" % where)
            elif code[0] == "x":
                value = int(code[1:], 16)
                pieces.append(chr(value) if value < 0x80 else bytes([value]))
            else:
                pieces.append({"r": "\r", "n": "\n", "t": "\t", "s": " ", "\\": "\\"}[code])
        pieces.append(raw[pos:])
        return [p for p in pieces if p]


def characters(pieces):
    return "".join(p for p in pieces if isinstance(p, str))


def placeholders(text):
    return sorted(m.group(1) for m in PLACEHOLDER.finditer(text) if m.group(1) != "%")


def controls(text):
    return [c for c in text if unicodedata.category(c) == "Cc"]


def encode_1258(text):
    """Windows-1258 bytes of an NFC text, spelled with the code page's
    precomposed letters and combining marks; UnicodeEncodeError for a
    character that cannot be spelled so."""
    out = bytearray()
    decomposed = unicodedata.normalize("NFD", text)
    clusters, current = [], ""
    for c in decomposed:
        if unicodedata.combining(c) and current:
            current += c
        else:
            if current:
                clusters.append(current)
            current = c
    if current:
        clusters.append(current)
    position = 0
    for cluster in clusters:
        base, marks = cluster[0], cluster[1:]
        spelled = None
        # Compose the base with as many of its marks as give a letter of the
        # code page; the rest must be marks the code page has. The spelling
        # must be canonically equivalent to what was written.
        for size in range(len(marks), -1, -1):
            for chosen in itertools.combinations(range(len(marks)), size):
                letter = unicodedata.normalize("NFC", base + "".join(marks[i] for i in chosen))
                rest = "".join(m for i, m in enumerate(marks) if i not in chosen)
                if len(letter) != 1 or unicodedata.normalize("NFD", letter + rest) != cluster:
                    continue
                try:
                    spelled = (letter + rest).encode("cp1258")
                except UnicodeEncodeError:
                    continue
                break
            if spelled is not None:
                break
        if spelled is None:
            original = unicodedata.normalize("NFC", cluster)
            raise UnicodeEncodeError("cp1258", text, position, position + len(original),
                                     "U+%04X cannot be spelled in Windows-1258" % ord(original[0]))
        position += len(unicodedata.normalize("NFC", cluster))
        out += spelled
    return bytes(out)


def encode(text, code_page):
    if code_page == 1258:
        return encode_1258(text)
    return text.encode("cp%d" % code_page, errors="strict")


def guide_table(path, problems):
    """The Languages section's table: {file name: (language, code page)}."""
    with open(path, encoding="utf-8") as f:
        guide = f.read()
    section = re.search(r"^## Languages\n(.*?)(?=^## |\Z)", guide, re.M | re.S)
    if not section:
        problems.append("%s: no section \"## Languages\"" % path)
        return {}
    table = {}
    for line in section.group(1).splitlines():
        m = ROW.match(line)
        if m:
            table[m.group(1)] = (m.group(2), int(m.group(3)))
    if not table:
        problems.append("%s: the Languages section has no table of files" % path)
    return table


def check(messages_dir, guide, code_pages):
    """code_pages: those joxpack supports."""
    problems = []
    table = guide_table(guide, problems)
    names = sorted(n for n in os.listdir(messages_dir) if n.endswith(".txt"))
    files = {}
    for name in names:
        with open(os.path.join(messages_dir, name), "rb") as f:
            files[name] = MessagesFile(name, f.read(), problems)
    if REFERENCE not in files:
        return problems + ["%s: no %s to compare with" % (messages_dir, REFERENCE)]
    reference = {ident: characters(pieces) for ident, pieces in files[REFERENCE].texts.items()}
    for name in sorted(set(table) - set(files)):
        problems.append("%s: the guide's table names %s, which is not shipped" % (guide, name))

    for name, messages in files.items():
        code_page = DEFAULT_CODE_PAGE if messages.code_page is None else messages.code_page
        if code_page not in code_pages:
            problems.append("%s: code page %d is not one joxpack supports" % (name, code_page))
            continue
        if name not in table:
            problems.append("%s: not in the guide's table of languages" % name)
        elif table[name][1] != code_page:
            problems.append("%s: code page %d, the guide's table gives %d" % (name, code_page, table[name][1]))
        for ident, expected in sorted(reference.items()):
            pieces = messages.texts.get(ident)
            if not pieces:
                problems.append("%s: text %d is missing or empty" % (name, ident))
                continue
            text = characters(pieces)
            if placeholders(text) != placeholders(expected):
                problems.append("%s: text %d has the placeholders %s, %s's has %s"
                                % (name, ident, placeholders(text), REFERENCE, placeholders(expected)))
            if controls(text) != controls(expected):
                problems.append("%s: text %d has the control characters %r, %s's has %r"
                                % (name, ident, "".join(controls(text)), REFERENCE, "".join(controls(expected))))
        for ident, pieces in sorted(messages.texts.items()):
            text = characters(pieces)
            if unicodedata.normalize("NFC", text) != text:
                problems.append("%s: text %d is not in NFC" % (name, ident))
            try:
                encode(text, code_page)
            except UnicodeEncodeError as e:
                bad = text[e.start]
                problems.append("%s: text %d: U+%04X %s (column %d of the text) cannot be written in code page %d"
                                % (name, ident, ord(bad), unicodedata.name(bad, "?"), e.start + 1, code_page))
        print("%-10s %-20s %4d  %d texts" % (name, table.get(name, ("?",))[0], code_page, len(messages.texts)))
    if not files:
        problems.append("%s: no messages files" % messages_dir)
    used = {DEFAULT_CODE_PAGE if m.code_page is None else m.code_page for m in files.values()}
    for code_page in sorted(set(code_pages) - used):
        problems.append("%s: no messages file is in code page %d, which joxpack supports" % (messages_dir, code_page))
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--joxpack", required=True, help="the tool, whose help lists the code pages")
    parser.add_argument("--messages", default=os.path.join(REPO, "tools", "joxpack", "messages"))
    parser.add_argument("--guide", default=os.path.join(REPO, "docs", "installer-authors.md"))
    args = parser.parse_args(argv)
    problems = check(args.messages, args.guide, supported.from_tool([args.joxpack]).numbers)
    for p in problems:
        print("FAIL: " + p)
    print("%s" % ("%d problem(s)" % len(problems) if problems else "all files pass"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
