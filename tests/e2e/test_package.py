"""Packages built with joxpack from the x86_64 loader and the stand-in
engine, started as a user would start them."""

import os
import re
import unittest

import harness
from harness import command_line, end_own_session as tearDownModule  # noqa: F401
from wine_session import windows_path

QUESTION_CAPTION = "Programa de instala\u00e7\u00e3o".encode("cp1252")
QUESTION_TEXT = "Gostaria de instalar o Caixa M\u00e1gica 2 agora?".encode("cp1252")
IDYES, IDNO = 6, 7


def read_engine_report(path):
    with open(path, encoding="utf-8") as f:
        return harness.parse_engine_report(f.read())


class PackageRunTest(harness.WineTestCase):
    def package(self, directory="pkg", **options):
        path = os.path.join(self.work, directory, "setup.exe")
        os.makedirs(os.path.dirname(path))
        offsets = harness.build_package(path, **options)
        return path, offsets

    def assert_question(self, run):
        box = run.boxes[0]
        self.assertEqual((box.caption, box.text, box.icon, box.buttons),
                         (QUESTION_CAPTION, QUESTION_TEXT, "question", [IDYES, IDNO]), run.describe())

    def test_yes_hands_over_to_the_engine_and_ends_with_its_code(self):
        package, offsets = self.package("Setup Files")
        tmp = os.path.join(self.work, "my temp")
        os.makedirs(tmp)
        report = os.path.join(self.work, "engine report.txt")
        tail = (b'/X "a  b"\t\t/ENGINE-EXIT=5 "/ENGINE-REPORT=%s" /ENGINE-RESTART=9999 /ENGINE-QUERYEND  '
                % windows_path(report).encode())
        run = self.run_boxed(command_line(package, tail), answers=["yes"], tmp=tmp)

        self.assertEqual(len(run.boxes), 1, run.describe())
        self.assert_question(run)
        self.assertEqual((run.exit_code, run.leftover), (5, 0))
        r = read_engine_report(report)
        self.assertEqual(r["parse"], "ok")
        # The engine ran from a new "INS*.tmp" file in a new folder of its own
        # in TMP, both gone now (run_boxed checks that nothing is left); its
        # name comes first on its command line, quoted as it holds a space.
        module = r["module"].decode("cp1252")
        self.assertEqual(r["self"].decode("cp1252"), '"%s"' % module)
        directory, name = module.rsplit("\\", 1)
        parent, folder = directory.rsplit("\\", 1)
        self.assertEqual(parent, windows_path(tmp))
        self.assertRegex(folder, r"^JOX[0-9A-F]{16}$")
        self.assertRegex(name, re.compile(r"^INS.*\.tmp$", re.IGNORECASE))
        self.assertEqual((r["loader"], r["loader-quoted"]), (windows_path(package).encode(), "1"))
        self.assertEqual([int(r[k]) for k in ("messages-offset", "header-offset", "data-offset")],
                         [offsets["messagesOffset"], offsets["headerOffset"], offsets["dataOffset"]])
        self.assertEqual(r["tail"], tail)
        self.assertEqual((r["window"], r["window-class"], r["window-title"], r["window-visible"]),
                         ("1", b"Static", b"OxelSetupLdrWindow", "0"))
        # No handle on the package file while the engine runs.
        self.assertEqual(r["loader-file-unshared"], "ok")
        self.assertEqual((r["messages-id"], r["messages-count"], r["header-id"]), ("ok", "211", "ok"))
        # Only wParam 10000 asks for a restart; the window ignores the rest.
        self.assertEqual((r["restart-answer"], r["queryend-answer"]), ("0", "0"))

    def test_no_ends_with_2_without_running_the_engine(self):
        package, _ = self.package()
        tmp = os.path.join(self.work, "tmp")
        os.makedirs(tmp)
        run = self.run_boxed(command_line(package, b"/ENGINE-EXIT=5"), answers=["no"], tmp=tmp)
        self.assertEqual(len(run.boxes), 1, run.describe())
        self.assert_question(run)
        self.assertEqual(run.exit_code, 2)
        self.assertFalse(os.path.exists(package + ".engine.txt"))
        self.assertEqual(os.listdir(tmp), [])

    def test_the_question_is_skipped_by_the_package_or_by_sp_minus(self):
        cases = [
            # name, package built with --skip-question, tail, asked
            ("/sp- in lower case", False, b"/sp- /ENGINE-EXIT=0", False),
            ("quoted /SP-", False, b'"/SP-" /ENGINE-EXIT=9', False),
            ("the package's flag", True, b"/ENGINE-EXIT=3", False),
            ("-SP- is no switch", False, b"-SP- /ENGINE-EXIT=4", True),
        ]
        for number, (name, skip, tail, asked) in enumerate(cases):
            with self.subTest(name):
                package, _ = self.package("pkg%d" % number, skip_question=skip)
                run = self.run_boxed(command_line(package, tail), answers=["yes"] if asked else [])
                self.assertEqual(len(run.boxes), 1 if asked else 0, run.describe())
                expected_code = int(tail.rsplit(b"=", 1)[1])
                self.assertEqual(run.exit_code, expected_code)
                self.assertEqual(read_engine_report(package + ".engine.txt")["tail"], tail)


if __name__ == "__main__":
    unittest.main()
