#!/usr/bin/env python3
"""Time from starting a package to its setup engine's start, under Wine,
against starting the same engine directly.

    bench/wine-startup.py [--runs N] [--engine-mib M ...]

Needs build/x86_64/SetupLdr.exe (scripts/build.sh x86_64) and the packaging
tool build/native/tools/joxpack/joxpack (scripts/build.sh native); compiles
its engine (bench/StartupEngine.c) with the x86_64 MinGW compiler. Runs in a
Wine session of its own (Xvfb and a fresh prefix, tests/e2e/wine_session.py).

The engine writes the moment it started; the script notes the moment just
before it starts wine64 with the package, with the engine itself, or with a
bare launcher that only starts the engine as a second process and waits
(bench/StartupLauncher.c). The kinds of run take turns, so that whatever
else the machine does falls on all of them. For each engine size it prints
the medians, the package's difference from and ratio to the direct start
(the loader's whole cost), and its difference from the bare launcher (the
loader's own work: its libraries and window, the package checks and the
engine's extraction, without the second process start that any loader
pays).
"""

import argparse
import os
import random
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from wine_session import WineSession, windows_path  # noqa: E402

LOADER = os.path.join(ROOT, "build", "x86_64", "SetupLdr.exe")
JOXPACK = os.path.join(ROOT, "build", "native", "tools", "joxpack", "joxpack")
MESSAGES = os.path.join(ROOT, "tools", "joxpack", "messages", "default.txt")
ENGINE_SOURCE = os.path.join(ROOT, "bench", "StartupEngine.c")
LAUNCHER_SOURCE = os.path.join(ROOT, "bench", "StartupLauncher.c")
COMPILER = "x86_64-w64-mingw32-gcc"
# 100 ns ticks between 1601-01-01 and 1970-01-01.
EPOCH_TICKS = 116444736000000000


def build_engine(work, mib):
    """The engine program, padded to `mib` MiB with bytes that compress about
    as well as a program does (a program's loader ignores what follows its
    image)."""
    program = os.path.join(work, "engine-bare.exe")
    if not os.path.exists(program):
        subprocess.run([COMPILER, "-Os", "-s", "-mwindows", "-o", program, ENGINE_SOURCE], check=True)
    with open(program, "rb") as f:
        image = f.read()
    size = mib * 1024 * 1024
    rng = random.Random(mib)
    # Three bytes in four small, like code and tables.
    skew = bytes(i & 0x3F if i < 192 else i for i in range(256))
    pad = bytearray()
    while len(image) + len(pad) < size:
        run = rng.randrange(4, 36)
        if rng.random() < 0.45 and len(pad) > 4096:
            start = len(pad) - rng.randrange(run, 4096)
            pad += pad[start:start + run]
        else:
            pad += rng.randbytes(run).translate(skew)
    path = os.path.join(work, "engine-%dM.exe" % mib)
    with open(path, "wb") as f:
        f.write(image + bytes(pad[:size - len(image)]))
    return path


def build_launcher(work):
    path = os.path.join(work, "launcher.exe")
    subprocess.run([COMPILER, "-Os", "-s", "-mwindows", "-o", path, LAUNCHER_SOURCE], check=True)
    return path


def build_package(work, engine, mib):
    path = os.path.join(work, "package-%dM.exe" % mib)
    subprocess.run([JOXPACK, "build", "--loader", LOADER, "--engine", engine, "--messages", MESSAGES,
                    "--name", "Jox Benchmark", "--skip-question", "-o", path],
                   check=True, stdout=subprocess.DEVNULL)
    return path


def timed_run(session, command, stamp):
    """Seconds from just before wine64 starts `command` (programs, then the
    engine's time file) to the engine's start, and to the end of the whole
    run."""
    if os.path.exists(stamp):
        os.remove(stamp)
    start = time.time_ns()
    result = session.run([windows_path(p) for p in command] + [windows_path(stamp)], timeout=120, check=False)
    end = time.time_ns()
    if result.returncode != 0 or not os.path.exists(stamp):
        raise RuntimeError("%s ended with %d and the engine left no time: %s"
                           % (command[0], result.returncode, result.stderr.decode(errors="replace")))
    with open(stamp) as f:
        ticks = int(f.read().strip())
    engine_start = (ticks - EPOCH_TICKS) * 100
    return (engine_start - start) / 1e9, (end - start) / 1e9


def describe(values):
    return "median %.1f ms (mean %.1f, sd %.1f, min %.1f)" % (
        statistics.median(values) * 1e3, statistics.mean(values) * 1e3,
        statistics.stdev(values) * 1e3 if len(values) > 1 else 0.0, min(values) * 1e3)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=20, help="timed runs of each kind per engine size")
    parser.add_argument("--warmup", type=int, default=3, help="untimed runs of each kind first")
    parser.add_argument("--engine-mib", type=int, nargs="+", default=[1, 16], help="engine sizes in MiB")
    args = parser.parse_args(argv)

    for needed in (LOADER, JOXPACK, MESSAGES):
        if not os.path.exists(needed):
            print("wine-startup: %s is missing; build it first (scripts/build.sh native x86_64)" % needed,
                  file=sys.stderr)
            return 1

    session = WineSession.start()
    try:
        work = session.work_dir
        stamp = os.path.join(work, "engine-start.txt")
        launcher = build_launcher(work)
        for mib in args.engine_mib:
            engine = build_engine(work, mib)
            package = build_package(work, engine, mib)
            kinds = [("engine started directly", [engine]),
                     ("engine started by a bare launcher", [launcher, engine]),
                     ("engine started by the package", [package])]
            for _ in range(args.warmup):
                for _, command in kinds:
                    timed_run(session, command, stamp)
            starts = {name: [] for name, _ in kinds}
            totals = {name: [] for name, _ in kinds}
            for i in range(args.runs):
                # Each kind goes first in turn.
                for name, command in kinds[i % 3:] + kinds[:i % 3]:
                    to_start, total = timed_run(session, command, stamp)
                    starts[name].append(to_start)
                    totals[name].append(total)
            print("Engine of %d MiB, package of %.1f MiB, %d runs of each:"
                  % (mib, os.path.getsize(package) / 1048576.0, args.runs))
            for name, _ in kinds:
                print("  %-34s start after %s" % (name + ":", describe(starts[name])))
            for name, _ in kinds:
                print("  %-34s whole run %s" % (name + ":", describe(totals[name])))
            d, b, p = (statistics.median(starts[name]) for name, _ in kinds)
            print("RATIO wine-startup/%dMiB package/direct time to the engine's start %.2f, difference %.1f ms;"
                  " the loader's own work (package minus bare launcher) %.1f ms"
                  % (mib, p / d, (p - d) * 1e3, (p - b) * 1e3))
    finally:
        session.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
