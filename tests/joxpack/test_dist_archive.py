"""The release archives and their writer.

scripts/dist_archive.py: two copies of a tree made at other times, by other
owners, with other permissions and in other directories give archives of the
same bytes, and the archives hold the files with the modes, owners and times
they promise.

The archives scripts/dist.sh made (in $JOX_DIST_DIR, default dist/; run by
dist.sh on the archives it has just made, and by the test command, which
makes them first; without archives of this version the tests fail): every
file the guides they carry name is in them, their list of known loaders
names the loaders they carry as this version's builds (and their joxpack
finds it), and their third-party notices cover the runtime linked into their
programs. Their READMEs: the Linux one's commands, run as written, install
a joxpack that runs and a manual that MANPATH finds; the Windows one names
the zip's folder and commands that joxpack runs. The zip's text files are
the tar's with CR LF, and joxpack reads its messages files and list of known
loaders as the tar's. Both carry the sample engine, which its Makefile
builds with either MinGW-w64 compiler."""

import io
import os
import re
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
sys.path.insert(0, os.path.join(REPO, "cmake"))
from loader_hash import known_label, loader_hash  # noqa: E402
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


# -- the release archives -------------------------------------------------------


def project_version():
    with open(os.path.join(REPO, "CMakeLists.txt")) as f:
        return re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", f.read()).group(1)


class Archive:
    """A release archive's files as {path below its top folder: bytes}, with
    the folder that holds joxpack's files ("share/jox-installer/" in the
    Linux tree, the top folder itself in the Windows one)."""

    def __init__(self, path, kind):
        self.path, self.kind = path, kind
        self.files, self.dirs = {}, set()
        if kind == "linux":
            self.folder = "share/jox-installer/"
            with tarfile.open(path) as tar:
                for m in tar.getmembers():
                    name = m.name.split("/", 1)[1] if "/" in m.name else ""
                    if m.isdir():
                        self.dirs.add(name.rstrip("/") + "/")
                    else:
                        self.files[name] = tar.extractfile(m).read()
        else:
            self.folder = ""
            with zipfile.ZipFile(path) as z:
                for i in z.infolist():
                    name = i.filename.split("/", 1)[1] if "/" in i.filename else ""
                    if i.is_dir():
                        self.dirs.add(name)
                    else:
                        self.files[name] = z.read(i)

    def has(self, name):
        return name in self.files or (name.endswith("/") and name in self.dirs)

    def guides(self):
        docs = self.folder + "docs/"
        return {n[len(docs):]: data.decode("utf-8") for n, data in self.files.items()
                if n.startswith(docs) and n.endswith(".md")}


# Backticked text that names a relative path: a slash in it, and nothing of a
# switch, a placeholder, a Windows path or a command.
CODE = re.compile(r"`([^`\s]+)`")
NOT_A_PATH = re.compile(r"^[/\-$\"]|[<>*%\\:=]|\.\.")
LINK = re.compile(r"\]\(([^)\s]+)\)")
MD_NAME = re.compile(r"(?<![\w/.-])([\w-]+\.md)\b")


def named_files(text):
    """What a guide names: (kind, name) for its relative links, its
    backticked relative paths and the guides it names by file name, and
    ("readme", ...) for each mention of a README."""
    found = set()
    for target in LINK.findall(text):
        if not re.match(r"^[a-z]+:", target):
            found.add(("link", target.split("#")[0]))
    for code in CODE.findall(text):
        if "/" in code and not NOT_A_PATH.search(code):
            found.add(("path", code))
    for name in MD_NAME.findall(text):
        found.add(("guide", name))
    for _ in re.finditer(r"\bREADME\b", text):
        found.add(("readme", "README"))
    return found


class ReleaseArchivesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        dist = os.environ.get("JOX_DIST_DIR") or os.path.join(REPO, "dist")
        cls.version = project_version()
        names = {"linux": "jox-installer-%s-linux-x86_64.tar.gz" % cls.version,
                 "windows": "jox-installer-%s-windows.zip" % cls.version}
        paths = {kind: os.path.join(dist, name) for kind, name in names.items()}
        missing = [p for p in paths.values() if not os.path.isfile(p)]
        if missing:
            raise AssertionError("no release archives of %s in %s (scripts/dist.sh makes them): %s"
                                 % (cls.version, dist, ", ".join(missing)))
        cls.archives = [Archive(path, kind) for kind, path in paths.items()]

    def test_the_guides_name_only_files_the_archive_holds(self):
        problems = []
        for a in self.archives:
            guides = a.guides()
            self.assertIn("installer-authors.md", guides, a.path)
            for guide, text in sorted(guides.items()):
                for kind, name in sorted(named_files(text)):
                    if kind == "link":
                        wanted = [os.path.normpath(a.folder + "docs/" + name)]
                    elif kind == "guide":
                        wanted = [a.folder + "docs/" + name]
                    elif kind == "readme":
                        wanted = ["README", "README.md"]
                    elif name.startswith(("share/", "bin/")):
                        # An installation's path: only the Linux tree is one.
                        if a.kind != "linux":
                            continue
                        wanted = [name]
                    else:
                        wanted = [a.folder + name]
                    if not any(a.has(w) for w in wanted):
                        problems.append("%s: docs/%s names %s %r, which it does not hold"
                                        % (os.path.basename(a.path), guide, kind, name))
        if problems:
            self.fail("\n" + "\n".join(problems))

    def test_the_list_of_known_loaders_names_the_loaders_it_holds(self):
        for a in self.archives:
            known = a.files[a.folder + "known-loaders.txt"].decode("utf-8")
            for build in ("i686", "x86_64"):
                with self.subTest(archive=os.path.basename(a.path), build=build):
                    loader = a.files[a.folder + build + "/SetupLdr.exe"]
                    self.assertEqual(known_label(known, loader_hash(loader)), "%s %s" % (self.version, build))

    def test_the_linux_joxpack_names_a_package_of_the_archive_as_a_release(self):
        linux = next(a for a in self.archives if a.kind == "linux")
        work = tempfile.mkdtemp(prefix="dist-joxpack-")
        self.addCleanup(shutil.rmtree, work)
        with tarfile.open(linux.path) as tar:
            tar.extractall(work)
        prefix = os.path.join(work, "jox-installer-%s" % self.version)
        share = os.path.join(prefix, "share", "jox-installer")
        package = os.path.join(work, "setup.exe")
        subprocess.run([os.path.join(prefix, "bin", "joxpack"), "build", "-q",
                        "--loader", os.path.join(share, "i686", "SetupLdr.exe"),
                        "--engine", os.path.join(share, "i686", "engine.exe"),
                        "--messages", os.path.join(share, "messages", "default.txt"),
                        "--name", "Caixa", "-o", package], check=True)
        inspect = subprocess.run([os.path.join(prefix, "bin", "joxpack"), "inspect", package],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = inspect.stdout.decode()
        self.assertEqual((inspect.returncode, inspect.stderr), (0, b""), out)
        self.assertIn(", known release: %s i686\n" % self.version, out)

    def test_the_notices_cover_the_runtime_linked_in(self):
        linux = next(a for a in self.archives if a.kind == "linux")
        work = tempfile.mkdtemp(prefix="dist-notices-")
        self.addCleanup(shutil.rmtree, work)
        tool = os.path.join(work, "joxpack")
        with open(tool, "wb") as f:
            f.write(linux.files["bin/joxpack"])
        dynamic = subprocess.run(["readelf", "-d", tool], stdout=subprocess.PIPE, check=True).stdout.decode()
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
        self.assertTrue(needed, dynamic)
        # The C++ and GCC runtimes are in the program, not beside it.
        self.assertEqual([n for n in needed if n.startswith(("libstdc++", "libgcc_s"))], [], needed)
        notices = [linux.files["share/jox-installer/THIRD-PARTY"],
                   next(a for a in self.archives if a.kind == "windows").files["THIRD-PARTY.txt"]]
        self.assertEqual(crlf(notices[0]), notices[1])
        text = notices[0].decode("utf-8")
        for part in ("zlib 1.2.13", "The MinGW-w64 runtime", "bin/joxpack", "GCC RUNTIME LIBRARY EXCEPTION",
                     "Version 3.1, 31 March 2009", "1. Grant of Additional Permission.",
                     "2. No Weakening of GCC Copyleft."):
            self.assertIn(part, text)


    # -- installing, the Windows line ends, the sample engine ----------------

    def archive(self, kind):
        return next(a for a in self.archives if a.kind == kind)

    def test_the_linux_readme_installs_with_its_own_commands(self):
        linux = self.archive("linux")
        readme = linux.files["README"].decode("utf-8")
        tarball = os.path.basename(linux.path)
        top = "jox-installer-%s" % self.version
        command = ("tar -xzf %s --strip-components=1 -C %%s %s/bin %s/share" % (tarball, top, top))
        self.assertIn("    " + command % "/usr/local" + "\n", readme)
        # The block for a prefix of one's own, run as it stands, with HOME a
        # fresh folder, beside the archive.
        block = re.search(r"\n    prefix=.*?\n    joxpack --version\n", readme, re.S)
        self.assertIsNotNone(block, readme)
        lines = [line[4:] for line in block.group(0).strip("\n").split("\n")]
        self.assertIn(command % '"$prefix"', lines)
        home = tempfile.mkdtemp(prefix="dist-readme-")
        self.addCleanup(shutil.rmtree, home)
        script = "set -e\n" + "\n".join(lines) + '\necho "MANPATH=$MANPATH"\n'
        env = {"HOME": home, "PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
        ran = subprocess.run(["bash", "-c", script], cwd=os.path.dirname(linux.path), env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = ran.stdout.decode()
        self.assertEqual((ran.returncode, ran.stderr), (0, b""), out)
        version, manpath = out.splitlines()
        self.assertEqual(version, "joxpack %s" % self.version)
        prefix = os.path.join(home, "jox-installer")
        self.assertEqual(sorted(os.listdir(prefix)), ["bin", "share"])  # the README stays out
        self.assertTrue(manpath.startswith("MANPATH=") and manpath.endswith(":"), manpath)
        self.assertTrue(os.path.isfile(os.path.join(manpath[8:].split(":")[0], "man1", "joxpack.1")), manpath)
        for path in listed_paths(readme):
            self.assertTrue(linux.has(path), "the README lists %s, which the archive lacks" % path)

    def test_the_windows_readme_names_the_folder_and_the_commands(self):
        windows = self.archive("windows")
        readme = windows.files["README.txt"].decode("utf-8").replace("\r\n", "\n")
        with zipfile.ZipFile(windows.path) as z:
            tops = {i.filename.split("/", 1)[0] for i in z.infolist()}
        self.assertEqual(len(tops), 1, tops)
        top = tops.pop()
        for name in (os.path.basename(windows.path), top):
            self.assertRegex(readme, r"(?<![\w.-])%s(?![\w.-])" % re.escape(name))
        self.assertIn("joxpack.exe", windows.files)
        # The commands it gives, run by the Linux joxpack: the same program.
        linux = self.archive("linux")
        work = tempfile.mkdtemp(prefix="dist-windows-readme-")
        self.addCleanup(shutil.rmtree, work)
        tool = os.path.join(work, "joxpack")
        with open(tool, "wb") as f:
            f.write(linux.files["bin/joxpack"])
        os.chmod(tool, 0o755)
        commands = re.findall(r"^    joxpack\.exe(.*)$", readme, re.M)
        self.assertTrue(commands, readme)
        for arguments in commands:
            ran = subprocess.run([tool] + arguments.split(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertEqual((ran.returncode, ran.stderr), (0, b""), arguments)
        for path in listed_paths(readme):
            self.assertTrue(windows.has(path.replace("\\", "/")), "the README lists %s, which the zip lacks" % path)

    def test_the_zip_s_text_files_are_the_tar_s_with_cr_lf(self):
        linux, windows = self.archive("linux"), self.archive("windows")
        share = linux.folder
        counterpart = {"LICENSE.txt": share + "LICENSE", "THIRD-PARTY.txt": share + "THIRD-PARTY", "README.txt": None}
        texts = [n for n in windows.files if n.endswith((".txt", ".md", ".c")) or n.endswith("Makefile")]
        for wanted in ("README.txt", "docs/installer-authors.md", "messages/en.txt", "known-loaders.txt",
                       "sample-engine/sample-engine.c", "sample-engine/Makefile"):
            self.assertIn(wanted, texts)
        for name in sorted(texts):
            with self.subTest(name):
                data = windows.files[name]
                rest = data.replace(b"\r\n", b"")
                self.assertTrue(b"\n" not in rest and b"\r" not in rest and data.endswith(b"\r\n"),
                                "a line end that is not CR LF")
                source = counterpart.get(name, share + name)
                if source:
                    self.assertNotIn(b"\r", linux.files[source])
                    self.assertEqual(crlf(linux.files[source]), data)

    def test_joxpack_reads_the_zip_s_files_as_the_tar_s(self):
        # Every messages file gives the same package from either archive,
        # and the zip's list of known loaders names the release.
        linux, windows = self.archive("linux"), self.archive("windows")
        work = tempfile.mkdtemp(prefix="dist-crlf-")
        self.addCleanup(shutil.rmtree, work)
        def place(name, data):
            path = os.path.join(work, name.replace("/", "_"))
            with open(path, "wb") as f:
                f.write(data)
            return path
        tool = place("joxpack", linux.files["bin/joxpack"])
        os.chmod(tool, 0o755)
        loader = place("SetupLdr.exe", linux.files[linux.folder + "i686/SetupLdr.exe"])
        engine = place("engine.exe", linux.files[linux.folder + "i686/engine.exe"])
        messages = sorted(n for n in windows.files if n.startswith("messages/"))
        self.assertGreater(len(messages), 2, messages)
        for name in messages:
            with self.subTest(name):
                built = []
                for a, prefix in ((linux, "tar"), (windows, "zip")):
                    text = place(prefix + "-" + name, a.files[a.folder + name])
                    package = os.path.join(work, prefix + ".exe")
                    subprocess.run([tool, "build", "-q", "--loader", loader, "--engine", engine, "--messages", text,
                                    "--name", "Caixa", "-o", package], check=True)
                    with open(package, "rb") as f:
                        built.append(f.read())
                self.assertTrue(built[0] == built[1], "the packages differ")
        known = place("known-loaders.txt", windows.files["known-loaders.txt"])
        out = subprocess.run([tool, "inspect", "--known-loaders", known, os.path.join(work, "zip.exe")],
                             stdout=subprocess.PIPE, check=True).stdout.decode()
        self.assertIn(", known release: %s i686\n" % self.version, out)

    def test_both_archives_carry_the_sample_engine_that_its_makefile_builds(self):
        for a in self.archives:
            for compiler, machine in (("i686-w64-mingw32-gcc", 0x014C), ("x86_64-w64-mingw32-gcc", 0x8664)):
                with self.subTest(archive=os.path.basename(a.path), compiler=compiler):
                    work = tempfile.mkdtemp(prefix="dist-sample-")
                    self.addCleanup(shutil.rmtree, work)
                    folder = a.folder + "sample-engine/"
                    for name in ("sample-engine.c", "Makefile"):
                        with open(os.path.join(work, name), "wb") as f:
                            f.write(a.files[folder + name])
                    made = subprocess.run(["make", "CC=" + compiler], cwd=work, stdout=subprocess.PIPE,
                                          stderr=subprocess.STDOUT)
                    self.assertEqual(made.returncode, 0, made.stdout.decode(errors="replace"))
                    with open(os.path.join(work, "sample-engine.exe"), "rb") as f:
                        head = f.read(4096)
                    pe = int.from_bytes(head[60:64], "little")
                    self.assertEqual((head[:2], head[pe:pe + 4], int.from_bytes(head[pe + 4:pe + 6], "little")),
                                     (b"MZ", b"PE\0\0", machine))


def crlf(data):
    """Text with LF line ends, as the zip carries it."""
    return data.replace(b"\n", b"\r\n")


def listed_paths(readme):
    """The paths of a README's "What is where" list: one per line, indented
    by two spaces, followed by two or more spaces and what it is."""
    section = readme.split("What is where", 1)[1]
    return re.findall(r"^  (\S+)\s{2,}\S", section, re.M)


if __name__ == "__main__":
    unittest.main()
