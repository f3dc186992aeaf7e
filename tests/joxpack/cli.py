"""joxpack's command line, from one table, against either build of the tool:

    cli.py --joxpack build/native/tools/joxpack/joxpack       the Linux joxpack
    cli.py --joxpack build/x86_64/tools/joxpack/joxpack.exe \\
           --console-test build/x86_64/tools/joxpack/joxpack_console_test.exe
                                                              joxpack.exe under wine64

Each case runs the tool as a user would (arguments, working directory,
standard streams, exit status) in a directory of test files, and checks the
status, what it printed and what it left: no temporary file, every input as
it was, and the files the case names. A case names the sides it applies to
(most apply to both; symlinks and FIFOs are Linux's, NUL, letter case and
8.3 short names Windows's). The Windows side runs joxpack.exe with the
system's wine64 in a Wine session: tests/e2e/test_joxpack_exe.py runs the
table in the end-to-end tests' session; run as a script, this file starts a
session of its own. The last line gives the totals, "N passed, N failed".

Interruptions are cases too: SIGINT on Linux, and on Windows the Ctrl-C
event that Wine makes of SIGINT; the events Wine cannot send (the console
being closed, logging off, shutting down) go to joxpack.exe's handler
through tests/joxpack/ConsoleEventTest.cpp.
"""

import argparse
import glob
import hashlib
import json
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(REPO, "cmake"))
sys.path.insert(0, os.path.join(REPO, "tools", "joxpack"))
from loader_hash import loader_hash  # noqa: E402  the hash of docs/known-loaders.txt
import code_pages  # noqa: E402  the code pages, as the tool's help lists them
LINUX, WINDOWS = "linux", "windows"
BOTH = (LINUX, WINDOWS)
NAME = "Caixa M\u00e1gica"
NON_ASCII_DIR = "Instala\u00e7\u00e3o"
NON_ASCII_ENGINE = "motor de instala\u00e7\u00e3o.exe"
NON_ASCII_OUTPUT = "setup \u00e3.exe"
# Windows gives a program ended by Ctrl-C this status (STATUS_CONTROL_C_EXIT);
# under Wine the Unix side sees its low byte.
STATUS_CONTROL_C_EXIT = 0xC000013A
INPUTS = ("loader.exe", "engine.exe", "msgs.txt", "few.txt", "latin1.txt", "ru.txt", "ru-1251.txt", "bg-1250.txt",
          "ro.txt", "fa.txt", "broken.txt", "data.bin", "extra.bin",
          "hard-engine.exe", "engine-with-a-long-name.exe", "earlier.exe",
          os.path.join(NON_ASCII_DIR, "loader.exe"), os.path.join(NON_ASCII_DIR, NON_ASCII_ENGINE))


def project_version():
    """The version in CMake's project(VERSION): joxpack --version must print it."""
    with open(os.path.join(REPO, "CMakeLists.txt")) as f:
        return re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", f.read()).group(1)


# -- the files the cases work on -----------------------------------------------


def loader_image():
    """A PE32 image for x86 with what joxpack looks for in the setup loader:
    its manifest identity, its window name and an empty locator slot."""
    dos = bytearray(64)
    dos[0:2] = b"MZ"
    struct.pack_into("<I", dos, 60, 64)
    coff = struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x0102)
    opt = bytearray(224)
    for offset, fmt, value in [(0, "<H", 0x10B), (16, "<I", 0x1000), (28, "<I", 0x400000), (32, "<I", 0x1000),
                               (36, "<I", 0x200), (40, "<H", 4), (48, "<H", 4), (56, "<I", 0x2000),
                               (60, "<I", 0x200), (68, "<H", 2), (92, "<I", 16)]:
        struct.pack_into(fmt, opt, offset, value)
    section = struct.pack("<8sIIIIIIHHI", b".text", 0x1000, 0x1000, 0x200, 0x200, 0, 0, 0, 0, 0x60000020)
    image = dos + b"PE\0\0" + coff + opt + section
    marks = b'<assemblyIdentity name="JOX.Jox Installer"/>\0OxelSetupLdrWindow\0'
    return bytes(image + b"\0" * (0x200 - len(image)) + b"\xC3" + marks + b"\0" * (0x1FF - len(marks)))


# Russian texts, with their code page.
RU_TEXTS = ("codepage = 1251\n"
            "154 = \u0423\u0441\u0442\u0430\u043d\u043e\u0432\u0438\u0442\u044c %1?\n"
            "150 = \u0423\u0441\u0442\u0430\u043d\u043e\u0432\u043a\u0430\n")


def make_inputs(work):
    rng = random.Random(20)
    loader = loader_image()
    engine = loader[:1024] + bytes(rng.getrandbits(8) for _ in range(150000))
    files = {
        "loader.exe": loader,
        "engine.exe": engine,
        "engine-with-a-long-name.exe": engine,
        "data.bin": b"zlb\x1a" + bytes(rng.getrandbits(8) for _ in range(5003)),
        "extra.bin": bytes(rng.getrandbits(8) for _ in range(777)),
        "few.txt": "154 = Instalar o %1 agora?\n".encode(),
        "latin1.txt": b"# Portugu\xeas\n64 = Instala\xe7\xe3o\n",
        "ru.txt": RU_TEXTS.encode(),
        "ru-1251.txt": RU_TEXTS.encode("cp1251"),
        # Bulgarian checked against the Central European code page.
        "bg-1250.txt": ("codepage = 1250\n150 = \u0418\u043d\u0441\u0442\u0430\u043b\u0438\u0440\u0430\u043d\u0435\n"
                        "154 = \u0414\u0430 \u0441\u0435 \u0438\u043d\u0441\u0442\u0430\u043b\u0438\u0440\u0430 "
                        "\u043b\u0438 %1?\n").encode(),
        # Romanian with the comma below (Instala\u021bi ... A\u0219tepta\u021bi), Persian with its own yeh.
        "ro.txt": "codepage = 1250\n154 = Instala\u021bi %1? A\u0219tepta\u021bi\n".encode(),
        "fa.txt": "codepage = 1256\n154 = \u0622\u06cc\u0627 %1 \u0646\u0635\u0628 \u0634\u0648\u062f\u061f\n".encode(),
        "broken.txt": b"150 = Instalar\n154 Instalar\n",
        "earlier.exe": b"earlier package",
        "known.txt": ("# test list\n%s test loader\n" % loader_hash(loader)).encode(),
        "unknown.txt": ("# the file's own SHA-256 is not the loader hash\n%s test loader\n"
                        % hashlib.sha256(loader).hexdigest()).encode(),
        os.path.join(NON_ASCII_DIR, "loader.exe"): loader,
        os.path.join(NON_ASCII_DIR, NON_ASCII_ENGINE): engine,
    }
    with open(os.path.join(REPO, "tools", "joxpack", "messages", "default.txt"), "rb") as f:
        files["msgs.txt"] = f.read()
    for name, data in files.items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    os.link(os.path.join(work, "engine.exe"), os.path.join(work, "hard-engine.exe"))
    os.symlink("loader.exe", os.path.join(work, "sym-loader.exe"))
    os.mkdir(os.path.join(work, "outdir"))


def digest(work, names):
    found = {}
    for name in names:
        with open(os.path.join(work, name), "rb") as f:
            found[name] = hashlib.sha256(f.read()).hexdigest()
    return found


def left_behind(work):
    """Temporary and backup files of joxpack anywhere under work."""
    return sorted(os.path.relpath(p, work) for p in glob.glob(os.path.join(work, "**", "*.joxpack-*"),
                                                             recursive=True))


# -- the table ---------------------------------------------------------------------


class P:
    """A path in an argument or an expected text: joined with the side's
    separator ("Instalação\\setup ã.exe" on Windows)."""

    def __init__(self, *parts):
        self.parts = parts

    def render(self, side):
        return ("\\" if side == WINDOWS else "/").join(self.parts)


class ShortName:
    """The 8.3 short name that Windows gives a file (asked of cmd)."""

    def __init__(self, name):
        self.name = name


