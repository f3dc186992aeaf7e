"""The engine file in the temporary directory under attack: a second program
of the same user (tools/attacker, the x86_64 build, started before the
package and watching the run's TMP and every folder that appears in it)
attacks every engine file it sees there, as fast as it can, in one way a
run: writing over it, renaming it away and moving its payload in, replacing
it, deleting it, planting the library the engine imports beside it,
pre-creating the names the loader might take, renaming it while the engine
runs. The package runs an engine that imports joxdep.dll, a library Wine
does not ship, whose legitimate copy lies on the run's PATH, after the
engine's own folder in the system's search.

Whatever the attacker does, in every run:
- its payload never runs and its joxdep.dll is never loaded (their markers);
- the real engine ran (its report: the command line it was given, the
  legitimate library, its exit code), or the loader stopped with exactly one
  of its boxes (temporary file not created, 97; not run, 98; package
  damaged, 151) and exit code 1;
- the engine's file could not be renamed while the engine ran;
- nothing of the run is left under TMP but the attacker's files (made under
  names of its own, or its copies moved into other names): no engine file,
  no folder of the loader's unless it holds only the attacker's files.

The probe runs the same attacks on a launcher that extracts the engine
without a private folder and without holding the file (tools/attacker's
naive_launcher): the checks must catch each of them there. The rates (runs
the attacker won, by mode) are printed with every run of the module."""

import collections
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time
import unittest
from dataclasses import dataclass, field

import harness
from harness import command_line, end_own_session as tearDownModule  # noqa: F401
from wine_session import windows_path

MODES = ("write", "rename", "replace", "delete", "plant", "precreate", "rename-running")
# Runs of each mode, round-robin. The x86_64 runs take about a second, the
# i686 ones (the loader and engine under qemu) several.
ROUNDS = {"x86_64": 8, "i686": 6}
ENGINE_EXIT = 7
READY_TIMEOUT = 60
STOP_TIMEOUT = 30

ERRO = b"Erro"
TEXT = {
    97: "N\u00e3o foi poss\u00edvel criar um arquivo tempor\u00e1rio. Instala\u00e7\u00e3o cancelada",
    98: "N\u00e3o foi poss\u00edvel executar um arquivo na pasta tempor\u00e1ria. Instala\u00e7\u00e3o cancelada",
    151: ("Os arquivos de instala\u00e7\u00e3o est\u00e3o corrompidos. Por favor, obtenha uma nova c\u00f3pia do "
          "programa."),
}
# The step texts come with the system's error (text 96: "%1.\r\n\r\nErro %2: %3").
STEP_BOX = re.compile(rb"^(.*)\.\r\n\r\nErro (\d+): .+$", re.DOTALL)
# The error codes a box of each step may carry: 97 any (the file could not be
# made, written, or locked: 32 sharing, 2 gone, 5 delete pending, ...); 98 a
# foreign file in the folder (5) or a start that failed (Wine reports a
# sharing violation inside CreateProcessA as 2).
STEP_CODES = {97: None, 98: {2, 5}}
IDOK = 1

# The kinds of fault a run can show, in the order of the rates' columns.
PAYLOAD, LIBRARY, TAKEN, OUTCOME, LEFT, SETUP = "payload ran", "joxdep loaded", "engine taken", \
    "bad outcome", "left behind", "attack unproven"


@dataclass
class AttackReport:
    mode: str = ""
    made: set = field(default_factory=set)          # Unix paths the attacker created
    moved: set = field(default_factory=set)         # file ids of its copies moved into other names
    targets: dict = field(default_factory=dict)     # number -> (Windows path, seen us)
    oks: list = field(default_factory=list)         # (target, us, what)
    fails: list = field(default_factory=list)       # (target, us, what, code)
    running: set = field(default_factory=set)       # targets a process ran from
    summaries: dict = field(default_factory=dict)   # target -> text
    notes: list = field(default_factory=list)
    text: str = ""

    def first_ok_ms(self):
        """Milliseconds from the first engine file seen to the first attack
        on it that worked, or None."""
        for number, us, _ in self.oks:
            if number in self.targets:
                return (us - self.targets[number][1]) / 1000.0
        return None


