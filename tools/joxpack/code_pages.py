"""The code pages joxpack supports, read back from the tool: the one list is
the table in CodePage.cpp, and "joxpack help build" gives it in the entry
of --codepage, "(default 1252; also 874, 932, 936, 949, 950, 1250 to 1258)"
(three or more numbers in a row as a range). The man page
(make_manpage.py) and the tests take the list from there.
"""

import re
import subprocess

_ENTRY = re.compile(r"\(default ([0-9]+); also ([0-9]+(?:(?:, | to )[0-9]+)*)\)")


class CodePages:
    def __init__(self, default, numbers, text):
        self.default = default    # without "codepage = N" or --codepage
        self.numbers = numbers    # every supported one, ascending
        self.text = text          # as the help writes the list

    def listed(self, last):
        """The list as joxpack's messages write it, the last item joined
        with last (" and " in the errors)."""
        items, i = [], 0
        while i < len(self.numbers):
            end = i + 1
            while end < len(self.numbers) and self.numbers[end] == self.numbers[end - 1] + 1:
                end += 1
            if end - i >= 3:
                items.append("%d to %d" % (self.numbers[i], self.numbers[end - 1]))
            else:
                items += [str(n) for n in self.numbers[i:end]]
            i = end
        return ", ".join(items[:-1]) + last + items[-1] if len(items) > 1 else items[0]


def parse_help(text):
    """The code pages of the text of "joxpack help build"."""
    m = _ENTRY.search(" ".join(text.split()))
    if not m:
        raise ValueError("\"joxpack help build\" lists no code pages (\"(default N; also ...)\")")
    numbers = []
    for item in m.group(2).split(", "):
        first, _, last = item.partition(" to ")
        numbers += range(int(first), int(last or first) + 1)
    return CodePages(int(m.group(1)), numbers, m.group(2))


def from_tool(command):
    """The code pages of the tool that command (a list) starts."""
    help_text = subprocess.run(list(command) + ["help", "build"], stdout=subprocess.PIPE, check=True,
                               timeout=120).stdout.decode()
    return parse_help(help_text)
