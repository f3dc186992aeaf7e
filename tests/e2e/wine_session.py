"""A Wine session for the end-to-end tests: a virtual display, a fresh Wine
prefix booted once, and the way to run Windows programs in it.

    python3 wine_session.py setup <session dir>     start a session, write its state
    python3 wine_session.py cleanup <session dir>   end it

These are CTest's fixture steps. The session belongs to the CTest run that
started it: its state file in <session dir> is named after the CTest
process (the ancestor of the fixture steps and of the tests alike), so that
two runs side by side each have their own, and a run that was interrupted
leaves a session that the next setup ends. Tests attach with
``WineSession.attach(session_file(dir))``. A session started in-process with
``WineSession.start()`` works the same and ends with ``stop()``.

A session runs one build of the loader (JOX_E2E_BUILD):
    x86_64  the system's wine64, a 64-bit prefix; every program native.
    i686    the 32-bit route (scripts/i386-route.sh): the route's wine64
            makes a WoW64 prefix in which 64-bit programs (boxwatch) run
            natively and 32-bit ones (the product) through Debian's i386 Wine
            loader under qemu-i386.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BUILDS = ("x86_64", "i686")
I386_ROUTE = os.environ.get("JOX_I386_ROUTE", "/opt/jox-i386")
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The x86_64 Windows build: boxwatch, which also holds each session's desktop.
WIN64_DIR = os.environ.get("JOX_WIN64_DIR", os.path.join(REPO, "build", "x86_64"))
BOXWATCH = os.path.join(WIN64_DIR, "tools", "boxwatch", "boxwatch.exe")
HOLD_TIMEOUT = 120
BOOT_TIMEOUT = 300
# The server and its services stay up between the test programs, and go
# away by themselves this many seconds after the last one if nobody ends
# the session.
SERVER_LINGER = 900


class WineError(RuntimeError):
    pass


def current_build():
    build = os.environ.get("JOX_E2E_BUILD", "x86_64")
    if build not in BUILDS:
        raise WineError("JOX_E2E_BUILD must be one of %s, not %r" % (", ".join(BUILDS), build))
    return build


def wine_programs(build):
    """The Wine loader and server that run `build`'s programs."""
    if build == "x86_64":
        return "/usr/lib/wine/wine64", "/usr/lib/wine/wineserver"
    wine = os.path.join(I386_ROUTE, "lib", "wine", "wine64")
    for part in ("wine64", "wine", "qemu-i386", "wine-preloader", "trapfix.so"):
        if not os.path.exists(os.path.join(I386_ROUTE, "lib", "wine", part)):
            raise WineError("the 32-bit route is not set up (%s has no lib/wine/%s): run scripts/i386-route.sh"
                            % (I386_ROUTE, part))
    return wine, os.path.join(I386_ROUTE, "lib", "wine", "wineserver")


def windows_path(unix_path):
    """The path under which Wine's drive Z: (the Unix root) shows a file."""
    return "Z:" + os.path.abspath(unix_path).replace("/", "\\")


def _process_is(pid, name):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            argv0 = f.read().split(b"\0")[0]
    except OSError:
        return False
    return os.path.basename(argv0) == name.encode()


