"""A library that carries a system library's name and lies beside the
package file is never loaded: the loader restricts the library search to the
system directory before anything can load a library, loads comctl32 (the one
library it asks for by name) only after that, and imports nothing that the
system would look for beside it.

The planted libraries (tools/planted) leave a marker file next to themselves
when they are loaded. Wine's per-program library overrides (the registry's
form of WINEDLLOVERRIDES, which a child process does not take from its
environment block) make it prefer them to its builtin libraries, as Windows
prefers a library found beside the program. The probe shows that this set-up
catches a program that does not restrict its search, and that Wine honours
the restriction for libraries loaded by name.

Wine cannot show more: it resolves the static imports of its own system
libraries (such as version.dll) and their delay-loaded imports (such as
uxtheme.dll, which comctl32 loads for themed boxes) beside the program
whatever the program asked for, where Windows takes them from the system
directory (known libraries and their dependencies; the default directories
that the restriction sets). Those names are therefore only planted for the
probe."""

import os
import shutil
import unittest

import harness
from harness import command_line, end_own_session as tearDownModule  # noqa: F401
from wine_session import windows_path

PLANTED = ("comctl32", "uxtheme", "version")
# The programs run under these names, which the overrides are for.
LOADER_NAME = "jox-planted-setup.exe"
PROBE_NAME = "jox-planted-probe.exe"


class DllPlantingTest(harness.WineTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Native (the planted file) before builtin for every planted name,
        # for the test's own programs only.
        lines = ["REGEDIT4", ""]
        for program in (LOADER_NAME, PROBE_NAME):
            lines.append(r"[HKEY_CURRENT_USER\Software\Wine\AppDefaults\%s\DllOverrides]" % program)
            lines += ['"%s"="native,builtin"' % name for name in PLANTED]
            lines.append("")
        reg = os.path.join(cls.session.work_dir, "planted-overrides.reg")
        with open(reg, "w", newline="\r\n") as f:
            f.write("\n".join(lines))
        cls.session.run(["regedit", "/S", windows_path(reg)], timeout=120)

    def plant(self, directory, names=PLANTED):
        os.makedirs(directory, exist_ok=True)
        for name in names:
            shutil.copyfile(harness.target_program(os.path.join("tools", "planted", name + ".dll")),
                            os.path.join(directory, name + ".dll"))

    def loaded(self, directory):
        """The planted libraries that something loaded, with the program that did."""
        found = {}
        for name in PLANTED:
            marker = os.path.join(directory, name + ".dll.loaded")
            if os.path.exists(marker):
                with open(marker, "rb") as f:
                    found[name] = f.read().decode("cp1252")
        return found

    def test_a_program_that_does_not_restrict_its_search_takes_them(self):
        # Without this the loader's test would prove nothing.
        probe_dir = os.path.join(self.work, "probe")
        self.plant(probe_dir)
        probe = os.path.join(probe_dir, PROBE_NAME)
        shutil.copyfile(harness.target_program(os.path.join("tools", "planted", "planted_probe.exe")), probe)
        names = " ".join(n + ".dll" for n in PLANTED).encode()

        run = self.run_boxed(command_line(probe, b"--restrict " + names))
        self.assertEqual((run.exit_code, run.boxes), (0, []), run.describe())
        self.assertEqual(self.loaded(probe_dir), {}, "the system ignored the restriction")

        run = self.run_boxed(command_line(probe, names))
        self.assertEqual(run.exit_code, 0, run.describe())
        self.assertEqual(sorted(self.loaded(probe_dir)), sorted(PLANTED))

    def test_the_loader_does_not_load_a_planted_comctl32(self):
        # A bare loader (its error box needs the common controls), and a
        # package that runs its engine after the start-up question.
        bare_dir = os.path.join(self.work, "bare")
        self.plant(bare_dir, ["comctl32"])
        bare = os.path.join(bare_dir, LOADER_NAME)
        shutil.copyfile(harness.loader_exe(), bare)
        run = self.run_boxed(command_line(bare), answers=["ok"])
        self.assertEqual((run.exit_code, len(run.boxes)), (1, 1), run.describe())
        self.assertEqual(self.loaded(bare_dir), {})

        package_dir = os.path.join(self.work, "package")
        self.plant(package_dir, ["comctl32"])
        package = os.path.join(package_dir, LOADER_NAME)
        harness.build_package(package)
        run = self.run_boxed(command_line(package, b"/ENGINE-EXIT=7"), answers=["yes"])
        self.assertEqual((run.exit_code, len(run.boxes)), (7, 1), run.describe())
        self.assertEqual(self.loaded(package_dir), {})

if __name__ == "__main__":
    unittest.main()
