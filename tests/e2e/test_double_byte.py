"""The loader under the double-byte ANSI code page 932 (Shift-JIS), in a Wine
session of its own (locale ja_JP.UTF-8). Shift-JIS characters such as
ソ (83 5C), 表 (95 5C) and 予 (97 5C) end in the backslash's byte: standing
last in a folder's name, they put that byte just before a separator or at
the very end of the path, where a loader that took it for a backslash of
its own would strip it, or not add the separator the path needs."""

import os
import re
import unittest

import harness
from wine_session import windows_path

CODEPAGE = 932
CP = "cp%d" % CODEPAGE
INS_TMP = re.compile(rb"^INS.*\.tmp$", re.IGNORECASE)
ENGINE_FOLDER = re.compile(rb"^JOX[0-9A-F]{16}$")


def as_read_through_ansi(value):
    """An environment value (str) in the code page, padded so that Wine's
    GetEnvironmentVariableA gives exactly its bytes: it cuts a value short
    by one byte per double-byte character (README.md, "What Wine does").
    The padding is a backslash per such character, so that the whole value
    names the same directory too."""
    encoded = value.encode(CP)
    return encoded + b"\\" * (len(encoded) - len(value))


setUpModule, tearDownModule = harness.session_of_its_own(codepage=CODEPAGE)


class DoubleByteTest(harness.WineTestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.WineTestCase.session

    def package(self, directory, **options):
        path = os.path.join(self.work, directory, "setup.exe")
        os.makedirs(os.path.dirname(path))
        offsets = harness.build_package(path, **options)
        return path, offsets

    def engine_report(self, path):
        with open(path) as f:
            r = harness.parse_engine_report(f.read())
        # The engine is of the build under test: the loader ran under 932 too.
        self.assertEqual(r.get("acp"), str(CODEPAGE))
        return r

    def test_folders_whose_names_end_in_a_backslash_byte(self):
        cases = [
            # the package's folder, the temporary directory (TMP and TEMP)
            ("\u30a4\u30f3\u30b9\u30c8\u30fc\u30eb \u30bd", "\u4e00\u6642 \u8868"),  # "インストール ソ", "一時 表"
            ("\u30bd\u30d5\u30c8\u8868", "\u4f5c\u696d\u4e88"),  # "ソフト表", "作業予"
        ]
        for number, (package_dir, temp_dir) in enumerate(cases):
            with self.subTest(package=package_dir, tmp=temp_dir):
                package, offsets = self.package(package_dir, skip_question=True)
                tmp = os.path.join(self.work, temp_dir)
                os.makedirs(tmp)
                tmp_path = windows_path(tmp).encode(CP)
                self.assertEqual(tmp_path[-1:], b"\\")  # the trail byte
                value = as_read_through_ansi(windows_path(tmp))
                report = os.path.join(self.work, "report%d.txt" % number)
                tail = b"/ENGINE-EXIT=7 /ENGINE-REPORT=" + windows_path(report).encode("ascii")
                run = self.run_boxed(harness.command_line(package, tail, codepage=CODEPAGE), tmp=None,
                                     env=[b"TMP=" + value, b"TEMP=" + value])
                self.assertEqual((run.boxes, run.exit_code, run.leftover), ([], 7, 0), run.describe())
                r = self.engine_report(report)
                self.assertEqual(r["parse"], "ok")
                # The exact path of the package, quoted when it holds a space.
                self.assertEqual((r["loader"], r["loader-quoted"]),
                                 (windows_path(package).encode(CP), "1" if " " in package_dir else "0"))
                self.assertEqual([int(r[k]) for k in ("messages-offset", "header-offset", "data-offset")],
                                 [offsets["messagesOffset"], offsets["headerOffset"], offsets["dataOffset"]])
                self.assertEqual((r["messages-id"], r["messages-count"], r["header-id"]), ("ok", "211", "ok"))
                self.assertEqual(r["tail"], tail)
                # The engine ran from an INS*.tmp file in a folder of its own
                # in TMP, started by that name (quoted when it holds a
                # space), and both are gone.
                module = r["module"]
                directory, _, name = module.rpartition(b"\\")
                parent, _, folder = directory.rpartition(b"\\")
                self.assertEqual(parent, tmp_path)
                self.assertRegex(folder, ENGINE_FOLDER)
                self.assertRegex(name, INS_TMP)
                self.assertEqual(r["self"], b'"%s"' % module if b" " in module else module)
                self.assertEqual(os.listdir(tmp), [])

    def test_double_byte_parameters_are_handed_on_and_sp_minus_found_among_them(self):
        report = os.path.join(self.work, "report.txt")
        report_switch = "/ENGINE-REPORT=" + windows_path(report)
        cases = [
            # A quoted word that ends in a backslash byte before its closing
            # quote, then /SP-.
            "/\u30bd \"\u4e88 \u8868\" /SP- \u8868 /ENGINE-EXIT=7 " + report_switch,  # /ソ "予 表" /SP- 表
            # /SP- in lower case after a quoted path that ends the same way.
            "\"/DIR=Z:\\\u30bd\u30d5\u30c8 \u4e88\"\t/sp- /ENGINE-EXIT=7  " + report_switch + " \u8868",
        ]
        for number, text in enumerate(cases):
            with self.subTest(tail=text):
                package, _ = self.package("pkg%d" % number)
                tail = text.encode(CP)
                # Without /SP- the package would ask, and the run would stop
                # at a box without an answer.
                run = self.run_boxed(harness.command_line(package, tail, codepage=CODEPAGE))
                self.assertEqual((run.boxes, run.exit_code), ([], 7), run.describe())
                self.assertEqual(self.engine_report(report)["tail"], tail)
                os.remove(report)


if __name__ == "__main__":
    unittest.main()