def _wait_gone(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        try:
            # Reap it if it is our child.
            if os.waitpid(pid, os.WNOHANG)[0] == pid:
                return True
        except ChildProcessError:
            pass
        time.sleep(0.05)
    return False


class WineSession:
    def __init__(self, state):
        self.state = state
        self._xvfb = None  # our Popen of Xvfb, when this process started it
        self._holder = None  # our Popen of the desktop's holder, likewise

    # -- what a running session offers ------------------------------------

    @property
    def build(self):
        return self.state["build"]

    @property
    def wine(self):
        return self.state["wine"]

    @property
    def wineserver(self):
        return self.state["wineserver"]

    @property
    def prefix(self):
        return self.state["prefix"]

    @property
    def temp_dir(self):
        """The prefix's %TEMP%, as a Unix path."""
        return self.state["temp_unix"]

    @property
    def temp_dir_windows(self):
        return self.state["temp_windows"]

    @property
    def work_dir(self):
        """A directory for the tests' files, removed with the session."""
        return self.state["work"]

    def env(self):
        env = dict(os.environ)
        env.update(
            WINEPREFIX=self.state["prefix"],
            WINELOADER=self.wine,
            WINESERVER=self.wineserver,
            WINEDLLOVERRIDES="mscoree,mshtml=",
            # JOX_WINEDEBUG turns Wine's own messages on when a failure is
            # looked into (for example "err+all").
            WINEDEBUG=os.environ.get("JOX_WINEDEBUG", "-all"),
            DISPLAY=":%d" % self.state["display"],
            # The system's own texts (the default caption "Error") and the
            # ANSI code page 1252 follow the locale.
            LC_ALL="C.UTF-8",
            LANG="C.UTF-8",
        )
        return env

    def run(self, args, timeout, check=True):
        """Runs a Windows program (or a Wine builtin) and returns the result.
        A program still running after `timeout` seconds is killed and
        WineError raised."""
        # Output goes through files, not pipes: programs that Wine starts in
        # the background (its services) inherit them and would hold a pipe
        # open long after the program we wait for has ended.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen([self.wine] + list(args), env=self.env(), stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err, start_new_session=True)
            try:
                proc.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
                raise WineError("%s did not end within %d s" % (args[0], timeout))
            out.seek(0)
            err.seek(0)
            result = subprocess.CompletedProcess(args, proc.returncode, out.read(), err.read())
        if check and result.returncode != 0:
            raise WineError("%s ended with %d: %s" % (args[0], result.returncode,
                                                     result.stderr.decode(errors="replace")))
        return result

    # -- life cycle ---------------------------------------------------------

    @classmethod
    def start(cls, base_dir=None, build=None):
        build = build or current_build()
        wine, server = wine_programs(build)
        root = tempfile.mkdtemp(prefix="jox-wine-", dir=base_dir)
        state = {"root": root, "prefix": os.path.join(root, "prefix"), "build": build, "wine": wine,
                 "wineserver": server, "work": os.path.join(root, "work"), "xvfb_pid": None, "display": None}
        os.makedirs(state["work"])
        session = cls(state)
        try:
            session._start_display()
            session._boot()
        except BaseException:
            session.stop()
            raise
        return session

    def _start_display(self):
        read_fd, write_fd = os.pipe()
        try:
            # -displayfd: Xvfb picks a free display and writes its number.
            proc = self._start_logged(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                "xvfb.log", pass_fds=(write_fd,))
        finally:
            os.close(write_fd)
        self._xvfb = proc
        self.state["xvfb_pid"] = proc.pid
        with os.fdopen(read_fd, "rb") as pipe:
            number = pipe.readline().strip()
        if not number.isdigit():
            raise WineError("Xvfb did not start; see %s/xvfb.log" % self.state["root"])
        self.state["display"] = int(number)

    def _boot(self):
        os.makedirs(self.prefix)
        self._start_server()
        self.run(["wineboot", "-i"], timeout=BOOT_TIMEOUT)
        # The session that made the prefix starts one of its drivers slowly
        # (it waits out a 10 s time-out): end it and let the next program
        # start a fresh one.
        self._end_server()
        self._start_server()
        # Wine draws the frames and captions itself: there is no window
        # manager, and pictures of the boxes should show their captions.
        self.run(["reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Decorated", "/d", "N", "/f"],
                 timeout=120)
        temp = self.run(["cmd", "/c", "echo %TEMP%"], timeout=120).stdout.decode().strip()
        unix = self.run(["winepath", "-u", temp], timeout=120).stdout.decode().strip()
        self.state["temp_windows"] = temp
        self.state["temp_unix"] = os.path.realpath(unix)
        if not os.path.isdir(self.state["temp_unix"]):
            raise WineError("the prefix's temporary directory %r is missing" % unix)
        self._hold_desktop()

    def _start_logged(self, argv, log_name, **popen_args):
        """Starts a program of the session in the background, in a process
        group of its own, with its output in the session's log_name."""
        with open(os.path.join(self.state["root"], log_name), "wb") as log:
            return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                    start_new_session=True, **popen_args)

    def _hold_desktop(self):
        # Keeps the desktop open until the server ends with the session
        # (why: README.md, "Found by trying").
        ready = os.path.join(self.state["root"], "desktop-held")
        holder = self._start_logged([self.wine, BOXWATCH, "--hold-desktop", windows_path(ready)],
                                    "hold-desktop.log", env=self.env())
        self._holder = holder
        deadline = time.monotonic() + HOLD_TIMEOUT
        while not os.path.exists(ready):
            if holder.poll() is not None or time.monotonic() > deadline:
                raise WineError("boxwatch could not hold the desktop; see %s/hold-desktop.log" % self.state["root"])
            time.sleep(0.1)

    def _start_server(self):
        subprocess.run([self.wineserver, "-p%d" % SERVER_LINGER], env=self.env(), check=True, timeout=60,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _end_server(self):
        env = dict(os.environ, WINEPREFIX=self.prefix)
        subprocess.run([self.wineserver, "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)
        subprocess.run([self.wineserver, "-w"], env=env, timeout=60)

    def stop(self):
        prefix = self.state.get("prefix")
        if prefix and os.path.isdir(prefix) and self.state.get("wineserver"):
            self._end_server()
        pid = self.state.get("xvfb_pid")
        if pid and _process_is(pid, "Xvfb"):
            os.kill(pid, signal.SIGTERM)
            if not _wait_gone(pid, 10):
                os.kill(pid, signal.SIGKILL)
        if self._xvfb:
            self._xvfb.wait()
        if self._holder:
            # Ended with the server.
            try:
                self._holder.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self._holder.pid, signal.SIGKILL)
                self._holder.wait()
        root = self.state.get("root")
        if root and os.path.basename(root).startswith("jox-wine-"):
            shutil.rmtree(root, ignore_errors=True)

    # -- the state file -----------------------------------------------------

    def save(self, path):
        tmp = path + ".new"
        with open(tmp, "w") as f:
            json.dump(self.state, f, indent=1)
        os.replace(tmp, path)

    @classmethod
    def attach(cls, path):
        with open(path) as f:
            return cls(json.load(f))


def _ctest_process():
    """The CTest process we run under: the nearest ancestor named "ctest"
    (a wrapper such as an interpreter shim may stand between), else our
    parent."""
    pid = os.getppid()
    while pid > 1:
        try:
            with open("/proc/%d/comm" % pid) as f:
                if f.read().strip() == "ctest":
                    return pid
            with open("/proc/%d/stat" % pid) as f:
                pid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            break
    return os.getppid()


def session_file(directory):
    """The state file of the session that our CTest run started."""
    return os.path.join(os.path.abspath(directory), "session-%d.json" % _ctest_process())


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def _end_session_file(path):
    try:
        session = WineSession.attach(path)
    except (OSError, ValueError):
        session = None
    if session:
        session.stop()
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


def main(argv):
    if len(argv) != 3 or argv[1] not in ("setup", "cleanup"):
        print(__doc__, file=sys.stderr)
        return 2
    directory = os.path.abspath(argv[2])
    mine = session_file(directory)
    if argv[1] == "cleanup":
        _end_session_file(mine)
        return 0
    os.makedirs(directory, exist_ok=True)
    # Sessions of runs that are gone (interrupted before their clean-up),
    # and one of ours from before, are ended first.
    for name in os.listdir(directory):
        match = re.match(r"^session-(\d+)\.json$", name)
        if match and (not _alive(int(match.group(1))) or os.path.join(directory, name) == mine):
            _end_session_file(os.path.join(directory, name))
    session = WineSession.start()
    session.save(mine)
    print("Wine session (%s build) on display :%d, prefix %s" % (session.build, session.state["display"],
                                                                session.prefix))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
