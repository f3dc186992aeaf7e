"""Packages whose folder, or whose temporary directory, has a name the ANSI
code page (1252) cannot spell, started as the desktop shell starts them:
CreateProcessW with the wide path and a wide environment. The loader then
goes by the short (8.3) forms that Wine gives such names, which are ASCII."""

import os
import re
import unittest

import harness
from harness import end_own_session as tearDownModule  # noqa: F401
from wine_session import windows_path

INSTALL = "\u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430"  # "Установка"
TEMPORARY = "\u0412\u0440\u0435\u043c\u0435\u043d\u043d\u044b\u0435"  # "Временные"
INS_TMP = re.compile(r"^INS.*\.tmp$", re.IGNORECASE)


class UnspellablePathsTest(harness.WineTestCase):
    def package(self, directory):
        path = os.path.join(self.work, directory, "setup.exe")
        os.makedirs(os.path.dirname(path))
        harness.build_package(path, skip_question=True)
        return path

    def directory(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path)
        return path

    def engine_report(self, path):
        with open(path) as f:
            return harness.parse_engine_report(f.read())

    def unix_path_of(self, path):
        """Where Wine itself finds a Windows path (short names included)."""
        return self.session.run(["winepath", "-u", path], timeout=120).stdout.decode().strip()

    def assert_short_form_of(self, path, unix_path):
        """`path` (bytes a program got) is an ASCII path without the long
        name and without substituted characters, and Wine finds `unix_path`
        under it."""
        self.assertTrue(path.isascii(), path)
        text = path.decode("ascii")
        self.assertNotIn("?", text)
        self.assertNotEqual(text.lower(), windows_path(unix_path).lower())
        found = self.unix_path_of(text)
        self.assertTrue(os.path.exists(found) and os.path.samefile(found, unix_path),
                        "%s is %s for Wine, not %s" % (text, found, unix_path))

    def test_package_in_a_folder_the_code_page_cannot_spell(self):
        package = self.package(INSTALL)
        report = os.path.join(self.work, "report.txt")
        run = self.run_boxed(harness.wide_command_line(
            package, "/ENGINE-EXIT=5 /ENGINE-REPORT=%s" % windows_path(report)))
        self.assertEqual((run.boxes, run.exit_code, run.leftover), ([], 5, 0), run.describe())
        r = self.engine_report(report)
        self.assertEqual(r["parse"], "ok")
        # The engine opened the package by the path it was handed: the
        # loader's own, in short form.
        self.assertEqual((r["messages-id"], r["messages-count"], r["header-id"]), ("ok", "211", "ok"))
        self.assertEqual(r["loader-file-unshared"], "ok")
        self.assert_short_form_of(r["loader"], package)
        # The short form holds no space: it goes unquoted.
        self.assertEqual(r["loader-quoted"], "0")
        self.assertEqual(r["tail"], b"/ENGINE-EXIT=5 /ENGINE-REPORT=" + windows_path(report).encode("ascii"))

    def test_temporary_directory_the_code_page_cannot_spell(self):
        spellable = self.directory("spellable")
        unspellable = self.directory(TEMPORARY)
        wide = windows_path(unspellable)
        cases = [
            # name, environment, the engine's directory
            ("TMP and TEMP", dict(tmp=unspellable, env=["TEMP=" + wide]), unspellable),
            ("TMP before a spellable TEMP",
             dict(tmp=unspellable, env=[b"TEMP=" + windows_path(spellable).encode("ascii")]), unspellable),
            ("TEMP without TMP", dict(tmp=None, unset=[b"TMP"], env=["TEMP=" + wide]), unspellable),
        ]
        for number, (name, environment, expected) in enumerate(cases):
            with self.subTest(name):
                package = self.package("pkg%d" % number)
                report = os.path.join(self.work, "report%d.txt" % number)
                tail = b"/ENGINE-EXIT=3 /ENGINE-REPORT=" + windows_path(report).encode("ascii")
                run = self.run_boxed(harness.command_line(package, tail), **environment)
                self.assertEqual((run.boxes, run.exit_code, run.leftover), ([], 3, 0), run.describe())
                r = self.engine_report(report)
                self.assertEqual((r["parse"], r["messages-id"], r["header-id"]), ("ok", "ok", "ok"))
                # The loader made its INS*.tmp file in a folder of its own in
                # the short form of the directory (not in the Windows
                # directory) and started the engine by that name.
                folder, _, file_name = r["self"].rpartition(b"\\")
                directory, _, folder_name = folder.rpartition(b"\\")
                self.assertRegex(file_name.decode("ascii"), INS_TMP)
                self.assertRegex(folder_name.decode("ascii"), r"^JOX[0-9A-F]{16}$")
                self.assert_short_form_of(directory, expected)
                # Wine names the running file by its long name, spelt in the
                # code page: the same file in the same directory.
                long_name = "%s\\%s\\%s" % (windows_path(expected), folder_name.decode("ascii"),
                                              file_name.decode("ascii"))
                self.assertEqual(r["module"], long_name.encode("cp1252", errors="replace"))
                # Gone afterwards, with nothing else left there.
                self.assertEqual(os.listdir(unspellable), [])
                self.assertEqual(os.listdir(spellable), [])


if __name__ == "__main__":
    unittest.main()
