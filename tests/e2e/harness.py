"""What the end-to-end tests share: where the programs are, running a program
under boxwatch in the Wine session, reading boxwatch's and the stand-in
engine's reports, and watching temporary directories for "INS*.tmp" files.

Environment (set by tests/e2e/CMakeLists.txt; the defaults fit a checkout
built with scripts/build.sh):
    JOX_E2E_SESSION   directory of the CTest runs' Wine sessions (wine_session.py);
                      without it each test module starts a session of its own
    JOX_E2E_BUILD     the build under test: x86_64 (default) or i686 (wine_session.py)
    JOX_WIN64_DIR     the x86_64 Windows build (default <repo>/build/x86_64): boxwatch
                      and the other helpers always come from it
    JOX_WIN_DIR       the build under test (default <repo>/build/<JOX_E2E_BUILD>): the
                      loader, the stand-in engine and the planted libraries
    JOX_NATIVE_DIR    the native build (default <repo>/build/native)
    JOX_E2E_PICTURES  if set, a directory that receives a PNG of every box
    JOX_E2E_REPORTS   if set, a directory that receives every boxwatch report
    JOX_E2E_EVIDENCE  where a failed test's evidence is kept (default
                      <JOX_NATIVE_DIR>/e2e-evidence; wine_session.py)
    JOX_WINEDEBUG     Wine's debug channels for the runs' logs (default
                      wine_session.RUN_DEBUG)
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from dataclasses import dataclass, field

from wine_session import REPO, WIN64_DIR, WineError, WineSession, current_build, session_file, windows_path

NATIVE_DIR = os.environ.get("JOX_NATIVE_DIR", os.path.join(REPO, "build", "native"))
BUILD = current_build()
BUILD_DIR = os.environ.get("JOX_WIN_DIR", os.path.join(REPO, "build", BUILD))
# IMAGE_FILE_HEADER.Machine of each build's programs.
MACHINE = {"i686": 0x014C, "x86_64": 0x8664}

# boxwatch's own limit; the Unix side allows a margin on top before it kills.
DEFAULT_TIMEOUT = 60
KILL_MARGIN = 30


def pe_machine(path):
    """The machine field of a PE file's header, or None when it is no PE."""
    with open(path, "rb") as f:
        head = f.read(4096)
    if head[:2] != b"MZ" or len(head) < 64:
        return None
    pe = int.from_bytes(head[60:64], "little")
    if head[pe:pe + 4] != b"PE\0\0":
        return None
    return int.from_bytes(head[pe + 4:pe + 6], "little")


def _program(directory, build, relative):
    path = os.path.join(directory, relative)
    if not os.path.isfile(path):
        raise AssertionError("%s is missing: build it with scripts/build.sh %s" % (path, build))
    # A test must not run another build than the one it names.
    machine = pe_machine(path)
    if machine != MACHINE[build]:
        raise AssertionError("%s is not an %s program (machine %s)" % (
            path, build, "none" if machine is None else "0x%04X" % machine))
    return path


def win64_program(relative):
    """Path of a helper program of the x86_64 build; fails clearly when it is missing."""
    return _program(WIN64_DIR, "x86_64", relative)


def target_program(relative):
    """Path of a program of the build under test."""
    return _program(BUILD_DIR, BUILD, relative)


def loader_exe():
    return target_program("SetupLdr.exe")


def boxwatch_exe():
    return win64_program(os.path.join("tools", "boxwatch", "boxwatch.exe"))


def boxtest_exe():
    return win64_program(os.path.join("tools", "boxwatch", "boxtest.exe"))


def engine_exe():
    return target_program(os.path.join("tools", "engine", "engine.exe"))


def native_program(relative):
    path = os.path.join(NATIVE_DIR, relative)
    if not os.path.isfile(path):
        raise AssertionError("%s is missing: build it with scripts/build.sh native" % path)
    return path


