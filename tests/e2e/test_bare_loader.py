"""The loader without a package: the first check fails, before any text of a
message table exists."""

import os
import shutil
import unittest

import harness
from harness import command_line, end_own_session as tearDownModule  # noqa: F401

CORRUPT_TEXT = (b"Os arquivos de instala\xe7\xe3o est\xe3o corrompidos, e o m\xf3dulo VRX32.JOX n\xe3o pode ser "
                b"executado. \r\n\r\nPor favor, obtenha uma nova c\xf3pia do programa.")
# Wine's caption for a box that was given none.
SYSTEM_DEFAULT_CAPTION = b"Error"


class BareLoaderTest(harness.WineTestCase):
    def test_shows_only_the_builtin_corrupt_text_and_exits_with_1(self):
        cases = [
            ("plain path, no tail", "setup.exe", b""),
            ("spaces in the path, quotes, tabs and runs of spaces in the tail",
             os.path.join("dir with  spaces", "my setup.exe"),
             b'/x "a  b"\t\tc   "d\te"  /SP- '),
        ]
        for name, relative, tail in cases:
            with self.subTest(name):
                exe = os.path.join(self.work, name.split(",")[0].replace(" ", "_"), relative)
                os.makedirs(os.path.dirname(exe))
                shutil.copyfile(harness.loader_exe(), exe)
                tmp = os.path.join(self.work, "tmp-" + str(len(tail)))
                os.makedirs(tmp)
                run = self.run_boxed(command_line(exe, tail), answers=["ok"], tmp=tmp)
                self.assertEqual(len(run.boxes), 1, run.describe())
                box = run.boxes[0]
                self.assertEqual(box.process, "root")
                self.assertEqual(box.text, CORRUPT_TEXT)
                self.assertEqual(box.caption, SYSTEM_DEFAULT_CAPTION)
                self.assertEqual(box.icon, "error", run.describe())
                self.assertEqual(box.buttons, [1])
                self.assertEqual(run.exit_code, 1)
                self.assertEqual(run.leftover, 0)
                self.assertEqual(os.listdir(tmp), [])


if __name__ == "__main__":
    unittest.main()
