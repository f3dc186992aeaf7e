"""Whether the question's characters are drawn, not only stored, in a
language whose letters Wine's default fonts lack: Korean, in a prefix made
under the Korean locale (a session of its own), and Vietnamese, in the
shared session's prefix (made under C.UTF-8), as an author tries a package
(docs/installer-authors.md, "Trying a package in another language").

A character that no font has is drawn as the same empty box (or not at
all), whatever character it is. So two packages whose names differ only in
such characters show the same picture when the font is missing, and
different pictures when the characters are drawn; a package shown twice
gives the same picture both times, which makes the difference mean
something. The fonts are the ones scripts/deps.sh installs (WenQuanYi Micro
Hei for Korean, Liberation 2 for Vietnamese)."""

import hashlib
import os
import unittest

import harness
from harness import command_line, end_own_session as tearDownModule  # noqa: F401
from wine_session import WineSession

MESSAGES = os.path.join(harness.REPO, "tools", "joxpack", "messages")
IDNO = 7


class DrawnTextCase(harness.WineTestCase):
    CODE_PAGE = None
    MESSAGES_FILE = None
    # Two names of the same length that differ only in the language's letters.
    NAMES = ()

    def picture_of_question(self, name, tag):
        """The digest of the picture boxwatch took of the package's start-up
        question."""
        package = os.path.join(self.work, "setup-%s.exe" % tag)
        harness.build_package(package, name=name, messages=os.path.join(MESSAGES, self.MESSAGES_FILE),
                              extra=["--strict"])
        view = self.session if self.session.codepage == self.CODE_PAGE else self.session.in_codepage(self.CODE_PAGE)
        shared, self.session = self.session, view
        try:
            run = self.run_boxed(command_line(package, codepage=self.CODE_PAGE), answers=[str(IDNO)], pictures=True)
        finally:
            self.session = shared
        self.assertEqual(run.exit_code, 2, run.describe())
        self.assertEqual(len(run.boxes), 1, run.describe())
        box = run.boxes[0]
        self.assertEqual(box.capture, "ok", run.describe())
        self.assertTrue(box.picture, run.describe())
        with open(harness.unix_path(box.picture), "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def check_letters_are_drawn(self):
        first, second = self.NAMES
        a = self.picture_of_question(first, "a")
        a_again = self.picture_of_question(first, "a-again")
        b = self.picture_of_question(second, "b")
        self.assertEqual(a, a_again, "the same box gave two different pictures")
        self.assertNotEqual(a, b, "the boxes of %r and %r look the same: their letters are not drawn"
                            " (a font missing?)" % (first, second))


class KoreanTest(DrawnTextCase):
    CODE_PAGE = 949
    MESSAGES_FILE = "ko.txt"
    # 나다라 and 마바사: none of them is among the few syllables (가 is one)
    # that Droid Sans Fallback, which Wine picks when no Korean font is
    # installed, has.
    NAMES = ("\ub098\ub2e4\ub77c", "\ub9c8\ubc14\uc0ac")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The prefix made under ko_KR.UTF-8: its boxes' font asks for Korean.
        cls.session = WineSession.start(codepage=cls.CODE_PAGE)

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()
        cls.session = harness.WineTestCase.session
        super().tearDownClass()

    def test_hangul_is_drawn_in_a_prefix_made_under_the_korean_locale(self):
        self.check_letters_are_drawn()


class VietnameseTest(DrawnTextCase):
    CODE_PAGE = 1258
    MESSAGES_FILE = "vi.txt"
    # Chờ and Chớ: ơ with a grave or an acute accent, which code page 1258
    # stores as ơ and a combining mark.
    NAMES = ("Ch\u1edd", "Ch\u1edb")

    def test_tone_marks_are_drawn_in_the_shared_prefix(self):
        self.check_letters_are_drawn()



if __name__ == "__main__":
    unittest.main()