def joxpack(*args):
    """Runs the native packaging tool with the given arguments; fails the
    test with its output when it fails. Returns what it printed."""
    tool = native_program(os.path.join("tools", "joxpack", "joxpack"))
    proc = subprocess.run([tool] + [str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=120)
    if proc.returncode != 0:
        raise AssertionError("joxpack %s failed (%d):\n%s" % (" ".join(map(str, args)), proc.returncode,
                                                              proc.stdout.decode(errors="replace")))
    return proc.stdout.decode(errors="replace")


DEFAULT_MESSAGES = os.path.join(REPO, "tools", "joxpack", "messages", "default.txt")


def build_package(output, name="Caixa M\u00e1gica 2", loader=None, engine=None, messages=DEFAULT_MESSAGES,
                  skip_question=False, data=None, header_extra=None, extra=()):
    """Builds a package of the loader and the stand-in engine under test at
    `output` and returns its offset table as joxpack reads it back
    (messagesOffset, headerOffset, dataOffset, ...)."""
    args = ["build", "--loader", loader or loader_exe(), "--engine", engine or engine_exe(),
            "--messages", messages, "--name", name, "-o", output]
    if skip_question:
        args.append("--skip-question")
    if data:
        args += ["--data", data]
    if header_extra:
        args += ["--header-extra", header_extra]
    joxpack(*(args + list(extra)))
    return inspect_package(output)["offsetTable"]


def inspect_package(path):
    tool = native_program(os.path.join("tools", "joxpack", "joxpack"))
    proc = subprocess.run([tool, "inspect", path, "--json"], stdout=subprocess.PIPE, timeout=120)
    return json.loads(proc.stdout)


def quote_if_space(path):
    return '"%s"' % path if " " in path else path


def command_line(program_unix_path, tail=b"", codepage=1252):
    """The command line a user's shell would give: the program's Windows
    path (quoted when it holds a space) in the ANSI code page, then the tail
    as raw bytes."""
    line = quote_if_space(windows_path(program_unix_path)).encode("cp%d" % codepage)
    return line + (b" " + tail if tail else b"")


def wide_command_line(program_unix_path, tail=""):
    """The same as text, for a start through CreateProcessW (run_boxed takes
    a str as a wide command line): names need not fit the code page."""
    line = quote_if_space(windows_path(program_unix_path))
    return line + (" " + tail if tail else "")


# -- reports ------------------------------------------------------------------


@dataclass
class Box:
    number: int
    process: str = ""          # "root" or "child"
    caption: bytes = b""
    text: bytes = b""
    icon: str = ""             # "unknown": boxwatch had no sound picture (run_boxed refuses it)
    capture: str = ""          # how the picture the icon was read from came about ("ok")
    buttons: list = field(default_factory=list)
    answer: str = ""
    picture: str = ""          # Windows path of the BMP, if one was saved
    controls: list = field(default_factory=list)

    def describe(self, codepage=1252):
        def text(b):
            return b.decode("cp%d" % codepage, errors="backslashreplace")
        return "%s box %r: %r [%s] buttons %s, answered %s" % (
            self.process, text(self.caption), text(self.text), self.icon, self.buttons, self.answer)


@dataclass
class BoxRun:
    result: str                # "exit", "timeout", "unanswered", "bad-answer", "start-failed"
    exit_code: int = None
    boxes: list = field(default_factory=list)
    leftover: int = 0          # processes of the tree still running when the program ended
    leftover_images: list = field(default_factory=list)
    acp: int = 0
    wow64: bool = None         # whether the started program ran as a 32-bit program
    raw: str = ""
    stderr: str = ""           # what Wine and boxwatch wrote to the error stream

    def describe(self):
        lines = [b.describe(self.acp or 1252) for b in self.boxes]
        lines.append("result %s%s" % (self.result, "" if self.exit_code is None else " %d" % self.exit_code))
        lines.append("boxwatch's report:")
        lines.append(self.raw)
        if self.stderr:
            lines.append("error stream:")
            lines.append(self.stderr)
        return "\n".join(lines)


def parse_box_report(text):
    run = BoxRun(result="", raw=text)
    box = None
    for line in text.splitlines():
        key, _, value = line.partition(" ")
        if key == "acp":
            run.acp = int(value)
        elif key == "wow64":
            run.wow64 = value == "1"
        elif key == "box":
            box = Box(number=int(value))
            run.boxes.append(box)
        elif key == "pid":
            box.process = value
        elif key == "caption":
            box.caption = bytes.fromhex(value)
        elif key == "text":
            box.text = bytes.fromhex(value)
        elif key == "icon":
            box.icon = value
        elif key == "capture":
            box.capture = value
        elif key == "buttons":
            box.buttons = [int(v) for v in value.split()]
        elif key == "child":
            box.controls.append(value)
        elif key == "picture":
            box.picture = bytes.fromhex(value).decode("cp%d" % (run.acp or 1252))
        elif key == "answer":
            box.answer = value
        elif key == "result":
            word, _, rest = value.partition(" ")
            run.result = word
            if word == "exit":
                run.exit_code = int(rest)
        elif key == "leftover":
            run.leftover = int(value)
        elif key == "leftover-process":
            run.leftover_images.append(bytes.fromhex(value).decode("cp%d" % (run.acp or 1252), errors="replace"))
    if not run.result:
        raise AssertionError("boxwatch report has no result:\n" + text)
    return run


def parse_engine_report(text):
    """The engine's report (UTF-8 text) as a dict; byte-string values are
    decoded from hex, their "-text" lines stay text."""
    hex_keys = {"cmdline", "module", "self", "loader", "tail", "window-class", "window-title", "joxdep"}
    report = {}
    for line in text.splitlines():
        key, _, value = line.partition(" ")
        report[key] = bytes.fromhex(value) if key in hex_keys else value
    return report


def spelt(entry, codepage):
    """An environment entry as bytes of the code page when it can spell it,
    else as str (a wide entry)."""
    try:
        return entry.encode(codepage)
    except UnicodeEncodeError:
        return entry


# -- temporary directories ----------------------------------------------------


def temp_directory_set(entry, codepage):
    """The Unix path of the directory an environment entry sets as TMP or
    TEMP on drive Z:, else None. Byte entries are read in the code page;
    what is not on drive Z: cannot be watched from here."""
    if isinstance(entry, bytes):
        entry = entry.decode(codepage)
    name, _, value = entry.partition("=")
    if name.upper() not in ("TMP", "TEMP") or not value.upper().startswith("Z:"):
        return None
    return value[2:].replace("\\", "/")


_INS_TMP = re.compile(r"^INS.*\.TMP$", re.IGNORECASE)
# The folder of its own that the loader makes for the engine in TMP.
_ENGINE_FOLDER = re.compile(r"^JOX[0-9A-F]{16}$")


def ins_files(directory):
    """What a run of the loader may leave in a temporary directory: "INS*.tmp"
    files, and its engine folders with what they hold."""
    if not os.path.isdir(directory):
        return set()
    found = set()
    for name in os.listdir(directory):
        if _INS_TMP.match(name):
            found.add(name)
        elif _ENGINE_FOLDER.match(name) and os.path.isdir(os.path.join(directory, name)):
            found.add(name + "\\")
            found.update(name + "\\" + inner for inner in os.listdir(os.path.join(directory, name)))
    return found


# -- the test base ------------------------------------------------------------

FRESH = object()  # run_boxed's default TMP: a new directory for each run


class LeftBehind(AssertionError):
    """run_boxed's failure for a run that left "INS*.tmp" files behind; the
    run is in `run`."""

    def __init__(self, message, run):
        super().__init__(message)
        self.run = run


class Unreadable(AssertionError):
    """run_boxed's failure for a run with a box whose icon boxwatch could
    not tell (no sound picture: covered, still changing, or no screen lock
    in the job's time); the run is in `run`. The box says nothing about the
    program then, right or wrong."""

    def __init__(self, message, run):
        super().__init__(message)
        self.run = run


def end_own_session():
    """A test module's tearDownModule: ends the session the module started
    for itself when it ran without a shared one."""
    if WineTestCase._own_session:
        WineTestCase._own_session.stop()
        WineTestCase._own_session = WineTestCase.session = None


def session_of_its_own(**start):
    """setUpModule and tearDownModule for a module whose tests run in a Wine
    session of their own, WineSession.start(**start) (a restart ends a
    session; a code page is chosen when it starts), the shared one set aside
    meanwhile."""
    def set_up():
        WineTestCase._shared = WineTestCase.session
        WineTestCase.session = WineSession.start(**start)

    def tear_down():
        WineTestCase.session.stop()
        WineTestCase.session = WineTestCase._shared

    return set_up, tear_down


class WineTestCase(unittest.TestCase):
    """Attaches to the shared Wine session (or starts one for this module)
    and runs programs under boxwatch there."""

    session = None
    _own_session = None
    # The build of the programs this test starts (boxwatch's own tests start
    # programs of the x86_64 build).
    program_build = BUILD

    @classmethod
    def setUpClass(cls):
        boxwatch_exe()  # a missing build fails here, before any Wine is started
        sessions = os.environ.get("JOX_E2E_SESSION")
        if sessions:
            state = session_file(sessions)
            if not os.path.isfile(state):
                raise AssertionError("no Wine session: %s is missing (the e2e.session.setup test starts it)"
                                     % state)
            WineTestCase.session = WineSession.attach(state)
        elif WineTestCase.session is None:
            WineTestCase._own_session = WineTestCase.session = WineSession.start()
        cls.session = WineTestCase.session

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix=self.id().rsplit(".", 1)[-1] + "-", dir=self.session.work_dir)

    def run(self, result=None):
        """Runs the test; when it fails, keeps the evidence (the session's
        logs with Wine's messages of this test's runs, the server's state,
        the test's job files and reports) and prints where it is; when it
        passes, deletes the logs of its runs."""
        self._run_logs = []
        if result is None:
            return super().run(result)
        failures_before = len(result.failures) + len(result.errors)
        outcome = super().run(result)
        failed = len(result.failures) + len(result.errors) > failures_before
        session = type(self).session
        if failed and session is not None:
            work = getattr(self, "work", None)
            kept = session.keep_evidence(self.id(), extra=[work] if work else [])
            print("\n%s failed: evidence (Wine's messages, the session's logs, the server's state) kept in %s"
                  % (self.id(), kept), file=sys.stderr, flush=True)
        elif not failed:
            for log in self._run_logs:
                try:
                    os.remove(log)
                except OSError:
                    pass
        return outcome

    def run_boxed(self, cmdline, answers=(), tmp=FRESH, env=None, unset=(), cwd=None, timeout=DEFAULT_TIMEOUT,
                  pictures=False, must_finish=True):
        """Starts `cmdline` under boxwatch, answers its boxes in turn with
        `answers`, and returns the BoxRun. Raw bytes go to CreateProcessA as
        they are; a str is a wide command line for CreateProcessW, as the
        desktop shell starts programs (names the code page cannot spell).

        `tmp` becomes TMP: by default a new empty directory of this run, so
        that runs side by side never share a temporary directory; a Unix
        path; or None to keep the TMP Wine sets (the prefix's %TEMP%, which
        all tests share: such tests must not run beside others that do the
        same). A path the session's code page cannot spell is set wide.
        `env` adds "NAME=VALUE" entries: byte strings in the code page, or
        str for wide ones (the program then gets a wide environment block);
        `unset` removes variables; `cwd` is the current directory.

        Fails the test when the run takes longer than `timeout` seconds,
        when a box is left unanswered, when boxwatch could not tell a box's
        icon (Unreadable), and when an "INS*.tmp" file is left
        behind in the prefix's %TEMP% or in a directory on drive Z: that the
        run is given as TMP or TEMP. With `must_finish` false,
        runs that boxwatch had to end (time-out, a box without an answer)
        are returned instead."""
        run_dir = tempfile.mkdtemp(prefix="run-", dir=self.work)  # calls may overlap
        job = os.path.join(run_dir, "job.txt")
        report = os.path.join(run_dir, "report.txt")
        shots = os.path.join(run_dir, "shots")
        if tmp is FRESH:
            tmp = os.path.join(run_dir, "tmp")
            os.makedirs(tmp)
        codepage = "cp%d" % self.session.codepage
        if isinstance(cmdline, str):
            lines = ["wcmdline " + cmdline.encode("utf-8").hex()]
        else:
            lines = ["cmdline " + cmdline.hex()]
        lines += ["report " + windows_path(report).encode(codepage).hex(),
                  "timeout %d" % (timeout * 1000)]
        lines += ["answer " + a for a in answers]
        env = list(env or [])
        if tmp is not None:
            env.append(spelt("TMP=" + windows_path(tmp), codepage))
        lines += ["wenv " + e.encode("utf-8").hex() if isinstance(e, str) else "env " + e.hex() for e in env]
        lines += ["unset " + u.hex() for u in unset]
        if cwd is not None:
            lines.append("dir " + windows_path(cwd).encode(codepage).hex())
        want_pictures = pictures or bool(os.environ.get("JOX_E2E_PICTURES"))
        if want_pictures:
            os.makedirs(shots, exist_ok=True)
            lines.append("shots " + windows_path(shots).encode(codepage).hex())
        with open(job, "w") as f:
            f.write("\n".join(lines) + "\n")

        # Every temporary directory the run is given is watched, wide or not.
        watched = [self.session.temp_dir] + [d for d in (temp_directory_set(e, codepage) for e in env) if d]
        before = {d: ins_files(d) for d in watched}
        log = self.session.new_log("boxwatch")
        self._run_logs.append(log)
        try:
            ran = self.session.run([boxwatch_exe(), windows_path(job)], timeout=timeout + KILL_MARGIN, log=log)
        except WineError as e:
            # What boxwatch had written by then tells how far it got.
            written = "no report"
            if os.path.exists(report):
                with open(report, encoding="ascii", errors="replace") as f:
                    written = "its report:\n" + f.read()
            self.fail("boxwatch did not finish: %s\n%s" % (e, written))
        with open(report, encoding="ascii") as f:
            run = parse_box_report(f.read())
        run.stderr = ran.stderr.decode(errors="replace")
        keep = os.environ.get("JOX_E2E_REPORTS")
        if keep:  # every report, for scripts/soak.sh to count what boxwatch saw
            os.makedirs(keep, exist_ok=True)
            shutil.copyfile(report, os.path.join(keep, "%s-%s.txt" % (self.id(), os.path.basename(run_dir))))
        self.assertEqual(run.acp, self.session.codepage,
                         "the Wine session's ANSI code page must be %d" % self.session.codepage)
        if run.result != "start-failed":
            # The program that ran is of the build under test: the i686
            # build runs as a 32-bit program beside the 64-bit boxwatch.
            self.assertEqual(run.wow64, self.program_build == "i686",
                             "%s ran as a %s program" % (cmdline, "32-bit" if run.wow64 else "64-bit"))
        unread = ["box %d (capture %s)" % (b.number, b.capture) for b in run.boxes if b.icon == "unknown"]
        if unread:
            raise Unreadable("boxwatch could not tell the icon of %s:\n%s" % (", ".join(unread), run.describe()),
                             run)
        if must_finish and run.result != "exit":
            self.fail("run ended with %s:\n%s" % (run.result, run.describe()))
        for d in watched:
            left = ins_files(d) - before[d]
            if left:
                raise LeftBehind("temporary files left behind in %s: %s" % (d, sorted(left)), run)
        self._save_pictures(run)
        return run

    def _save_pictures(self, run):
        target = os.environ.get("JOX_E2E_PICTURES")
        if not target:
            return
        os.makedirs(target, exist_ok=True)
        for box in run.boxes:
            if box.picture:
                name = "%s-box%d.png" % (self.id().rsplit(".", 1)[-1], box.number)
                bmp_to_png(unix_path(box.picture), os.path.join(target, name))


def unix_path(windows):
    if not windows.upper().startswith("Z:"):
        raise ValueError("not on drive Z: %r" % windows)
    return windows[2:].replace("\\", "/")


def bmp_to_png(bmp, png):
    convert = shutil.which("convert")
    if not convert:
        raise AssertionError("ImageMagick's convert is needed to make PNG pictures")
    subprocess.run([convert, bmp, png], check=True, timeout=60)


def check_programs():
    """Exit status 0 when every Windows program the tests run is built."""
    missing = []
    for find in (loader_exe, boxwatch_exe, boxtest_exe, engine_exe):
        try:
            find()
        except AssertionError as e:
            missing.append(str(e))
    for line in missing:
        print(line)
    return 1 if missing else 0


if __name__ == "__main__":
    if sys.argv[1:] != ["check"]:
        print("usage: harness.py check", file=sys.stderr)
        sys.exit(2)
    sys.exit(check_programs())
