"""scripts/dist_archive.py: two copies of a tree made at other times, by
other owners, with other permissions and in other directories give
archives of the same bytes, and the archives hold the files with the
modes, owners and times they promise."""

import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(REPO, "scripts", "dist_archive.py")
EPOCH = 1797000000
FILES = {"bin/tool": (b"\x7fELF tool", True), "share/docs/guide.md": (b"# Guide\n", False),
         "share/b.txt": (b"b", False), "share/a/z.exe": (b"MZ" + bytes(300), False),
         "LICENSE": (b"license\n", False)}


def make_tree(root, name, umask, owner, stamp):
    top = os.path.join(root, name)
    old = os.umask(umask)
    try:
        # Created in another order each time: the directory's listing order
        # must not matter.
        for relative, (data, executable) in sorted(FILES.items(), reverse=owner != 0):
            path = os.path.join(top, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            if executable:
                os.chmod(path, 0o777 & ~umask)
        for directory, _, files in os.walk(top):
            for entry in [directory] + [os.path.join(directory, f) for f in files]:
                os.utime(entry, (stamp, stamp))
                if os.geteuid() == 0:
                    os.chown(entry, owner, owner)
    finally:
        os.umask(old)
    return top


def archive(kind, tree, target):
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH))
    subprocess.run([sys.executable, SCRIPT, kind, tree, target], env=env, check=True)
    with open(target, "rb") as f:
        return f.read()


class DistArchiveTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="dist-archive-")
        self.addCleanup(shutil.rmtree, self.work)
        self.trees = [make_tree(os.path.join(self.work, "a"), "jox-1.0.0", 0o022, 0, time.time()),
                      make_tree(os.path.join(self.work, "second", "place"), "jox-1.0.0", 0o077, 4321, 1000000000)]

    def test_the_same_bytes_from_other_places_times_owners_and_modes(self):
        for kind in ("tar.gz", "zip"):
            with self.subTest(kind):
                made = [archive(kind, tree, os.path.join(self.work, "%d.%s" % (i, kind)))
                        for i, tree in enumerate(self.trees)]
                self.assertTrue(made[0] == made[1], "the %s archives differ" % kind)

    def test_what_the_archives_hold(self):
        expected_names = ["jox-1.0.0/", "jox-1.0.0/LICENSE", "jox-1.0.0/bin/", "jox-1.0.0/bin/tool",
                          "jox-1.0.0/share/", "jox-1.0.0/share/a/", "jox-1.0.0/share/a/z.exe",
                          "jox-1.0.0/share/b.txt", "jox-1.0.0/share/docs/", "jox-1.0.0/share/docs/guide.md"]
        target = os.path.join(self.work, "t.tar.gz")
        archive("tar.gz", self.trees[1], target)
        with open(target, "rb") as f:
            header = f.read(10)
        self.assertEqual(int.from_bytes(header[4:8], "little"), EPOCH)  # gzip's time
        with tarfile.open(target) as tar:
            members = tar.getmembers()
            self.assertEqual([m.name + ("/" if m.isdir() else "") for m in members], expected_names)
            for m in members:
                executable = m.isdir() or m.name.endswith("bin/tool")
                self.assertEqual((m.mode, m.uid, m.gid, m.uname, m.gname, m.mtime),
                                 (0o755 if executable else 0o644, 0, 0, "root", "root", EPOCH), m.name)
                if m.isfile():
                    self.assertEqual(tar.extractfile(m).read(), FILES[m.name.split("/", 1)[1]][0])

        target = os.path.join(self.work, "t.zip")
        archive("zip", self.trees[1], target)
        with zipfile.ZipFile(target) as z:
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos], expected_names)
            for i in infos:
                executable = i.is_dir() or i.filename.endswith("bin/tool")
                self.assertEqual((i.external_attr >> 16 & 0o777, i.date_time),
                                 (0o755 if executable else 0o644, time.gmtime(EPOCH)[:6]), i.filename)
                if not i.is_dir():
                    self.assertEqual(z.read(i), FILES[i.filename.split("/", 1)[1]][0])

    def test_no_time_no_archive(self):
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        proc = subprocess.run([sys.executable, SCRIPT, "zip", self.trees[0], os.path.join(self.work, "x.zip")],
                              env=env, stderr=subprocess.PIPE)
        self.assertNotEqual(proc.returncode, 0)
        self.assertIn(b"SOURCE_DATE_EPOCH", proc.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "x.zip")))


if __name__ == "__main__":
    unittest.main()
