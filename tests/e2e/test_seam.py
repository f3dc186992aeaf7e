"""What only the Windows builds contain, checked under Wine by seam_test.exe
(tests/e2e/SeamTest.cpp): the real side of the system seam and the loader's
own C functions, as the build under test compiles them."""

import os
import shutil
import unittest

import harness
from harness import end_own_session as tearDownModule  # noqa: F401

# A library that is no system library, copied beside the program under two
# names: one to load before the search is restricted, one after.
BESIDE = os.path.join("tools", "planted", "version.dll")


class SeamTest(harness.WineTestCase):
    def test_the_seam_and_the_c_functions_under_the_system(self):
        directory = os.path.join(self.work, "seam")
        os.makedirs(directory)
        program = os.path.join(directory, "seam_test.exe")
        shutil.copyfile(harness.target_program("seam_test.exe"), program)
        for name in ("jox-beside-before.dll", "jox-beside-after.dll"):
            shutil.copyfile(harness.target_program(BESIDE), os.path.join(directory, name))

        ran = self.session.run([program, "jox-beside-before.dll", "jox-beside-after.dll"], timeout=120,
                               check=False)
        out = ran.stdout.decode("ascii", errors="replace")
        self.assertRegex(out, r"(?m)^checks \d+ failed 0\r?$", out + ran.stderr.decode(errors="replace"))
        self.assertEqual(ran.returncode, 0, out)
        # The planted library leaves a marker where it was loaded.
        self.assertTrue(os.path.exists(os.path.join(directory, "jox-beside-before.dll.loaded")))
        self.assertFalse(os.path.exists(os.path.join(directory, "jox-beside-after.dll.loaded")))


if __name__ == "__main__":
    unittest.main()
