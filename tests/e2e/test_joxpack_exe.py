"""joxpack.exe, the packaging tool built for Windows (build/x86_64), run
under Wine: the packages it builds are the bytes the Linux joxpack builds
from the same inputs, and they run; what it extracts from a package is what
the Linux joxpack extracts, and builds the same package again; names and
paths outside ASCII go through; and the command-line table of
tests/joxpack/cli.py passes against it as it does against the Linux
joxpack."""

import os
import random
import sys
import unittest

import harness
from harness import command_line, end_own_session as tearDownModule  # noqa: F401
from wine_session import windows_path

sys.path.insert(0, os.path.join(harness.REPO, "tests", "joxpack"))
import cli  # noqa: E402

NAME = "Caixa M\u00e1gica 2"
DIRECTORY = "Instala\u00e7\u00e3o"
QUESTION_CAPTION = "Programa de instala\u00e7\u00e3o".encode("cp1252")
QUESTION_TEXT = ("Gostaria de instalar o %s agora?" % NAME).encode("cp1252")
IDYES, IDNO = 6, 7


def read(path):
    with open(path, "rb") as f:
        return f.read()


def joxpack_exe():
    return harness.win64_program(os.path.join("tools", "joxpack", "joxpack.exe"))


def console_test_exe():
    return harness.win64_program(os.path.join("tools", "joxpack", "joxpack_console_test.exe"))


class WindowsSide:
    def windows_side(self):
        return cli.Side(cli.WINDOWS, joxpack_exe(), self.session, console_test_exe())