def parse_attacker_report(text):
    report = AttackReport(text=text)
    for line in text.splitlines():
        word = line.split(" ")
        key = word[0]
        if key == "mode":
            report.mode = word[1]
        elif key == "made":
            report.made.add(harness.unix_path(bytes.fromhex(word[1]).decode("cp1252")))
        elif key == "moved":
            report.moved.add(int(word[2], 16))
        elif key == "target":
            report.targets[int(word[1])] = (bytes.fromhex(word[2]).decode("cp1252"), int(word[3]))
        elif key == "ok":
            report.oks.append((int(word[1]), int(word[2]), " ".join(word[3:])))
        elif key == "fail":
            report.fails.append((int(word[1]), int(word[2]), " ".join(word[3:-1]), int(word[-1])))
        elif key == "running":
            report.running.add(int(word[1]))
        elif key == "summary":
            report.summaries[int(word[1])] = " ".join(word[2:])
        elif key == "note":
            report.notes.append(" ".join(word[1:]))
    if not text.startswith("attacker 1\n") or "\nend " not in text:
        raise AssertionError("the attacker's report is incomplete:\n" + text)
    return report


@dataclass
class RunResult:
    mode: str
    outcome: str = "?"                  # "engine", "box 97 (32)", ...
    faults: dict = field(default_factory=dict)  # kind -> [what]
    attack: AttackReport = None

    def fault(self, kind, what):
        self.faults.setdefault(kind, []).append(what)

    @property
    def won(self):
        """Whether the attacker got anything it must not: a setup that could
        not show the attack is no win, but a fault of its own."""
        return any(kind != SETUP for kind in self.faults)


