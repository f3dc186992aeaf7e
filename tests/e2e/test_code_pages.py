"""The loader in its users' languages. A package built from each language
file that comes with joxpack runs in that file's ANSI code page (the
session's prefix, with the locale that gives Wine the code page) and shows
the start-up question with exactly the bytes its texts have in that code
page, under its caption; Python's own codecs give the expected bytes, a
converter independent of joxpack's. A damaged package shows text 151 in
the same way. And joxpack's table of every character and byte sequence of
every code page is the same from the Linux joxpack (the C library's
conversion) and from joxpack.exe (Windows' own)."""

import os
import subprocess
import sys
import unittest

import harness
from harness import command_line, end_own_session as tearDownModule  # noqa: F401

sys.path.insert(0, os.path.join(harness.REPO, "tests", "joxpack"))
sys.path.insert(0, os.path.join(harness.REPO, "tools", "joxpack"))
import check_language_files as languages  # noqa: E402
import code_pages  # noqa: E402
import wine_session  # noqa: E402

MESSAGES = os.path.join(harness.REPO, "tools", "joxpack", "messages")
IDOK, IDYES, IDNO = 1, 6, 7
# Under a Hebrew or Arabic locale Wine lays every box out right to left, as
# Windows does when its interface is in those languages: the icon is drawn
# mirrored, so it matches none of the system's icons as boxwatch draws them.
ICONS = {1255: "other", 1256: "other"}

# Code page, language file, the product's name in that language.
LANGUAGES = [
    (1252, "de.txt", "Mein Programm"),
    (1250, "pl.txt", "M\u00f3j program"),
    (1251, "ru.txt", "\u041c\u043e\u044f \u043f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430"),
    (1253, "el.txt", "\u03a4\u03bf \u03c0\u03c1\u03cc\u03b3\u03c1\u03b1\u03bc\u03bc\u03ac \u03bc\u03bf\u03c5"),
    (1254, "tr.txt", "Program\u0131m"),
    (1255, "he.txt", "\u05d4\u05ea\u05d5\u05db\u05e0\u05d9\u05ea \u05e9\u05dc\u05d9"),
    (1256, "ar.txt", "\u0628\u0631\u0646\u0627\u0645\u062c\u064a"),
    (1257, "lt.txt", "Mano programa"),
    (1258, "vi.txt", "Ch\u01b0\u01a1ng tr\u00ecnh c\u1ee7a t\u00f4i"),
    (874, "th.txt", "\u0e42\u0e1b\u0e23\u0e41\u0e01\u0e23\u0e21\u0e02\u0e2d\u0e07\u0e09\u0e31\u0e19"),
    (932, "ja.txt", "\u30de\u30a4\u30a2\u30d7\u30ea"),
    (936, "zh-CN.txt", "\u6211\u7684\u7a0b\u5e8f"),
    (949, "ko.txt", "\ub0b4 \ud504\ub85c\uadf8\ub7a8"),
    (950, "zh-TW.txt", "\u6211\u7684\u7a0b\u5f0f"),
]
# The x86_64 build shows the question in these; both builds show the
# damaged-package box in DAMAGED.
X86_64_CODE_PAGES = (1250, 1251, 932)
DAMAGED = (1251, 932)


def texts_of(file_name):
    """The language file's texts as Python's codecs store them."""
    with open(os.path.join(MESSAGES, file_name), "rb") as f:
        problems = []
        parsed = languages.MessagesFile(file_name, f.read(), problems)
    if problems:
        raise AssertionError("; ".join(problems))
    code_page = parsed.code_page or languages.DEFAULT_CODE_PAGE

    def stored(ident, **fill):
        text = languages.characters(parsed.texts[ident])
        for key, value in fill.items():
            text = text.replace(key, value)
        return languages.encode(text, code_page)
    return code_page, stored


class CodePageListTest(unittest.TestCase):
    """Every code page joxpack supports (its help lists them: the table of
    CodePage.cpp) has a locale that gives Wine it, and a language file that
    the question is shown from above: a new code page is tested here or
    fails here."""

    def test_every_code_page_has_a_locale_and_a_language(self):
        joxpack = harness.native_program(os.path.join("tools", "joxpack", "joxpack"))
        supported = code_pages.from_tool([joxpack]).numbers
        self.assertEqual(sorted(wine_session.LOCALES), supported, "wine_session.LOCALES")
        self.assertEqual(sorted(c[0] for c in LANGUAGES), supported, "LANGUAGES")