class JoxpackExeTest(WindowsSide, harness.WineTestCase):
    def inputs(self):
        """The build's loader and stand-in engine, the Portuguese texts, some
        data and header bytes, copied under a directory whose name is not
        ASCII; answers their paths relative to self.work."""
        directory = os.path.join(self.work, DIRECTORY)
        os.makedirs(directory)
        rng = random.Random(11)
        files = {"SetupLdr.exe": read(harness.loader_exe()),
                 "motor.exe": read(harness.engine_exe()),
                 "textos.txt": read(harness.DEFAULT_MESSAGES),
                 "dados.bin": b"zlb\x1a" + rng.randbytes(70000),
                 "cabe\u00e7alho.bin": rng.randbytes(3000)}
        for name, data in files.items():
            with open(os.path.join(directory, name), "wb") as f:
                f.write(data)
        return {name: [DIRECTORY, name] for name in files}

    def test_packages_are_the_linux_bytes_and_run(self):
        files = self.inputs()
        windows = self.windows_side()
        variants = [
            ("default", []),
            ("stored, no question", ["--skip-question", "--stored"]),
            ("level 1 with data and header bytes", ["--level", "1", "--data", files["dados.bin"],
                                                    "--header-extra", files["cabe\u00e7alho.bin"]]),
        ]
        for number, (label, extra) in enumerate(variants):
            with self.subTest(label):
                def args(separator, output):
                    def path(parts):
                        return separator.join(parts) if isinstance(parts, list) else parts
                    return ["build", "--loader", path(files["SetupLdr.exe"]), "--engine", path(files["motor.exe"]),
                            "--messages", path(files["textos.txt"]), "--name", NAME] + \
                        [path(a) for a in extra] + ["-o", separator.join([DIRECTORY, output])]
                linux_name, windows_name = "linux-%d.exe" % number, "setup-%d.exe" % number
                linux = cli.Side(cli.LINUX, harness.native_program(os.path.join("tools", "joxpack", "joxpack")))
                built = linux.run("joxpack", args("/", linux_name), self.work)
                self.assertEqual(built.status, 0, built.err)
                built = windows.run("joxpack", args("\\", windows_name), self.work)
                self.assertEqual((built.status, built.err), (0, b""), built.out)
                self.assertEqual(built.out.decode("utf-8"), "joxpack: wrote %s\\%s (%d bytes)\n" % (
                    DIRECTORY, windows_name, os.path.getsize(os.path.join(self.work, DIRECTORY, windows_name))))
                self.assertTrue(read(os.path.join(self.work, DIRECTORY, windows_name)) ==
                                read(os.path.join(self.work, DIRECTORY, linux_name)),
                                "joxpack.exe built other bytes than joxpack")

        # The package joxpack.exe built, started from its directory with the
        # name outside ASCII, as a user would start it.
        package = os.path.join(self.work, DIRECTORY, "setup-0.exe")
        report = os.path.join(self.work, "engine report.txt")
        tail = b'/ENGINE-EXIT=5 "/ENGINE-REPORT=%s"' % windows_path(report).encode()
        run = self.run_boxed(command_line(package, tail), answers=["yes"])
        self.assertEqual(len(run.boxes), 1, run.describe())
        box = run.boxes[0]
        self.assertEqual((box.caption, box.text, box.icon, box.buttons),
                         (QUESTION_CAPTION, QUESTION_TEXT, "question", [IDYES, IDNO]), run.describe())
        self.assertEqual((run.exit_code, run.leftover), (5, 0))
        with open(report, encoding="utf-8") as f:
            engine = harness.parse_engine_report(f.read())
        self.assertEqual(engine["parse"], "ok")
        self.assertEqual(engine["loader"], windows_path(package).encode("cp1252"))
        self.assertEqual((engine["messages-id"], engine["messages-count"], engine["header-id"]), ("ok", "211", "ok"))

        # inspect gives the name back in UTF-8, the path as it was given.
        inspected = windows.run("joxpack", ["inspect", "%s\\setup-0.exe" % DIRECTORY], self.work)
        self.assertEqual(inspected.status, 0, inspected.err)
        text = inspected.out.decode("utf-8")
        self.assertIn("package: %s\\setup-0.exe" % DIRECTORY, text)
        self.assertIn("ApplicationName    %s" % NAME, text)

    def test_extract_gives_the_linux_files_and_builds_the_same_package(self):
        files = self.inputs()
        windows = self.windows_side()
        linux = cli.Side(cli.LINUX, harness.native_program(os.path.join("tools", "joxpack", "joxpack")))
        options = ["--skip-question", "--level", "1", "--name", NAME]
        built = linux.run("joxpack", ["build", "--loader", "/".join(files["SetupLdr.exe"]),
                                      "--engine", "/".join(files["motor.exe"]),
                                      "--messages", "/".join(files["textos.txt"]),
                                      "--data", "/".join(files["dados.bin"]),
                                      "--header-extra", "/".join(files["cabe\u00e7alho.bin"]),
                                      "-o", DIRECTORY + "/pacote.exe"] + options, self.work)
        self.assertEqual(built.status, 0, built.err)

        extracted = windows.run("joxpack", ["extract", DIRECTORY + "\\pacote.exe", "-o",
                                            DIRECTORY + "\\partes extra\u00eddas"], self.work)
        self.assertEqual((extracted.status, extracted.err), (0, b""), extracted.out)
        self.assertIn("joxpack: wrote %s\\partes extra\u00eddas\\engine.exe (" % DIRECTORY,
                      extracted.out.decode("utf-8"))
        self.assertIn("name is \"%s\"" % NAME, extracted.out.decode("utf-8"))
        extracted = linux.run("joxpack", ["extract", DIRECTORY + "/pacote.exe", "-o", "linux"], self.work)
        self.assertEqual(extracted.status, 0, extracted.err)
        parts = ("engine.exe", "messages.txt", "header-extra.bin", "data.bin")
        for name in parts:
            self.assertTrue(read(os.path.join(self.work, DIRECTORY, "partes extra\u00eddas", name)) ==
                            read(os.path.join(self.work, "linux", name)), "%s differs from the Linux one" % name)
        self.assertTrue(read(os.path.join(self.work, "linux", "engine.exe")) ==
                        read(os.path.join(self.work, DIRECTORY, "motor.exe")))

        part = DIRECTORY + "\\partes extra\u00eddas\\"
        again = windows.run("joxpack", ["build", "--loader", "\\".join(files["SetupLdr.exe"]),
                                        "--engine", part + "engine.exe", "--messages", part + "messages.txt",
                                        "--data", part + "data.bin", "--header-extra", part + "header-extra.bin",
                                        "-o", DIRECTORY + "\\de novo.exe"] + options, self.work)
        self.assertEqual((again.status, again.err), (0, b""), again.out)
        self.assertTrue(read(os.path.join(self.work, DIRECTORY, "de novo.exe")) ==
                        read(os.path.join(self.work, DIRECTORY, "pacote.exe")),
                        "the package joxpack.exe built from the extracted files differs")



class JoxpackExeTableTest(WindowsSide, harness.WineTestCase):
    """The command-line table against joxpack.exe, an x86_64 program in either
    session: it runs once, in the x86_64 session (e2e.x86_64.joxpack_exe),
    and is no test of the i686 one."""

    def test_command_line_table(self):
        passed, failures = cli.run_table(self.windows_side(), self.work)
        self.assertFalse(failures, "\n".join("%s: %s" % (name, "; ".join(problems)) for name, problems in failures))
        self.assertGreater(passed, 50)


if harness.BUILD != "x86_64":
    del JoxpackExeTableTest


if __name__ == "__main__":
    unittest.main()