def _install_copy(work, tool):
    """Copies of the tool: alone, with a list of known loaders beside it, and
    in an installation's layout (bin/, share/jox-installer/)."""
    exe = os.path.basename(tool.joxpack)
    for directory, known in (("alone", None), ("beside", "beside"),
                             ("prefix/bin", "prefix/share/jox-installer")):
        os.makedirs(os.path.join(work, directory), exist_ok=True)
        if not os.path.exists(os.path.join(work, directory, exe)):
            shutil.copy2(tool.joxpack, os.path.join(work, directory, exe))
        if known:
            os.makedirs(os.path.join(work, known), exist_ok=True)
            shutil.copyfile(os.path.join(work, "known.txt"), os.path.join(work, known, "known-loaders.txt"))


def _make_big(work, tool=None):
    """big.exe: an engine of 48 MiB that compresses slowly, so that a build
    of it with itself as data runs for seconds."""
    big = os.path.join(work, "big.exe")
    if not os.path.exists(big):
        with open(os.path.join(work, "engine.exe"), "rb") as f:
            head = f.read(4096)
        with open(big, "wb") as f:
            f.write(head + random.Random(5).randbytes(48 << 20))
    return big


BIG = ["build", "--loader", "loader.exe", "--engine", "big.exe", "--messages", "msgs.txt", "--name", "Big",
       "--data", "big.exe"]


def _make_slow(work, tool=None):
    """slow.exe: an engine of 3 MiB of noise over four letters, which zlib's
    level 9 compresses slowly (it finds a match everywhere and searches its
    chains to the end): a build of it runs for seconds, so that progress is
    due."""
    slow = os.path.join(work, "slow.exe")
    if not os.path.exists(slow):
        with open(os.path.join(work, "engine.exe"), "rb") as f:
            head = f.read(4096)
        letters = bytes(b"acgt"[i & 3] for i in range(256))
        with open(slow, "wb") as f:
            f.write(head + random.Random(6).randbytes(3 << 20).translate(letters))


SLOW = ["build", "--loader", "loader.exe", "--engine", "slow.exe", "--messages", "msgs.txt", "--name", "Slow"]


def _last_file_fails(work, tool):
    """ext-aon/: an earlier engine.exe that --force replaces, and a data.bin
    that cannot be written when it goes into place, the last of the four:
    on Linux a link to /dev/full, on Windows a read-only file, which the
    system refuses to replace."""
    directory = os.path.join(work, "ext-aon")
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, "engine.exe"), "wb") as f:
        f.write(b"earlier engine")
    data = os.path.join(directory, "data.bin")
    if tool.name == LINUX:
        os.symlink("/dev/full", data)
    else:
        with open(data, "wb") as f:
            f.write(b"earlier data")
        os.chmod(data, 0o444)


def _earlier_files_kept(out, work):
    """check_out: the files that were in ext-aon/ are as they were."""
    problems = []
    with open(os.path.join(work, "ext-aon", "engine.exe"), "rb") as f:
        if f.read() != b"earlier engine":
            problems.append("ext-aon/engine.exe was replaced")
    data = os.path.join(work, "ext-aon", "data.bin")
    if os.path.islink(data) and os.readlink(data) != "/dev/full":
        problems.append("ext-aon/data.bin leads elsewhere")
    if not os.path.islink(data):
        with open(data, "rb") as f:
            if f.read() != b"earlier data":
                problems.append("ext-aon/data.bin was replaced")
    return problems


def _cut(work, source, target, count):
    with open(os.path.join(work, source), "rb") as f:
        data = f.read()
    with open(os.path.join(work, target), "wb") as f:
        f.write(data[:-count])


def _patched(source, target, *patches):
    """A prepare step: target is source with each (offset, bytes) written
    over it; an offset of None names the offset table's field at that
    position instead (DataOffset is 40)."""
    def prepare(work, tool=None):
        with open(os.path.join(work, source), "rb") as f:
            data = bytearray(f.read())
        table = struct.unpack_from("<I", data, 52)[0]
        for offset, value in patches:
            if isinstance(offset, tuple):
                offset = table + offset[1]
            data[offset:offset + len(value)] = value
        with open(os.path.join(work, target), "wb") as f:
            f.write(bytes(data))
    return prepare


def _flipped(source, target, offset):
    """A prepare step: target is source with the byte at offset inverted."""
    def prepare(work, tool=None):
        with open(os.path.join(work, source), "rb") as f:
            data = bytearray(f.read())
        data[offset] ^= 0xFF
        with open(os.path.join(work, target), "wb") as f:
            f.write(bytes(data))
    return prepare


def _inflated_before_error(work, name):
    """How many bytes Python's zlib gives from the package's engine stream
    before its error, fed a byte at a time, and the error."""
    with open(os.path.join(work, name), "rb") as f:
        package = f.read()
    table = struct.unpack_from("<I", package, 52)[0]
    offset, size = struct.unpack_from("<II", package, table + 16)
    z, count = zlib.decompressobj(), 0
    for i in range(offset, offset + size):
        try:
            count += len(z.decompress(package[i:i + 1]))
        except zlib.error as e:
            return count, str(e)
    return count, None


def _engine_damage(name, expected):
    """check_out: the report's engine-stream detail, against Python's zlib."""
    def check(out, work):
        count, error = _inflated_before_error(work, name)
        wanted = expected(count, error)
        return [] if wanted in out else ["expected %r (zlib: %s)" % (wanted, error)]
    return check


def _other_program(work, tool=None):
    """other.exe: a Windows program that is not the setup loader (the
    loader's image without its manifest identity and window name)."""
    image = bytearray(loader_image())
    marks = image.find(b"<assemblyIdentity")
    image[marks:0x400] = bytes(0x400 - marks)
    with open(os.path.join(work, "other.exe"), "wb") as f:
        f.write(bytes(image))


def _bad_known(work, tool=None):
    """bad-known.txt: known.txt with a malformed second line."""
    with open(os.path.join(work, "known.txt")) as f:
        comment, rest = f.read().split("\n", 1)
    with open(os.path.join(work, "bad-known.txt"), "w") as f:
        f.write(comment + "\nbadhash label\n" + rest)