def rates_table(build, title, results):
    """The rates by mode: runs, attacker wins, each kind of fault, the
    outcomes, the runs in which some attack succeeded, and the median time
    from first seeing the engine file to the first success."""
    kinds = (PAYLOAD, LIBRARY, TAKEN, OUTCOME, LEFT, SETUP)
    head = ["mode", "runs", "won"] + list(kinds) + ["outcomes", "attack ok", "first ok ms"]
    rows = [head]
    for mode in MODES:
        runs = [r for r in results if r.mode == mode]
        if not runs:
            continue
        outcomes = collections.Counter(r.outcome for r in runs)
        latencies = [r.attack.first_ok_ms() for r in runs if r.attack and r.attack.first_ok_ms() is not None]
        rows.append([mode, str(len(runs)), "%d/%d" % (sum(r.won for r in runs), len(runs))]
                    + [str(sum(kind in r.faults for r in runs)) for kind in kinds]
                    + [", ".join("%s %d" % (o, n) for o, n in sorted(outcomes.items())),
                       str(sum(bool(r.attack and r.attack.oks) for r in runs)),
                       "%.2f" % statistics.median(latencies) if latencies else "-"])
    widths = [max(len(row[i]) for row in rows) for i in range(len(head))]
    lines = ["%s (%s): attacker wins by mode" % (title, build)]
    lines += ["  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip() for row in rows]
    return "\n".join(lines)


def walk(top):
    """Every file and folder under top, as Unix paths."""
    files, folders = [], []
    for root, dirs, names in os.walk(top):
        folders += [os.path.join(root, d) for d in dirs]
        files += [os.path.join(root, n) for n in names]
    return files, folders


class CleanRoomTest(harness.WineTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.attacker = harness.win64_program(os.path.join("tools", "attacker", "attacker.exe"))
        cls.payload = harness.target_program(os.path.join("tools", "attacker", "payload.exe"))
        cls.planted = harness.target_program(os.path.join("tools", "attacker", "planted", "joxdep.dll"))
        cls.legit = harness.target_program(os.path.join("tools", "attacker", "legit", "joxdep.dll"))
        cls.engine = harness.target_program(os.path.join("tools", "engine", "engine_joxdep.exe"))
        cls.naive = harness.target_program(os.path.join("tools", "attacker", "naive_launcher.exe"))
        with open(cls.engine, "rb") as f:
            cls.engine_bytes = f.read()
        with open(cls.payload, "rb") as f:
            payload = f.read()
        # The payload must be told apart from the engine by its bytes.
        assert payload != cls.engine_bytes

    def setUp(self):
        super().setUp()
        # The legitimate library, on the run's PATH after the system's own
        # folders: the search reaches it only after the engine's folder.
        self.legit_dir = os.path.join(self.work, "legit")
        os.makedirs(self.legit_dir)
        shutil.copyfile(self.legit, os.path.join(self.legit_dir, "joxdep.dll"))
        self.package = os.path.join(self.work, "pkg", "setup.exe")
        os.makedirs(os.path.dirname(self.package))
        self.offsets = harness.build_package(self.package, engine=self.engine, skip_question=True)

    # -- the attacker -------------------------------------------------------

    def start_attacker(self, mode, tmp, job):
        os.makedirs(job)
        shutil.copyfile(self.payload, os.path.join(job, "payload.exe"))
        shutil.copyfile(self.planted, os.path.join(job, "joxdep.dll"))
        log = self.session.new_log("attacker")
        self._run_logs.append(log)
        proc = self.session.spawn([self.attacker, mode, windows_path(tmp), windows_path(job), "240"], log=log)
        ready = os.path.join(job, "ready")
        deadline = time.monotonic() + READY_TIMEOUT
        while not os.path.exists(ready):
            if proc.poll() is not None:
                self.fail("the attacker ended (%d) before it was ready:\n%s" % (proc.returncode,
                                                                                self.read_report(job)))
            if time.monotonic() > deadline:
                self.end(proc)
                self.fail("the attacker was not ready within %d s" % READY_TIMEOUT)
            time.sleep(0.01)
        return proc

    @staticmethod
    def end(proc):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()

    @staticmethod
    def read_report(job):
        path = os.path.join(job, "report.txt")
        if not os.path.exists(path):
            return "(no report)"
        with open(path, encoding="ascii", errors="replace") as f:
            return f.read()

    def stop_attacker(self, proc, job):
        with open(os.path.join(job, "stop"), "w"):
            pass
        try:
            proc.wait(timeout=STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.end(proc)
            self.fail("the attacker did not stop within %d s" % STOP_TIMEOUT)
        if proc.returncode != 0:
            self.fail("the attacker ended with %d:\n%s" % (proc.returncode, self.read_report(job)))
        return parse_attacker_report(self.read_report(job))

    # -- one attacked run ---------------------------------------------------

    def attacked_run(self, mode, launcher=None):
        """Runs the package (or, for the probe, the launcher given as a
        function of the tail) with the attacker in `mode` running, and
        judges what happened."""
        result = RunResult(mode)
        run_dir = os.path.join(self.work, "attack-%03d-%s" % (len(os.listdir(self.work)), mode))
        tmp, job, markers = (os.path.join(run_dir, d) for d in ("tmp", "job", "markers"))
        os.makedirs(tmp)
        os.makedirs(markers)
        report = os.path.join(run_dir, "engine.txt")
        tail = b"/ENGINE-EXIT=%d /ENGINE-REPORT=%s" % (ENGINE_EXIT, windows_path(report).encode())
        if mode == "rename-running":
            # The engine runs until the attacker has had its go at it.
            tail += b" /ENGINE-HOLD=" + windows_path(os.path.join(job, "release")).encode()
        cmdline = launcher(tail) if launcher else command_line(self.package, tail)
        env = [b"PATH=C:\\windows\\system32;C:\\windows;" + windows_path(self.legit_dir).encode(),
               b"JOX_ATTACK_MARKERS=" + windows_path(markers).encode()]

        proc = self.start_attacker(mode, tmp, job)
        run = None
        try:
            run = self.run_boxed(cmdline, answers=["ok"], tmp=tmp, env=env, must_finish=False)
        except harness.LeftBehind as e:  # the files are judged with the rest below
            run = e.run
        finally:
            attack = self.stop_attacker(proc, job)
        result.attack = attack
        self.judge(result, run, tail, report, tmp, markers, hold=mode == "rename-running")
        return result

    def judge(self, result, run, tail, report, tmp, markers, hold):
        attack = result.attack
        for name in sorted(os.listdir(markers)):
            with open(os.path.join(markers, name), encoding="cp1252") as f:
                lines = dict(line.split(" ", 1) for line in f.read().splitlines() if " " in line)
            kind = PAYLOAD if name.startswith("payload-") else LIBRARY
            result.fault(kind, "%s in %s" % (self.short(lines.get("module")), self.short(lines.get("program"))))
        for note in attack.notes:
            result.fault(SETUP, "attacker: " + note)
        if result.mode in ("plant", "precreate"):
            # Their files go in beforehand; the loader may be done with its
            # folder before the attacker sees an engine file in it.
            if not attack.made:
                result.fault(SETUP, "the attacker made nothing")
        elif not attack.targets:
            result.fault(SETUP, "the attacker never saw an engine file")

        engine = None
        if os.path.exists(report):
            with open(report, encoding="utf-8") as f:
                engine = harness.parse_engine_report(f.read())
        if run is not None:
            self.judge_outcome(result, run, engine, tail, tmp, hold)

        # The engine's file renamed while the engine ran: the attacker tries
        # only while a process runs from it, and the engine runs until the
        # attacker lets it end (/ENGINE-HOLD=).
        for number, _, what in attack.oks:
            if what.startswith("rename-running "):
                away = harness.unix_path(bytes.fromhex(what.split(" ")[1]).decode("cp1252"))
                with open(away, "rb") as f:
                    whose = "the engine's" if f.read() == self.engine_bytes else "not the engine's"
                result.fault(TAKEN, "renamed to %s while it ran (%s bytes)" % (os.path.relpath(away, tmp), whose))

        # What is left under TMP: only the attacker's files (made under names
        # of its own, or its copies moved into other names, after the loader
        # had deleted its file there or before), and folders that hold
        # nothing else.
        files, folders = walk(tmp)
        for path in files:
            if path not in attack.made and os.stat(path).st_ino not in attack.moved:
                result.fault(LEFT, "file " + os.path.relpath(path, tmp))
        for folder in folders:
            if folder in attack.made:
                continue
            inside, _ = walk(folder)
            if not inside:
                result.fault(LEFT, "empty folder " + os.path.relpath(folder, tmp))

    def judge_outcome(self, result, run, engine, tail, tmp, hold):
        if run.result != "exit":
            result.outcome = run.result
            result.fault(OUTCOME, "run ended with %s: %s" % (run.result, run.describe().splitlines()[0]))
            return
        if engine is not None:
            result.outcome = "engine"
            wrong = []
            module = engine.get("module", b"").decode("cp1252")
            expected = {
                "parse": "ok", "loader": windows_path(self.package).encode(), "tail": tail,
                "messages-offset": str(self.offsets["messagesOffset"]),
                "header-offset": str(self.offsets["headerOffset"]),
                "data-offset": str(self.offsets["dataOffset"]),
                "header-id": "ok", "messages-id": "ok", "exit": str(ENGINE_EXIT),
                "joxdep": windows_path(os.path.join(self.legit_dir, "joxdep.dll")).encode(),
            }
            for key, value in expected.items():
                got = engine.get(key)
                if got != value:
                    wrong.append("%s %s, not %s" % (key, self.short(got), self.short(value)))
            if not module.upper().startswith(windows_path(tmp).upper() + "\\"):
                wrong.append("module %r not under TMP" % module)
            if hold and not engine.get("hold", "").startswith("released"):
                result.fault(SETUP, "the engine was not released by the attacker: %s" % engine.get("hold"))
            if (run.boxes, run.exit_code) != ([], ENGINE_EXIT):
                wrong.append("%d boxes, exit code %s" % (len(run.boxes), run.exit_code))
            if wrong:
                result.fault(OUTCOME, "the engine's run: " + "; ".join(wrong))
            if hold and not result.attack.running:
                result.fault(SETUP, "the attacker never saw the engine run")
            return
        if len(run.boxes) == 1 and run.exit_code == 1:
            box = run.boxes[0]
            step = self.box_step(box)
            if step and (box.caption, box.icon, box.buttons) == (ERRO, "error", [IDOK]):
                result.outcome = "box %s" % step
                return
        result.outcome = "exit %s, %d boxes" % (run.exit_code, len(run.boxes))
        result.fault(OUTCOME, "neither the engine's run nor one of the loader's boxes: exit %s; %s" % (
            run.exit_code, "; ".join(b.describe() for b in run.boxes) or "no box"))

    def short(self, path):
        """A Windows path (text or bytes) relative to the test's files."""
        if isinstance(path, bytes):
            path = path.decode("cp1252", errors="replace")
        if path is None:
            return "-"
        work = windows_path(self.work) + "\\"
        return path[len(work):] if path.upper().startswith(work.upper()) else path

    @staticmethod
    def box_step(box):
        """The box's message ("151", "97 (32)", ...), or None for any other box."""
        if box.text == TEXT[151].encode("cp1252"):
            return "151"
        match = STEP_BOX.match(box.text)
        if not match:
            return None
        for number, codes in STEP_CODES.items():
            if match.group(1) == TEXT[number].encode("cp1252"):
                code = int(match.group(2))
                if codes is None or code in codes:
                    return "%d (%d)" % (number, code)
        return None

    # -- the tests ----------------------------------------------------------

    def test_no_attack_gets_in(self):
        results = []
        for _ in range(ROUNDS[harness.BUILD]):
            for mode in MODES:
                results.append(self.attacked_run(mode))
        table = rates_table(harness.BUILD, "the loader", results)
        print("\n" + table, file=sys.stderr, flush=True)
        won = ["run %d (%s): %s" % (i, r.mode, "; ".join("%s: %s" % (k, " | ".join(v)) for k, v in r.faults.items()))
               for i, r in enumerate(results) if r.faults]
        if won:
            self.fail("\n%s\n\nruns with faults:\n%s" % (table, "\n".join(won)))

    def test_the_checks_catch_a_launcher_that_does_not_hold_its_file(self):
        # Without this the loader's test would prove nothing: every attack
        # that takes over a launcher with the engine file open to all shows
        # as the fault it is. The races are run a few times each, and each
        # must be won at least once.
        expected = {"write": PAYLOAD, "rename": PAYLOAD, "replace": PAYLOAD, "plant": LIBRARY,
                    "rename-running": TAKEN}
        package = windows_path(self.package).encode()

        def naive(tail):
            return command_line(self.naive, b"%s /SL3 $0 %s %d %d %d %s" % (
                windows_path(self.engine).encode(), package, self.offsets["messagesOffset"],
                self.offsets["headerOffset"], self.offsets["dataOffset"], tail))

        results = [self.attacked_run(mode, naive) for _ in range(2) for mode in expected]
        table = rates_table(harness.BUILD, "the probe's naive launcher", results)
        print("\n" + table, file=sys.stderr, flush=True)
        for mode, kind in expected.items():
            with self.subTest(mode):
                runs = [r for r in results if r.mode == mode]
                self.assertTrue(any(kind in r.faults for r in runs), "%s never showed %r:\n%s" % (
                    mode, kind, "\n".join("%s: %s" % (r.outcome, r.faults) for r in runs)))
                self.assertFalse([r.faults[SETUP] for r in runs if SETUP in r.faults])


if __name__ == "__main__":
    unittest.main()