class CodePageTest(harness.WineTestCase):
    def run_in(self, code_page, package, answers=()):
        """Runs the package in the session with the code page's locale."""
        shared = self.session
        self.session = shared.in_codepage(code_page)
        try:
            return self.run_boxed(command_line(package, codepage=code_page), answers=answers)
        finally:
            self.session = shared

    def cases(self):
        if harness.BUILD == "i686":
            return LANGUAGES
        return [c for c in LANGUAGES if c[0] in X86_64_CODE_PAGES]

    def test_the_start_up_question_in_each_language(self):
        for code_page, file_name, name in self.cases():
            with self.subTest(file_name):
                expected_page, stored = texts_of(file_name)
                self.assertEqual(expected_page, code_page)
                package = os.path.join(self.work, "setup-%d.exe" % code_page)
                harness.build_package(package, name=name, messages=os.path.join(MESSAGES, file_name),
                                      extra=["--strict"])
                run = self.run_in(code_page, package, answers=[str(IDNO)])
                self.assertEqual(run.exit_code, 2, run.describe())
                self.assertEqual(len(run.boxes), 1, run.describe())
                box = run.boxes[0]
                self.assertEqual((box.caption, box.text, box.icon, box.buttons),
                                 (stored(150), stored(154, **{"%1": name}), ICONS.get(code_page, "question"),
                                  [IDYES, IDNO]), run.describe())

    def test_a_damaged_package_shows_its_own_text(self):
        for code_page, file_name, name in [c for c in LANGUAGES if c[0] in DAMAGED]:
            with self.subTest(file_name):
                _, stored = texts_of(file_name)
                package = os.path.join(self.work, "damaged-%d.exe" % code_page)
                offsets = harness.build_package(package, name=name, messages=os.path.join(MESSAGES, file_name),
                                                skip_question=True)
                # A byte of the engine stream changed: found after the texts
                # have loaded, so the package's own text shows, as written (the
                # files end it so that the loader adds no "." after a 。).
                with open(package, "r+b") as f:
                    f.seek(offsets["engineOffset"] + offsets["engineStoredSize"] // 2)
                    byte = f.read(1)
                    f.seek(-1, os.SEEK_CUR)
                    f.write(bytes([byte[0] ^ 0x55]))
                run = self.run_in(code_page, package, answers=[str(IDOK)])
                self.assertEqual(run.exit_code, 1, run.describe())
                self.assertEqual([(b.caption, b.text, b.icon) for b in run.boxes],
                                 [(stored(64), stored(151), "error")], run.describe())


class CodePageTableTest(harness.WineTestCase):
    """What joxpack makes of every character and byte sequence of every code
    page, from the Linux joxpack and from joxpack.exe: the x86_64 program
    runs once, in the x86_64 session."""

    def test_both_builds_of_joxpack_convert_alike(self):
        linux = os.path.join(self.work, "linux.txt")
        windows = os.path.join(self.work, "windows.txt")
        subprocess.run([harness.native_program(os.path.join("tools", "joxpack", "codepage_table")), linux],
                       check=True, timeout=600)
        table = harness.win64_program(os.path.join("tools", "joxpack", "codepage_table.exe"))
        self.session.run([table, harness.windows_path(windows)], timeout=600)
        with open(linux) as f:
            linux_lines = f.read().splitlines()
        with open(windows) as f:
            windows_lines = f.read().splitlines()
        self.assertGreater(len(linux_lines), 14 * 65000)
        differences = [(a, b) for a, b in zip(linux_lines, windows_lines) if a != b]
        self.assertEqual(len(linux_lines), len(windows_lines))
        self.assertFalse(differences, "%d lines differ, first:\n%s" % (
            len(differences), "\n".join("linux   %s\nwindows %s" % d for d in differences[:30])))


if harness.BUILD != "x86_64":
    del CodePageTableTest


if __name__ == "__main__":
    unittest.main()