def _sha256(work, name):
    with open(os.path.join(work, name), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def _block_length(package, offset):
    """The bytes of the block at offset, from its header (whose CRC must
    hold): 12, the stored bytes, and 4 for each chunk of 4096."""
    crc, compressed, size = struct.unpack_from("<III", package, offset)
    if zlib.crc32(package[offset + 4:offset + 12]) != crc:
        return None
    stored = size if compressed == 0xFFFFFFFF else compressed
    return 12 + stored + 4 * ((stored + 4095) // 4096)


def _build_json(out, work):
    """build --json: valid JSON whose sizes, hashes and offsets are those of
    the files, as Python reads them."""
    report = json.loads(out)
    with open(os.path.join(work, "json.exe"), "rb") as f:
        package = f.read()
    size = len(package)
    with open(os.path.join(work, "loader.exe"), "rb") as f:
        loader_bytes = f.read()
    loader = len(loader_bytes)
    data = os.path.getsize(os.path.join(work, "data.bin"))
    table = report["offsetTable"]
    wanted = [
        (report["package"], {"path": "json.exe", "size": size, "sha256": _sha256(work, "json.exe")}),
        (report["built"], True),
        (report["accepted"], True),
        (report["loader"], {"path": "loader.exe", "size": loader, "sha256": loader_hash(loader_bytes),
                            "knownLoaders": "known.txt", "knownBuild": "test loader"}),
        ({k: report["engine"][k] for k in ("path", "size", "sha256", "offset")},
         {"path": "engine.exe", "size": os.path.getsize(os.path.join(work, "engine.exe")),
          "sha256": _sha256(work, "engine.exe"), "offset": loader + data}),
        (report["data"], {"path": "data.bin", "offset": loader, "size": data, "sha256": _sha256(work, "data.bin")}),
        (report["headerExtra"], {"path": None, "size": 0, "sha256": hashlib.sha256(b"").hexdigest()}),
        (report["header"]["name"], NAME),
        ((table["totalSize"], table["offset"], table["dataOffset"], table["engineOffset"]),
         (size, size - 44, loader, loader + data)),
        ((report["messages"]["offset"], report["messages"]["size"]),
         (table["messagesOffset"], _block_length(package, table["messagesOffset"]))),
        ((package[table["headerOffset"]:table["headerOffset"] + 26], report["header"]["size"]),
         (b"Jox Installer Data (1.0.0)", 64 + _block_length(package, table["headerOffset"] + 64))),
        (report["compression"], {"stored": False, "level": 9}),
        (report["codePage"], 1252),
        (report["warnings"], []),
    ]
    return ["JSON %r, expected %r" % (got, expected) for got, expected in wanted if got != expected]


@dataclass
class Case:
    name: str
    args: list
    status: int
    out: tuple = ()            # parts that standard output holds
    err: tuple = ()            # parts that standard error holds
    out_is: object = None      # all of standard output (text or bytes)
    err_is: object = None
    err_not: tuple = ()        # parts that standard error must not hold
    err_terminal: bool = False  # standard error is a terminal (a pseudo-terminal; under Wine a console)
    sides: tuple = BOTH
    same: tuple = ()           # (file, file): the same bytes afterwards
    unchanged: tuple = ()      # files besides the inputs that must stay as they were
    prepare: object = None     # callable(work, side) run first
    # "joxpack", "console-test" (Windows), "interrupt", or a P() naming a copy
    # of the tool in the work directory (".exe" added on Windows)
    program: object = "joxpack"
    stdout_file: str = None    # standard output goes to this file (binary)
    absent: tuple = ()         # files and directories that must not exist afterwards
    check_out: object = None   # callable(out, work) answering a list of problems


BUILD = ["build", "--loader", "loader.exe", "--engine", "engine.exe", "--messages", "msgs.txt", "--name", NAME]
RU_NAME = "\u041c\u043e\u044f \u043f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430"  # Моя программа
BUILD_RU = BUILD[:6] + ["ru.txt", "--name", RU_NAME]
WROTE = "joxpack: wrote "


def cases(version, pages):
    """The table; pages: the code pages the tool's help lists
    (code_pages.CodePages)."""
    return [
        # Usage: status 2 and the reason on standard error.
        Case("no command", [], 2, err=("no command", "Try \"joxpack --help\"")),
        Case("unknown command", ["pack"], 2, err=("unknown command \"pack\"",)),
        Case("build without --engine", ["build", "--loader", "loader.exe"], 2, err=("build needs --engine",)),
        Case("build without --name", ["build", "--loader", "l", "--engine", "e", "--messages", "m", "-o", "o"], 2,
             err=("build needs --name",)),
        Case("--stored with --level", ["build", "--stored", "--level", "3"], 2, err=("exclude each other",)),
        Case("--level 10", ["build", "--level", "10"], 2, err=("0 to 9",)),
        Case("unknown option", ["build", "--fast"], 2, err=("unknown option \"--fast\"",)),
        Case("option without its value", ["build", "--name"], 2, err=("--name needs a value",)),
        Case("option given twice", ["build", "-o", "a", "--output=b"], 2, err=("--output is given twice",)),
        Case("switch given twice", ["build", "--stored", "--stored"], 2, err=("--stored is given twice",)),
        Case("inspect's switch given twice", ["inspect", "--json", "--json", "a"], 2, err=("--json is given twice",)),
        Case("value for a switch", ["build", "--stored=yes"], 2, err=("--stored takes no value",)),
        Case("unexpected argument", ["build", "extra"], 2, err=("unexpected argument \"extra\"",)),
        Case("--quiet with --verbose", BUILD + ["-q", "-v", "-o", "x.exe"], 2, err=("exclude each other",)),
        Case("inspect without a package", ["inspect"], 2, err=("inspect needs a package",)),
        Case("help for no such command", ["help", "pack"], 2, err=("no help for \"pack\"",)),

        # Help and version: standard output only.
        Case("--version", ["--version"], 0, out_is="joxpack %s\n" % version, err_is=""),
        Case("--help", ["--help"], 0, out=("usage: joxpack <command>", "  extract ", "man joxpack",
                                               "docs/installer-authors.md"), err_is=""),
        Case("help build", ["help", "build"], 0, out=("--header-extra FILE", "--allow-engine"), err_is=""),
        Case("build --help", ["build", "--help"], 0, out=("--header-extra FILE",), err_is=""),
        Case("help inspect", ["help", "inspect"], 0, out=("--known-loaders FILE", "--json"), err_is=""),
        Case("inspect -h", ["inspect", "-h"], 0, out=("--known-loaders FILE",), err_is=""),
        Case("help extract", ["help", "extract"], 0, out=("usage: joxpack extract", "--force"), err_is=""),
        Case("extract --help", ["extract", "--help"], 0, out=("-o, --output DIR",), err_is=""),

        # Building.
        Case("build", BUILD + ["-o", "out.exe"], 0, out_is=WROTE + "out.exe ({size} bytes)\n", err_is=""),
        Case("the same inputs give the same bytes", BUILD + ["-o", "again.exe"], 0, same=("out.exe", "again.exe")),
        Case("-o=FILE", BUILD + ["-o=eq-short.exe"], 0, same=("out.exe", "eq-short.exe")),
        Case("values after \"=\", --quiet", ["build", "--loader=loader.exe", "--engine", "engine.exe",
                                              "--messages=msgs.txt", "--name=" + NAME, "--level=1", "-q",
                                              "--output", "eq.exe"], 0, out_is="", err_is=""),
        Case("\"--\" ends the options", ["inspect", "--", "eq.exe"], 0, out=("compressed block", "result: accepted")),
        Case("--quiet: not even the warning about missing texts", ["build", "--loader", "loader.exe", "--engine",
                                                                   "engine.exe", "--messages", "few.txt", "--name",
                                                                   "X", "-q", "-o", "few-quiet.exe"], 0,
             out_is="", err_is=""),
        Case("--skip-question and --level N", BUILD + ["--skip-question", "--level", "6", "-o", "skip.exe"], 0,
             out=(WROTE + "skip.exe",)),
        Case("... inspect shows the question skipped", ["inspect", "skip.exe"], 0, out=("SkipStartupPrompt  yes",)),
        Case("... accepted, with its name, in JSON", ["inspect", "--json", "skip.exe"], 0,
             out=('"accepted": true', '"applicationName": "%s"' % NAME)),
        Case("--verbose", BUILD + ["-v", "-o", "verbose.exe"], 0,
             out=("joxpack: loader loader.exe, engine engine.exe, messages msgs.txt, level 9, ",
                  WROTE + "verbose.exe")),
        Case("standard output", BUILD + ["-o", "-"], 0, stdout_file="stdout.exe",
             err_is=WROTE + "standard output ({size} bytes)\n"),
        Case("standard output is the file's bytes", ["--version"], 0, same=("out.exe", "stdout.exe")),
        Case("with data, to a file", BUILD + ["--data", "data.bin", "-o", "data.exe"], 0),
        Case("... and to standard output with --quiet: the same bytes, nothing else",
             BUILD + ["--data", "data.bin", "-q", "-o", "-"], 0, stdout_file="stdout-data.exe", err_is="",
             same=("data.exe", "stdout-data.exe")),
        Case("every option", BUILD + ["--skip-question", "--stored", "--data", "data.bin", "--header-extra",
                                      "extra.bin", "--allow-engine", "-o", "all.exe"], 0, out=(WROTE + "all.exe",)),
        Case("inspect shows what went in", ["inspect", "all.exe"], 0,
             out=("SkipStartupPrompt  yes", "stored block", "result: accepted")),
        Case("missing texts are a warning", ["build", "--loader", "loader.exe", "--engine", "engine.exe",
                                             "--messages", "few.txt", "--name", "X", "-o", "few.exe"], 0,
             err=("joxpack: warning: few.txt: ", "missing or empty: 62 (midRestartFailed)"),
             out=(WROTE + "few.exe",)),

        # Names and paths outside ASCII.
        Case("non-ASCII paths and name", ["build", "--loader", P(NON_ASCII_DIR, "loader.exe"), "--engine",
                                          P(NON_ASCII_DIR, NON_ASCII_ENGINE), "--messages", "msgs.txt", "--name",
                                          NAME, "-o", P(NON_ASCII_DIR, NON_ASCII_OUTPUT)], 0,
             out_is=WROTE + "{path} ({size} bytes)\n", err_is=""),
        Case("the non-ASCII package is the same bytes", ["--version"], 0,
             same=("out.exe", os.path.join(NON_ASCII_DIR, NON_ASCII_OUTPUT))),
        Case("inspect a non-ASCII path", ["inspect", P(NON_ASCII_DIR, NON_ASCII_OUTPUT)], 0,
             out=("package: {path}", "ApplicationName    " + NAME, "result: accepted")),
        Case("the name in JSON", ["inspect", "--json", P(NON_ASCII_DIR, NON_ASCII_OUTPUT)], 0,
             out=("\"applicationName\": \"%s\"" % NAME, "\"accepted\": true")),
        Case("a name outside Windows-1252", BUILD[:-1] + ["Jox \u2192 2", "-o", "arrow.exe"], 1,
             err=("--name: character 5: U+2192 (\u2192) cannot be written in Windows-1252",)),

        # Code pages: the messages file names its own, --codepage overrides it.
        Case("a Russian package", BUILD_RU + ["-o", "ru.exe"], 0),
        Case("build --json names the code page the texts were stored in", BUILD_RU + ["--json", "-o", "ru-json.exe"], 0,
             out=('"codePage": 1251,',)),
        Case("without --codepage: how the texts were read, and how to choose", ["inspect", "ru.exe"], 0,
             out=("note: a package does not record its texts' code page; they were read as Windows-1252 (Western "
                  "European): if they look wrong, give the one they were built in with --codepage N",)),
        Case("... no note with --codepage", ["inspect", "--codepage", "1251", "ru.exe"], 0,
             check_out=lambda out, work: ["a note"] if "note: a package does not record" in out else []),
        Case("... nor for ASCII texts", ["inspect", "few.exe"], 0,
             check_out=lambda out, work: ["a note"] if "note: a package does not record" in out else []),
        Case("inspect --codepage reads it back", ["inspect", "--codepage", "1251", "ru.exe"], 0,
             out=("read in Windows-1251 (Cyrillic)", "154 = \u0423\u0441\u0442\u0430\u043d\u043e\u0432\u0438\u0442\u044c %1?",
                  "ApplicationName    " + RU_NAME)),
        Case("--codepage 1252 cannot hold it", BUILD_RU + ["--codepage=1252", "-o", "x.exe"], 1,
             err=("joxpack: error: ru.txt:2:7: text 154: U+0423 (\u0423) cannot be written in Windows-1252 (Western European)\n",
                  "joxpack: error: ru.txt:3:7: text 150: U+0423 ",
                  "joxpack: error: ru.txt: 19 characters cannot be written in Windows-1252")),
        Case("a name outside the file's code page", BUILD_RU[:-1] + ["\u0141\u00f3d\u017a", "-o", "x.exe"], 1,
             err=("--name: character 1: U+0141 (\u0141) cannot be written in Windows-1251 (Cyrillic)",
                  "--name: character 4: U+017A")),
        Case("a file saved in code page 1251", BUILD[:6] + ["ru-1251.txt", "--name", "X", "-o", "x.exe"], 1,
             err=("ru-1251.txt:2:7: not UTF-8 (byte 0xD3)",), err_not=("Windows-1252",)),
        Case("--codepage that is not supported", BUILD_RU + ["--codepage", "1200", "-o", "x.exe"], 2,
             err=("--codepage: code page 1200 is not supported (%s)\n" % pages.listed(" and "),)),
        Case("--codepage that is no number", ["inspect", "--codepage", "12x", "ru.exe"], 2,
             err=("--codepage: \"12x\" is not a code page number (%s)\n" % pages.listed(" and "),)),
        # The help's list (which the man page and the tests take) is what
        # the tool takes: each code page in it, and none beside its runs.
        *[Case("--codepage %d, as the help lists it" % n, ["inspect", "--codepage", str(n), "ru.exe"], 0)
          for n in pages.numbers],
        *[Case("--codepage %d, beside the help's list" % n, ["inspect", "--codepage", str(n), "ru.exe"], 2,
               err=("--codepage: code page %d is not supported" % n,))
          for n in sorted({m + d for m in pages.numbers for d in (-1, 1)} - set(pages.numbers))],

        # What to do about characters the code page cannot hold.
        Case("the code page that holds every text is named before the list",
             BUILD[:6] + ["bg-1250.txt", "--name", RU_NAME, "-o", "x.exe"], 1,
             err=("joxpack: error: bg-1250.txt: Windows-1251 (Cyrillic) holds every character of the texts and of "
                  "--name: name it with \"codepage = 1251\" in the file or --codepage 1251\n"
                  "joxpack: error: bg-1250.txt:2:7: text 150: U+0418 (\u0418) cannot be written in Windows-1250 "
                  "(Central European)\n",
                  "joxpack: error: bg-1250.txt: 26 characters cannot be written in Windows-1250 (Central European); "
                  "name the texts' code page with \"codepage = N\" in the file or --codepage\n")),
        Case("... and the file builds in it", BUILD[:6] + ["bg-1250.txt", "--name", RU_NAME, "--codepage", "1251",
                                                           "-o", "bg.exe"], 0),
        Case("Romanian comma below: in no code page, the cedilla in 1250",
             BUILD[:6] + ["ro.txt", "--name", "X", "-o", "x.exe"], 1,
             err=("ro.txt:2:14: text 154: U+021B (\u021b) cannot be written in Windows-1250 (Central European), nor "
                  "in any other Windows ANSI code page; Romanian texts usually write U+0163 (\u0163), t with a "
                  "cedilla, in Windows-1250 (Central European) instead\n",
                  "ro.txt:2:22: text 154: U+0219 (\u0219) cannot be written in Windows-1250 (Central European), nor "
                  "in any other Windows ANSI code page; Romanian texts usually write U+015F (\u015f), s with a "
                  "cedilla, in Windows-1250 (Central European) instead\n",
                  "ro.txt: 3 characters cannot be written in Windows-1250 (Central European); no Windows ANSI code "
                  "page holds them\n"),
             err_not=("holds every character", "name the texts' code page")),
        Case("Persian yeh: in no code page, the Arabic yeh in 1256", BUILD[:6] + ["fa.txt", "--name", "X", "-o", "x.exe"], 1,
             err=("fa.txt:2:8: text 154: U+06CC (\u06cc) cannot be written in Windows-1256 (Arabic), nor in any other "
                  "Windows ANSI code page; Persian texts usually write U+064A (\u064a), the Arabic yeh, in "
                  "Windows-1256 (Arabic) instead\n",
                  "fa.txt: 1 character cannot be written in Windows-1256 (Arabic); no Windows ANSI code page holds it"),
             err_not=("holds every character",)),
        Case("--name in the same run as the file's characters",
             BUILD_RU[:-1] + ["Jox \u2192 2", "--codepage", "1252", "-o", "x.exe"], 1,
             err=("ru.txt: 19 characters cannot be written in Windows-1252 (Western European); name the texts' code "
                  "page with \"codepage = N\" in the file or --codepage\n"
                  "joxpack: error: --name: character 5: U+2192 (\u2192) cannot be written in Windows-1252",)),
        Case("... and with a line the file cannot read", BUILD[:6] + ["broken.txt", "--name", "Jox \u2192 2", "-o", "x.exe"],
             1, err=("joxpack: error: broken.txt:2: expected \"<identifier> = <text>\"\n"
                     "joxpack: error: --name: character 5: U+2192 (\u2192) cannot be written in Windows-1252",)),
        Case("extract --codepage", ["extract", "--codepage", "1251", "ru.exe", "-o", "ext-ru"], 0,
             out=("the package's name is \"%s\"" % RU_NAME,), err_is=""),
        Case("... builds the same package",
             ["build", "--loader", "loader.exe", "--engine", P("ext-ru", "engine.exe"), "--messages",
              P("ext-ru", "messages.txt"), "--name", RU_NAME, "-o", "ru-again.exe"], 0, same=("ru.exe", "ru-again.exe")),

        # Refused inputs: status 1, the file named, nothing left behind.
        Case("missing loader", ["build", "--loader", "nothere.exe"] + BUILD[3:] + ["-o", "x.exe"], 1,
             err=("joxpack: error: nothere.exe: cannot read --loader file: ",)),
        Case("a loader that is no executable", ["build", "--loader", "msgs.txt"] + BUILD[3:] + ["-o", "x.exe"], 1,
             err=("msgs.txt: not a Windows executable (no \"MZ\" header)",)),
        Case("a loader of two bytes, \"MZ\"", ["build", "--loader", "mz.exe"] + BUILD[3:] + ["-o", "x.exe"], 1,
             err=("mz.exe: too short for a Windows executable (2 bytes; its DOS header alone takes 64)",),
             prepare=lambda work, tool: open(os.path.join(work, "mz.exe"), "wb").write(b"MZ")),
        Case("a loader that is another program", ["build", "--loader", "other.exe"] + BUILD[3:] + ["-o", "x.exe"], 1,
             err=("joxpack: error: other.exe: not the Jox Installer setup loader",), prepare=_other_program),
        Case("messages in Latin-1", BUILD[:6] + ["latin1.txt", "--name", "X", "-o", "x.exe"], 1,
             err=("latin1.txt:1:10: not UTF-8 (byte 0xEA); save the file as UTF-8",)),
        Case("a failed build leaves the earlier package", ["build", "--loader", "loader.exe", "--engine",
                                                           "gone.exe", "--messages", "msgs.txt", "--name", "X",
                                                           "-o", "earlier.exe"], 1, err=("gone.exe",)),

        # An output that is one of the inputs, by any name.
        Case("-o the loader", BUILD + ["-o", "loader.exe"], 1, err=("the output is also the --loader file",)),
        Case("-o the loader spelled another way", BUILD + ["-o", P(".", "loader.exe")], 1,
             err=("the output is also the --loader file",)),
        Case("-o a hard link of the engine", BUILD + ["-o", "hard-engine.exe"], 1,
             err=("the output is also the --engine file",)),
        Case("-o a symlink to the loader", BUILD + ["-o", "sym-loader.exe"], 1,
             err=("the output is also the --loader file",)),
        Case("-o the messages file", BUILD + ["-o", "msgs.txt"], 1, err=("the output is also the --messages file",)),
        Case("-o the loader in other letters", BUILD + ["-o", "LOADER.EXE"], 1,
             err=("the output is also the --loader file",), sides=(WINDOWS,)),
        Case("-o the engine's 8.3 short name", ["build", "--loader", "loader.exe", "--engine",
                                                "engine-with-a-long-name.exe", "--messages", "msgs.txt", "--name",
                                                "X", "-o", ShortName("engine-with-a-long-name.exe")], 1,
             err=("the output is also the --engine file",), sides=(WINDOWS,)),

        # Where the package goes.
        Case("-o a directory", BUILD + ["-o", "outdir"], 1, err=("outdir: cannot write a package to a directory",)),
        Case("-o in a missing directory", BUILD + ["-o", P("no", "such", "out.exe")], 1,
             err=("{path}: the folder ", " does not exist; make it first",), absent=("no",)),
        Case("-o /dev/null", BUILD + ["-o", "/dev/null"], 0, out_is=WROTE + "/dev/null ({size} bytes)\n",
             sides=(LINUX,)),
        Case("-o NUL", BUILD + ["-o", "NUL"], 0, out_is=WROTE + "NUL ({size} bytes)\n", sides=(WINDOWS,)),
        Case("-o nul", BUILD + ["-o", "nul"], 0, out_is=WROTE + "nul ({size} bytes)\n", sides=(WINDOWS,)),
        Case("-o replaces a file", BUILD + ["-o", "replaced.exe"], 0, same=("out.exe", "replaced.exe"),
             prepare=lambda work, tool: shutil.copyfile(os.path.join(work, "earlier.exe"),
                                                        os.path.join(work, "replaced.exe"))),

        # Strict builds: a warning is a failure of its own, and nothing is written.
        Case("--strict fails on a warning", ["build", "--loader", "loader.exe", "--engine", "engine.exe",
                                             "--messages", "few.txt", "--name", "X", "--strict", "-o", "strict.exe"],
             3, err=("joxpack: error: few.txt: ", "missing or empty: 62 (midRestartFailed)", " (--strict)\n"),
             out_is="", absent=("strict.exe",)),
        Case("--strict says why even with --quiet", ["build", "--loader", "loader.exe", "--engine", "engine.exe",
                                                     "--messages", "msgs.txt", "--name", "", "--strict", "-q",
                                                     "-o", "strict.exe"],
             3, err_is="joxpack: error: --name: the name is empty; the start-up question would name no product "
                       "(--strict)\n", out_is="", absent=("strict.exe",)),
        Case("--strict without a warning", BUILD + ["--strict", "-o", "strict.exe"], 0, same=("out.exe", "strict.exe")),

        # What was built, as JSON for scripts.
        Case("--json", BUILD + ["--data", "data.bin", "--json", "--known-loaders", "known.txt", "-o", "json.exe"], 0,
             err_is=WROTE + "json.exe ({jsonsize} bytes)\n", check_out=_build_json),
        Case("--json with -o -", BUILD + ["--json", "-o", "-"], 2, err=("--json prints to standard output",)),
        Case("--json to /dev/null", BUILD + ["--json", "-o", "/dev/null"], 1,
             out=('"built": false', '"error": ["/dev/null: --json reads the package back', '"strict": false'),
             err=("/dev/null: --json reads the package back once it is written",), sides=(LINUX,)),
        Case("--json to NUL", BUILD + ["--json", "-o", "NUL"], 1, out=('"built": false', '"error": ["NUL: --json'),
             err=("NUL: --json reads the package back once it is written",), sides=(WINDOWS,)),
        Case("--json when --strict fails", BUILD[:-1] + ["", "--strict", "--json", "-o", "strict-json.exe"], 3,
             out=('"built": false', '"status": 3', '"error": []', '"strict": true',
                  '"warnings": ["--name: the name is empty; the start-up question would name no product"]'),
             absent=("strict-json.exe",)),
        Case("an error of several lines is a list in JSON", BUILD_RU + ["--codepage=1252", "--json", "-o", "x.exe"], 1,
             out=('"status": 1,\n  "error": ["ru.txt: Windows-1251 (Cyrillic) holds every character of the texts and of '
                  '--name: name it with \\"codepage = 1251\\" in the file or --codepage 1251", "ru.txt:2:7: text 154: '
                  'U+0423 (\u0423) cannot be written in Windows-1252 (Western European)", "ru.txt:2:8: text 154: U+0441 ',
                  '"ru.txt: 19 characters cannot be written in Windows-1252')),
        Case("bad usage under --json is JSON too", BUILD + ["--json", "--level", "12", "-o", "x.exe"], 2,
             out_is='{\n  "built": false,\n  "status": 2,\n  "error": ["--level takes a number from 0 to 9, not '
                    '\\"12\\""]\n}\n', err=("--level takes a number from 0 to 9",)),
        Case("... for inspect", ["inspect", "--json", "--frob", "out.exe"], 2,
             out_is='{\n  "status": 2,\n  "error": ["unknown option \\"--frob\\""]\n}\n'),
        Case("--known-loaders without --json", BUILD + ["--known-loaders", "known.txt", "-o", "x.exe"], 2,
             err=("--known-loaders goes with --json",)),

        # Extracting: the files build takes, and from them the same package.
        Case("extract", ["extract", "out.exe", "-o", "ext"], 0,
             out=(P("joxpack: wrote ext", "engine.exe ("), P("joxpack: wrote ext", "messages.txt ("),
                  P("joxpack: wrote ext", "header-extra.bin (0 bytes)"), P("joxpack: wrote ext", "data.bin (0 bytes)"),
                  "joxpack: the package's name is \"%s\" (build --name); it asks the start-up question\n" % NAME,
                  "joxpack: its loader is the i686 build (build --loader i686/SetupLdr.exe)\n"),
             err_is=""),
        Case("the extracted files build the same package",
             ["build", "--loader", "loader.exe", "--engine", P("ext", "engine.exe"), "--messages",
              P("ext", "messages.txt"), "--name", NAME, "--data", P("ext", "data.bin"), "--header-extra",
              P("ext", "header-extra.bin"), "-o", "rebuilt.exe"], 0, same=("out.exe", "rebuilt.exe")),
        Case("extract every option", ["extract", "-q", "all.exe", "--output=" + "ext-all"], 0, out_is="", err_is="",
             same=("extra.bin", os.path.join("ext-all", "header-extra.bin"))),
        Case("... builds the same package",
             ["build", "--loader", "loader.exe", "--engine", P("ext-all", "engine.exe"), "--messages",
              P("ext-all", "messages.txt"), "--name", NAME, "--data", P("ext-all", "data.bin"), "--header-extra",
              P("ext-all", "header-extra.bin"), "--skip-question", "--stored", "--allow-engine", "-o", "rebuilt.exe"],
             0, same=("all.exe", "rebuilt.exe")),
        Case("extract does not write over files", ["extract", "all.exe", "-o", "ext"], 1,
             err=(P("ext", "engine.exe, "), "exist; --force replaces what is there"),
             unchanged=tuple(os.path.join("ext", n) for n in ("engine.exe", "messages.txt", "header-extra.bin",
                                                                 "data.bin"))),
        Case("extract --force", ["extract", "--force", "all.exe", "-o", "ext"], 0,
             same=("data.bin", os.path.join("ext", "data.bin"))),
        Case("a failure on the last file leaves none of the four", ["extract", "--force", "all.exe", "-o", "ext-aon"],
             1, err=(P("joxpack: error: ext-aon", "data.bin: cannot write: "),),
             err_not=("already written",), prepare=_last_file_fails, check_out=_earlier_files_kept,
             absent=(os.path.join("ext-aon", "messages.txt"), os.path.join("ext-aon", "header-extra.bin"))),
        Case("extract into the current directory", ["extract", "out.exe"], 1,
             err=("joxpack: error: engine.exe, data.bin exist; --force replaces what is there",)),
        Case("extract outside ASCII", ["extract", P(NON_ASCII_DIR, NON_ASCII_OUTPUT), "-o",
                                       P(NON_ASCII_DIR, "extra\u00eddo", "aqui")], 0,
             out=(P("joxpack: wrote " + NON_ASCII_DIR, "extra\u00eddo", "aqui", "engine.exe ("),
                  "name is \"%s\"" % NAME)),
        Case("extract a package cut short", ["extract", "short.exe", "-o", "ext-short"], 1,
             err=("joxpack: error: short.exe: the loader would refuse this package: offset table within the file",
                  "10 bytes are missing"), absent=("ext-short",),
             prepare=lambda work, tool: _cut(work, "out.exe", "short.exe", 10)),
        Case("extract a missing package", ["extract", "missing.exe", "-o", "ext-missing"], 1,
             err=("joxpack: error: missing.exe: cannot read the package: ",), absent=("ext-missing",)),
        Case("extract into a file", ["extract", "out.exe", "-o", "earlier.exe"], 1,
             err=("earlier.exe: not a directory",)),
        Case("extract without a package", ["extract", "-o", "x"], 2, err=("extract needs a package",)),
        Case("extract two packages", ["extract", "out.exe", "all.exe"], 2,
             err=("extract takes one package, not also \"all.exe\"", "Try \"joxpack extract --help\"")),
        Case("extract to standard output", ["extract", "-o", "-", "out.exe"], 2, err=("-o names a directory",)),
        Case("extract with a build option", ["extract", "--stored", "out.exe"], 2, err=("unknown option \"--stored\"",)),

        # Inspecting.
        Case("inspect a package cut short", ["inspect", "cut.exe"], 1,
             out=("result: refused at offset table within the file", "10 bytes are missing"),
             prepare=lambda work, tool: _cut(work, "out.exe", "cut.exe", 10)),
        Case("inspect a missing file", ["inspect", "missing.exe"], 4, out_is="",
             err=("missing.exe: cannot open: no such file",), err_not=("loader would",)),
        Case("inspect a directory", ["inspect", "outdir"], 4, out_is="", err=("outdir: cannot open: it is a directory",),
             err_not=("loader would",)),
        Case("a missing file as JSON: only that it cannot be opened", ["inspect", "--json", "missing.exe"], 4,
             out_is='{\n  "path": "missing.exe",\n  "opened": false,\n  "openError": 2\n}\n',
             err=("missing.exe: cannot open: no such file",)),
        Case("inspect several", ["inspect", "out.exe", "cut.exe"], 1, out=("result: accepted", "result: refused")),
        Case("inspect several as JSON", ["inspect", "--json", "out.exe", "missing.exe"], 4,
             out=("[\n{", "\"magic\": \"Oxel\"", "{\"name\": \"table\", \"offset\": ", "\"opened\": false"),
             check_out=lambda out, work: [] if out.startswith("[") else ["standard output does not start with \"[\""]),
        # The verdict covers the loader's image: the system refuses a PE
        # header it cannot load, a changed byte of code is an unknown build
        # that --strict fails on, and a damaged DataOffset is named.
        Case("a PE signature the system refuses", ["inspect", "bad-pe.exe"], 1,
             out=("result: refused: the system would not start the loader: no PE signature \"PE\\0\\0\" at offset 64",),
             prepare=_flipped("out.exe", "bad-pe.exe", 64), err_is=""),
        Case("... in JSON", ["inspect", "--json", "bad-pe.exe"], 1,
             out=('"accepted": false,\n  "status": 1,', '"failedCheck": "loader-image"', '"loaderText": null')),
        Case("a SizeOfImage the section does not fit", ["inspect", "small-image.exe"], 1,
             out=("section 1 (.text) ends at 0x2000 in memory, past SizeOfImage (0x1000)",),
             prepare=_patched("out.exe", "small-image.exe", (64 + 24 + 56, struct.pack("<I", 0x1000)))),
        Case("a byte of the loader's code changed", ["inspect", "--known-loaders", "known.txt", "code.exe"], 0,
             out=(", not a known release: known.txt does not list it",
                  "warning: the loader build (hash ",
                  "result: accepted; the loader would run this package, but its loader build is not known "
                  "(--strict fails on it)\n"), err_is="", prepare=_flipped("out.exe", "code.exe", 0x200)),
        Case("... fails under --strict", ["inspect", "--strict", "--known-loaders", "known.txt", "code.exe"], 5,
             out=("result: failed under --strict: the loader would run this package, but its loader build is not "
                  "known\n",),
             err=("joxpack: error: code.exe: the loader build (hash ", "is not a known release: known.txt does not "
                  "list it (--strict)\n")),
        Case("... in JSON", ["inspect", "--strict", "--json", "--known-loaders", "known.txt", "code.exe"], 5,
             out=('"accepted": true,\n  "status": 5,\n  "strict": true,\n  "warnings": ["the loader build (hash ',)),
        Case("a listed loader passes --strict", ["inspect", "--strict", "--known-loaders", "known.txt", "out.exe"], 0,
             out=("result: accepted; the loader would run this package\n",), err_is=""),
        Case("--strict without a list of known loaders", ["inspect", "--strict", "out.exe"], 5,
             program=P("alone", "joxpack"), prepare=_install_copy,
             err=("is not looked up: no list of known loaders was found (--strict)",)),
        Case("several with --strict: a refusal comes first", ["inspect", "--strict", "--known-loaders", "known.txt",
                                                              "code.exe", "bad-pe.exe"], 1),
        Case("DataOffset damaged", ["inspect", "--known-loaders", "known.txt", "data-offset.exe"], 1,
             out=("result: damaged at regions start where the loader's image ends, the data region outside the "
                  "others: DataOffset is 46847, inside the engine stream (1024 to 151280): DataOffset is damaged\n",
                  "known release: test loader"),
             prepare=_patched("out.exe", "data-offset.exe", (("table", 40), struct.pack("<I", 46847)))),
        Case("... in JSON", ["inspect", "--json", "data-offset.exe"], 1,
             out=('"failedCheck": "region-layout"', '"loaderText": null')),
        Case("a damaged engine stream: the bytes zlib gives before the error", ["inspect", "engine-bits.exe"], 1,
             prepare=_flipped("out.exe", "engine-bits.exe", 1024 + 2),
             check_out=_engine_damage("engine-bits.exe", lambda count, error:
                                      "the stream is damaged after %d bytes of output\n" % count)),
        Case("a damaged Adler-32 trailer: every byte inflates", ["inspect", "trailer.exe"], 1,
             prepare=_flipped("out.exe", "trailer.exe", 151280 - 1),
             check_out=_engine_damage("trailer.exe", lambda count, error:
                                      "all %d bytes inflate and match EngineAdler32, but the stream's own Adler-32 "
                                      "trailer (its last 4 bytes) does not: the trailer is damaged\n" % count
                                      if error and "incorrect data check" in error else "(zlib did not fail so)")),
        Case("the loader's text with the period its box adds", ["inspect", "stored-size.exe"], 1,
             out=("the loader would show: zlib: Internal error. Code -5.\n",),
             prepare=_patched("out.exe", "stored-size.exe", (("table", 20), struct.pack("<I", 100)))),
        Case("a list of known loaders", ["inspect", "--known-loaders", "known.txt", "out.exe"], 0,
             out=(", known release: test loader",)),
        Case("a list that does not know the loader", ["inspect", "--known-loaders", "unknown.txt", "out.exe"], 0,
             out=(", not a known release: unknown.txt does not list it",), err_is=""),
        Case("a malformed line in a list of known loaders", ["inspect", "--known-loaders", "bad-known.txt",
                                                              "out.exe"], 0,
             out=(", known release: test loader",),
             err_is='joxpack: warning: bad-known.txt:2: not "<hash> <label>" (the hash has 7 characters, not the 64 '
                    'hexadecimal digits of a SHA-256); the line names no build: mend it or make it a "#" comment\n',
             prepare=_bad_known),
        Case("a missing list of known loaders", ["inspect", "--known-loaders", "none.txt", "out.exe"], 2,
             err=("none.txt: cannot read the list of known loaders",)),
        # build --json takes the list as inspect does, with no warning
        # when none was found (its JSON says so).
        Case("... in JSON", ["inspect", "--json", "--known-loaders", "none.txt", "out.exe"], 2,
             out_is='{\n  "status": 2,\n  "error": ["--known-loaders none.txt: the list cannot be read"]\n}\n',
             err=("joxpack: none.txt: cannot read the list of known loaders: ",)),
        Case("... for build --json", BUILD + ["--json", "--known-loaders", "none.txt", "-o", "x.exe"], 2,
             out_is='{\n  "built": false,\n  "status": 2,\n  "error": ["--known-loaders none.txt: the list cannot '
                    'be read"]\n}\n',
             err=("joxpack: none.txt: cannot read the list of known loaders: ",), absent=("x.exe",)),
        Case("build --json warns of a malformed line in the list",
             BUILD + ["--json", "--known-loaders", "bad-known.txt", "-o", "bad-known.exe"], 0,
             out=('"knownLoaders": "bad-known.txt", "knownBuild": "test loader"',),
             err=('joxpack: warning: bad-known.txt:2: not "<hash> <label>" (the hash has 7 characters',),
             prepare=_bad_known),
        Case("no list beside a copy of joxpack", ["inspect", "out.exe"], 0, program=P("alone", "joxpack"),
             out=(", not looked up: no list of known loaders was found",),
             err_is="joxpack: warning: no list of known loaders (known-loaders.txt beside joxpack or in "
                    "../share/jox-installer): loader builds are not looked up\n", prepare=_install_copy),
        Case("no list, as JSON", ["inspect", "--json", "out.exe"], 0, program=P("alone", "joxpack"),
             out=("\"knownLoaders\": null, \"knownBuild\": null",), err=("no list of known loaders",)),
        Case("the list beside joxpack", ["inspect", "out.exe"], 0, program=P("beside", "joxpack"),
             out=(", known release: test loader",), prepare=_install_copy),
        Case("the list of an installation", ["inspect", "out.exe"], 0, program=P("prefix", "bin", "joxpack"),
             out=(", known release: test loader",), prepare=_install_copy),
        Case("build --json names the loader from the list beside joxpack", BUILD + ["--json", "-o", "beside.exe"], 0,
             program=P("beside", "joxpack"), out=("\"knownBuild\": \"test loader\"",), prepare=_install_copy),
        Case("build --json without a list says so, and warns of nothing", BUILD + ["--json", "-o", "alone.exe"], 0,
             program=P("alone", "joxpack"), out=("\"knownLoaders\": null, \"knownBuild\": null",),
             err_is=WROTE + "alone.exe ({size} bytes)\n", prepare=_install_copy),

        # Progress: on a terminal only (under Wine: standard error on a
        # terminal gives the program a console), never with --quiet.
        Case("progress on a terminal", SLOW + ["-o", "progress.exe"], 0, err=("joxpack: ", "% ", " MiB of ", "/s "),
             err_terminal=True, prepare=_make_slow),
        Case("no progress with --quiet", SLOW + ["-q", "-o", "quiet.exe"], 0, err_not=(" MiB of ",),
             err_terminal=True, prepare=_make_slow),
        Case("no progress elsewhere", SLOW + ["-o", "logged.exe"], 0, err_is="", prepare=_make_slow),

        # Interruptions: the temporary file goes, the earlier package stays.
        Case("Ctrl-C while writing", ["SIGINT"], 128 + signal.SIGINT, program="interrupt", sides=(LINUX,)),
        Case("SIGTERM while writing", ["SIGTERM"], 128 + signal.SIGTERM, program="interrupt", sides=(LINUX,)),
        Case("Ctrl-C while writing", ["SIGINT"], STATUS_CONTROL_C_EXIT & 0xFF, program="interrupt",
             sides=(WINDOWS,)),
        Case("the console closed while writing", ["2"], STATUS_CONTROL_C_EXIT & 0xFF, program="console-test",
             out_is="temporary file present\n", sides=(WINDOWS,)),
        Case("Ctrl-Break while writing", ["1"], STATUS_CONTROL_C_EXIT & 0xFF, program="console-test",
             out_is="temporary file present\n", sides=(WINDOWS,)),
        Case("logging off while writing", ["5"], STATUS_CONTROL_C_EXIT & 0xFF, program="console-test",
             out_is="temporary file present\n", sides=(WINDOWS,)),
        Case("shutting down while writing", ["6"], STATUS_CONTROL_C_EXIT & 0xFF, program="console-test",
             out_is="temporary file present\n", sides=(WINDOWS,)),
        Case("another console event is left alone", ["3"], 0, program="console-test",
             out_is="temporary file present\nhandler returned 0\n", sides=(WINDOWS,)),
    ]


# -- running it ------------------------------------------------------------------------


@dataclass
class Result:
    status: int
    out: bytes
    err: bytes


@dataclass
class Side:
    """How one build of the tool runs: `run(program, args, cwd, stdout)` and
    the files it needs."""
    name: str
    joxpack: str
    wine: object = None          # a WineSession for the Windows side
    console_test: str = None
    short_names: dict = field(default_factory=dict)

    def command(self, program, args, cwd=None):
        if isinstance(program, P):
            exe = os.path.join(cwd, *program.parts) + (".exe" if self.wine else "")
        else:
            exe = self.console_test if program == "console-test" else self.joxpack
        return ([self.wine.wine] if self.wine else []) + [exe] + args

    def env(self):
        return self.wine.env() if self.wine else dict(os.environ, LC_ALL="C.UTF-8")

    def run(self, program, args, cwd, stdout_path=None, timeout=120, err_terminal=False):
        # Output goes through files: programs that Wine starts in the
        # background would hold a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            target = open(stdout_path, "wb") if stdout_path else out
            master, terminal = os.openpty() if err_terminal else (None, None)
            terminal_text = b""
            try:
                proc = subprocess.Popen(self.command(program, args, cwd), cwd=cwd, env=self.env(),
                                        stdin=subprocess.DEVNULL, stdout=target,
                                        stderr=terminal if err_terminal else err, start_new_session=True)
                if err_terminal:
                    os.close(terminal)
                    terminal = None
                deadline = time.monotonic() + timeout
                while proc.poll() is None or master is not None:
                    if time.monotonic() > deadline:
                        os.killpg(proc.pid, signal.SIGKILL)
                        proc.wait()
                        raise AssertionError("%s did not end within %d s" % (" ".join(args), timeout))
                    if master is None:
                        time.sleep(0.01)
                        continue
                    ready, _, _ = select.select([master], [], [], 0.1)
                    try:
                        chunk = os.read(master, 65536) if ready else None
                    except OSError:  # the terminal's last user has gone
                        chunk = b""
                    if chunk:
                        terminal_text += chunk
                    elif chunk == b"" or (chunk is None and proc.poll() is not None):
                        os.close(master)
                        master = None
                status = proc.wait()
            finally:
                if stdout_path:
                    target.close()
                for fd in (master, terminal):
                    if fd is not None:
                        os.close(fd)
            out.seek(0)
            err.seek(0)
            return Result(status, out.read(), terminal_text if err_terminal else err.read())

    def short_name(self, work, name):
        """The 8.3 name Windows gives work/name, as "dir /x" lists it."""
        if name not in self.short_names:
            windows = "Z:" + work.replace("/", "\\")
            proc = subprocess.run([self.wine.wine, "cmd", "/c", "dir", "/x", windows], env=self.env(),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  timeout=120)
            listing = proc.stdout.decode("utf-8", "replace").splitlines()
            found = [line.split()[-2] for line in listing if line.endswith(" " + name) and len(line.split()) >= 2]
            if not found or "~" not in found[0]:
                raise AssertionError("no 8.3 name for %s in:\n%s" % (name, "\n".join(listing)))
            self.short_names[name] = found[0]
        return self.short_names[name]

    def interrupt(self, work, how):
        """Starts a build of a large package over an earlier one, interrupts
        it once its temporary file exists, and answers the exit status."""
        big = _make_big(work)
        shutil.copyfile(os.path.join(work, "earlier.exe"), os.path.join(work, "interrupted.exe"))
        args = BIG + ["-o", "interrupted.exe"]
        proc = subprocess.Popen(self.command("joxpack", args), cwd=work, env=self.env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            deadline = time.monotonic() + 60
            while not glob.glob(os.path.join(work, "interrupted.exe.joxpack-*.tmp")):
                if time.monotonic() > deadline or proc.poll() is not None:
                    raise AssertionError("no temporary file appeared")
                time.sleep(0.005)
            # Under Wine the signal reaches the Windows program itself, which
            # turns SIGINT into a Ctrl-C event.
            os.kill(proc.pid, getattr(signal, how))
            status = proc.wait(timeout=60)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            os.remove(big)
        return Result(status, b"", b"")


def render(value, side, work, tool):
    if isinstance(value, P):
        return value.render(side)
    if isinstance(value, ShortName):
        return tool.short_name(work, value.name)
    return value


def fill(text, args, work):
    """{path}: the last argument that is a path with a directory, as given;
    {size}: the size of the package that the first build case wrote."""
    paths = [a for a in args if "/" in a or "\\" in a]
    if "{path}" in text:
        text = text.replace("{path}", paths[-1] if paths else "")
    if "{size}" in text:
        text = text.replace("{size}", str(os.path.getsize(os.path.join(work, "out.exe"))))
    if "{jsonsize}" in text:
        text = text.replace("{jsonsize}", str(os.path.getsize(os.path.join(work, "json.exe"))))
    return text


def check(case, tool, work):
    """Runs one case; answers a list of problems (empty: passed)."""
    side = tool.name
    inputs_before = digest(work, INPUTS)
    unchanged_before = digest(work, case.unchanged)
    if case.prepare:
        case.prepare(work, tool)
    args = [render(a, side, work, tool) for a in case.args]
    if case.program == "interrupt":
        result = tool.interrupt(work, args[0])
    elif case.program == "console-test":
        directory = os.path.join(work, "console-%s" % args[0])
        os.makedirs(directory)
        result = tool.run("console-test", args + [P(os.path.basename(directory)).render(side)], work)
    else:
        stdout_path = os.path.join(work, case.stdout_file) if case.stdout_file else None
        result = tool.run(case.program, args, work, stdout_path, err_terminal=case.err_terminal)

    out, err = result.out.decode("utf-8", "replace"), result.err.decode("utf-8", "replace")
    problems = []
    if result.status != case.status:
        problems.append("status %d, expected %d" % (result.status, case.status))
    for part in case.out:
        part = fill(render(part, side, work, tool), args, work)
        if part not in out:
            problems.append("standard output lacks %r" % part)
    for part in case.err:
        part = fill(render(part, side, work, tool), args, work)
        if part not in err:
            problems.append("standard error lacks %r" % part)
    for name in case.absent:
        if os.path.lexists(os.path.join(work, name)):
            problems.append("%s exists" % name)
    if case.check_out and result.status == case.status:
        try:
            problems += case.check_out(out, work)
        except (ValueError, KeyError, TypeError) as e:
            problems.append("%s: %s" % (type(e).__name__, e))
    for part in case.err_not:
        if part in err:
            problems.append("standard error holds %r" % part)
    for wanted, got, stream in ((case.out_is, out, "output"), (case.err_is, err, "error")):
        if wanted is not None:
            wanted = fill(wanted, args, work)
            if got != wanted:
                problems.append("standard %s is %r, expected %r" % (stream, got, wanted))
    if case.program == "interrupt" or case.program == "console-test":
        target = os.path.join(work, "interrupted.exe") if case.program == "interrupt" else \
            os.path.join(work, "console-%s" % args[0], "out.exe")
        with open(target, "rb") as f:
            kept = f.read()
        expect_kept = case.status != 0
        if (kept in (b"earlier package", b"earlier package\n")) != expect_kept:
            problems.append("the earlier package was %s" % ("replaced" if expect_kept else "kept"))
    if case.same:
        first, second = (os.path.join(work, name) for name in case.same)
        if not (os.path.isfile(first) and os.path.isfile(second)):
            problems.append("missing %s or %s" % case.same)
        elif digest(work, case.same[:1]).popitem()[1] != digest(work, case.same[1:]).popitem()[1]:
            problems.append("%s and %s differ" % case.same)
    if digest(work, INPUTS) != inputs_before:
        problems.append("an input was changed")
    if digest(work, case.unchanged) != unchanged_before:
        problems.append("a file that must stay was changed")
    left = left_behind(work)
    if left:
        problems.append("left behind: %s" % ", ".join(left))
        for name in left:
            os.remove(os.path.join(work, name))
    if problems:
        problems.append("standard output: %r" % out[:600])
        problems.append("standard error: %r" % err[:600])
    return problems


def run_table(tool, work, log=sys.stderr):
    """Runs every case of the table for this side in work (an empty
    directory); prints a line per case and the totals; answers the failures
    as (case name, problems)."""
    make_inputs(work)
    version = project_version()
    listed = tool.run("joxpack", ["help", "build"], work)
    pages = code_pages.parse_help(listed.out.decode("utf-8", "replace"))
    failures, passed = [], 0
    for case in cases(version, pages):
        if tool.name not in case.sides:
            continue
        start = time.monotonic()
        try:
            problems = check(case, tool, work)
        except Exception as e:  # a case that cannot run fails alone
            problems = ["%s: %s" % (type(e).__name__, e)]
        seconds = time.monotonic() - start
        if problems:
            failures.append((case.name, problems))
            print("FAIL  %-45s %5.2f s" % (case.name, seconds), file=log)
            for p in problems:
                print("        " + p, file=log)
        else:
            passed += 1
            print("ok    %-45s %5.2f s" % (case.name, seconds), file=log)
    print("%s: %d passed, %d failed" % (tool.name, passed, len(failures)), file=log)
    log.flush()
    return passed, failures


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--joxpack", required=True, help="the tool: joxpack, or joxpack.exe for the Windows side")
    parser.add_argument("--console-test", help="joxpack_console_test.exe (Windows side)")
    options = parser.parse_args(argv)
    windows = options.joxpack.lower().endswith(".exe")
    for path in (options.joxpack, options.console_test):
        if path and not os.path.isfile(path):
            print("%s is missing: build it (scripts/build.sh %s)" % (path, "x86_64" if windows else "native"))
            return 1
    session = None
    work_root = tempfile.mkdtemp(prefix="joxpack-cli-")
    try:
        if windows:
            if not options.console_test:
                parser.error("the Windows side needs --console-test")
            sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
            from wine_session import WineSession  # noqa: E402
            session = WineSession.start(build="x86_64")
            work_root = session.work_dir
        tool = Side(WINDOWS if windows else LINUX, os.path.abspath(options.joxpack), session,
                    os.path.abspath(options.console_test) if options.console_test else None)
        work = tempfile.mkdtemp(prefix="table-", dir=work_root)
        _, failures = run_table(tool, work, sys.stdout)
        return 1 if failures else 0
    finally:
        if session:
            session.stop()
        else:
            shutil.rmtree(work_root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
