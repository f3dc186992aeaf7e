"""Damaged, extended and signed packages under Wine: what the user sees for
each, read from the loader's own boxes as Windows-1252 bytes."""

import os
import shutil
import struct
import subprocess
import unittest

import harness
from harness import command_line, end_own_session as tearDownModule  # noqa: F401

BUILT_IN_CORRUPT = ("Os arquivos de instala\u00e7\u00e3o est\u00e3o corrompidos, e o m\u00f3dulo VRX32.JOX "
                    "n\u00e3o pode ser executado. \r\n\r\nPor favor, obtenha uma nova c\u00f3pia do "
                    "programa.").encode("cp1252")
PACKAGE_CORRUPT = ("Os arquivos de instala\u00e7\u00e3o est\u00e3o corrompidos. Por favor, obtenha uma "
                   "nova c\u00f3pia do programa.").encode("cp1252")
ERRO = b"Erro"
SYSTEM_DEFAULT_CAPTION = b"Error"  # Wine's caption for a box without one
IDOK = 1
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class DamagedPackageTest(harness.WineTestCase):
    def package(self, name, **options):
        path = os.path.join(self.work, name, "setup.exe")
        os.makedirs(os.path.dirname(path))
        offsets = harness.build_package(path, skip_question=True, **options)
        return path, offsets

    def damage(self, path, offset, xor=0x01):
        with open(path, "r+b") as f:
            f.seek(offset)
            byte = f.read(1)[0]
            f.seek(offset)
            f.write(bytes([byte ^ xor]))

    def assert_only_error_box(self, run, text, caption):
        self.assertEqual(len(run.boxes), 1, run.describe())
        box = run.boxes[0]
        self.assertEqual((box.text, box.caption, box.icon, box.buttons), (text, caption, "error", [IDOK]))
        self.assertEqual(run.exit_code, 1)

    def table_offset(self, path):
        with open(path, "rb") as f:
            f.seek(52)
            return struct.unpack("<I", f.read(4))[0]

    def test_what_each_damage_shows(self):
        cases = [
            # name, where to change a byte (from the offset table), text, caption
            ("locator, its offset table offset", lambda p, o: 52, BUILT_IN_CORRUPT, SYSTEM_DEFAULT_CAPTION),
            ("offset table identifier, last byte", lambda p, o: self.table_offset(p) + 11,
             BUILT_IN_CORRUPT, SYSTEM_DEFAULT_CAPTION),
            ("message table block", lambda p, o: o["messagesOffset"] + 40, BUILT_IN_CORRUPT, SYSTEM_DEFAULT_CAPTION),
            ("header identifier", lambda p, o: o["headerOffset"] + 2, PACKAGE_CORRUPT, ERRO),
            ("header block", lambda p, o: o["headerOffset"] + 64 + 30, PACKAGE_CORRUPT, ERRO),
            ("engine stream", lambda p, o: o["engineOffset"] + 200, PACKAGE_CORRUPT, ERRO),
        ]
        for number, (name, where, text, caption) in enumerate(cases):
            with self.subTest(name):
                path, offsets = self.package("damaged%d" % number)
                self.damage(path, where(path, offsets))
                run = self.run_boxed(command_line(path, b"/ENGINE-EXIT=0"), answers=["ok"])
                self.assert_only_error_box(run, text, caption)
                self.assertFalse(os.path.exists(path + ".engine.txt"), "the engine must not run")

    def test_bytes_after_the_package_are_accepted(self):
        path, _ = self.package("appended")
        with open(path, "ab") as f:
            f.write(b"bytes appended after the package" * 100)
        run = self.run_boxed(command_line(path, b"/ENGINE-EXIT=3"))
        self.assertEqual((len(run.boxes), run.exit_code), (0, 3), run.describe())

    def test_signed_package_runs_to_the_engine(self):
        if not shutil.which("osslsigncode") or not shutil.which("openssl"):
            self.fail("osslsigncode and openssl are needed (scripts/deps.sh installs them)")
        path, _ = self.package("signed")
        keys = os.path.join(self.work, "keys")
        os.makedirs(keys)
        cert, key = os.path.join(keys, "cert.pem"), os.path.join(keys, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=Jox e2e", "-addext", "extendedKeyUsage=codeSigning"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        unsigned_size = os.path.getsize(path)
        subprocess.run([os.path.join(REPO, "tools", "joxpack", "sign-package.sh"), path, cert, key], check=True)
        self.assertGreater(os.path.getsize(path), unsigned_size)
        verify = subprocess.run(["osslsigncode", "verify", "-CAfile", cert, "-in", path],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(verify.returncode, 0, verify.stdout.decode(errors="replace"))
        report = harness.inspect_package(path)
        self.assertTrue(report["accepted"], report)

        run = self.run_boxed(command_line(path, b"/ENGINE-EXIT=7"))
        self.assertEqual((len(run.boxes), run.exit_code), (0, 7), run.describe())


if __name__ == "__main__":
    unittest.main()
