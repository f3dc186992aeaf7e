"""The test instruments themselves: boxwatch on boxes whose every byte is
known (shown by boxtest), and the stand-in engine on hand-made files."""

import os
import shutil
import struct
import time
import unittest
import zlib
from concurrent.futures import ThreadPoolExecutor

import harness
from harness import command_line, end_own_session as tearDownModule  # noqa: F401
from wine_session import windows_path

IDOK, IDCANCEL, IDYES, IDNO = 1, 2, 6, 7
# Longer than boxwatch gives a box's copies (15 s), counted from the moment
# the holder has the screen lock, before the box is even up.
LOCK_HOLD = 20


def processes_mentioning(text):
    """Unix processes whose command line holds `text` (Wine shows the
    Windows path of the program there)."""
    found = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if text.encode() in f.read():
                        found.append(int(pid))
            except OSError:
                pass
    return found


def desktop_processes(prefix):
    """The Unix processes of the desktop (explorer.exe /desktop) of the
    Wine prefix."""
    found = []
    for pid in processes_mentioning("explorer.exe"):
        try:
            with open("/proc/%d/environ" % pid, "rb") as f:
                if b"WINEPREFIX=" + prefix.encode() + b"\0" in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def bmp_colours(path):
    """The number of distinct colours in a 24-bit bottom-up BMP."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"BM"
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    assert bits == 24 and width > 0 and height > 0
    stride = (width * 3 + 3) & ~3
    rows = data[offset:offset + stride * height]
    return len({rows[y * stride + x * 3:y * stride + x * 3 + 3] for y in range(height) for x in range(width)})


class BoxwatchTest(harness.WineTestCase):
    def boxtest_copy(self, directory="bin"):
        """A copy of boxtest at a path no other test uses."""
        target = os.path.join(self.work, directory, "boxtest.exe")
        os.makedirs(os.path.dirname(target))
        shutil.copyfile(harness.boxtest_exe(), target)
        return target

    def assert_no_process_of(self, path):
        marker = windows_path(os.path.dirname(path))
        deadline = time.monotonic() + 10
        while processes_mentioning(marker) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(processes_mentioning(marker), [])

    def test_reads_each_box_and_presses_the_scripted_button(self):
        expected = [
            # caption, text, icon, buttons, answer
            (b"Error", b"\xc9rro grave", "error", [IDOK], "ok"),
            (b"Pergunta", b"Instalar?", "question", [IDYES, IDNO], "no"),
            (b"Aviso", b"Continuar?", "warning", [IDOK, IDCANCEL], "cancel"),
            (b"Plain", b"Sem \xedcone", "none", [IDOK], "ok"),
        ]
        exe = self.boxtest_copy()
        run = self.run_boxed(command_line(exe, b"error yesno okcancel plain"),
                             answers=[e[4] for e in expected], pictures=True)
        self.assertEqual(len(run.boxes), len(expected), run.describe())
        for box, (caption, text, icon, buttons, answer) in zip(run.boxes, expected):
            with self.subTest(box=box.number):
                self.assertEqual(box.caption, caption)
                self.assertEqual(box.text, text)
                self.assertEqual((box.icon, box.capture), (icon, "ok"))
                self.assertEqual(box.buttons, buttons)
                self.assertTrue(box.answer.startswith(answer + " "), box.answer)
                # A real picture, not an empty or single-coloured rectangle.
                self.assertGreater(bmp_colours(harness.unix_path(box.picture)), 10)
        # boxtest's exit code holds the buttons that were pressed, four bits each.
        self.assertEqual(run.exit_code, IDOK | IDNO << 4 | IDCANCEL << 8 | IDOK << 12)

    def test_boxes_shown_side_by_side_are_each_read_right(self):
        # Every box opens in the middle of the one screen, over the others.
        exe = self.boxtest_copy()
        with ThreadPoolExecutor(4) as pool:
            runs = list(pool.map(
                lambda _: self.run_boxed(command_line(exe, b"error yesno okcancel"), answers=["ok", "yes", "ok"]),
                range(4)))
        for run in runs:
            self.assertEqual([(b.icon, b.capture) for b in run.boxes],
                             [("error", "ok"), ("question", "ok"), ("warning", "ok")], run.describe())

    def hold_screen_lock(self, seconds):
        """boxtest holding the screen lock of every boxwatch of the session
        for `seconds`; returns its Popen and the time it was seen holding it."""
        ready = os.path.join(self.work, "lock-held")
        holder = self.session.spawn([self.boxtest_copy("holder"), "screenlock", windows_path(ready),
                                     str(seconds * 1000)])
        self._run_logs.append(holder.log)
        deadline = time.monotonic() + 60
        while not os.path.exists(ready):
            self.assertIsNone(holder.poll(), "the lock holder ended (%s) before it held the lock" % holder.returncode)
            self.assertLess(time.monotonic(), deadline, "the lock holder did not get the lock within 60 s")
            time.sleep(0.01)
        return holder, time.monotonic()

    def test_the_wait_for_the_screen_lock_takes_nothing_from_the_box(self):
        # On a loaded machine the other boxwatches of the session can hold
        # the lock longer than a box's copies may take: the box is copied
        # once the lock is free, in a time of its own.
        holder, held = self.hold_screen_lock(LOCK_HOLD)
        try:
            run = self.run_boxed(command_line(self.boxtest_copy(), b"error"), answers=["ok"])
            read = time.monotonic()
        finally:
            self.assertEqual(holder.wait(timeout=LOCK_HOLD + 30), 0)
        self.assertEqual([(b.icon, b.capture) for b in run.boxes], [("error", "ok")], run.describe())
        # Read after the holder let go (which it did at most a poll after
        # it was seen to hold the lock, LOCK_HOLD s on).
        self.assertGreater(read - held, LOCK_HOLD - 1)

    def test_a_box_never_seen_uncovered_has_an_unknown_icon(self):
        # No sound picture: the icon is unknown, not "other" (which would
        # say the box showed none of the system's icons), and the harness
        # refuses the run.
        with self.assertRaises(harness.Unreadable) as caught:
            self.run_boxed(command_line(self.boxtest_copy(), b"covered"), answers=["ok"])
        run = caught.exception.run
        self.assertEqual([(b.text, b.icon, b.capture) for b in run.boxes], [(b"\xc9rro grave", "unknown", "covered")],
                         run.describe())
        self.assertEqual(run.exit_code, IDOK)

    def test_command_line_environment_and_directory_reach_the_program(self):
        exe = self.boxtest_copy("dir with  spaces")
        tmp = os.path.join(self.work, "my tmp")
        cwd = os.path.join(self.work, "cwd")
        os.makedirs(tmp)
        os.makedirs(cwd)
        cmdline = command_line(exe, b'cmdline env cwd "x\ty"\t  \xe9 ')
        run = self.run_boxed(cmdline, answers=["ok"] * 3, tmp=tmp, cwd=cwd)
        self.assertEqual([b.text for b in run.boxes],
                         [cmdline, windows_path(tmp).encode(), windows_path(cwd).encode()])

    def test_wide_command_line_and_environment_reach_the_program(self):
        # Names the ANSI code page (1252) cannot spell: boxtest shows what it
        # got wide as the hex of its UTF-8, which survives the way back.
        cwd = os.path.join(self.work, "cwd")
        wide_tmp = os.path.join(self.work, "\u0412\u0440\u0435\u043c\u0435\u043d\u043d\u044b\u0435")
        ansi_tmp = os.path.join(self.work, "ansi tmp")
        for d in (cwd, wide_tmp, ansi_tmp):
            os.makedirs(d)
        exe = self.boxtest_copy("\u042f\u0449\u0438\u043a")
        utf8_hex = lambda text: text.encode().hex().encode()  # noqa: E731
        cases = [
            # name, words, TMP, other entries, box texts (given the command line)
            ("wide command line and TMP", "wcmdline wenv cwd", wide_tmp, [],
             lambda line: [utf8_hex(line), utf8_hex(windows_path(wide_tmp)), windows_path(cwd).encode()]),
            # An ANSI entry beside a wide one reaches the program in the
            # wide block.
            ("ANSI TMP in a wide block", "env", ansi_tmp, ["JOX_WIDE=\u0416"],
             lambda line: [windows_path(ansi_tmp).encode()]),
        ]
        for name, words, tmp, env, texts in cases:
            with self.subTest(name):
                cmdline = harness.wide_command_line(exe, words)
                run = self.run_boxed(cmdline, answers=["ok"] * 3, tmp=tmp, env=env, cwd=cwd)
                self.assertEqual([b.text for b in run.boxes], texts(cmdline), run.describe())

    def test_the_desktop_stays_open_between_programs(self):
        # Past Wine's one-second close of an unused desktop, the next program
        # finds the same desktop process (README.md, "Found by trying").
        exe = self.boxtest_copy()
        first = self.run_boxed(command_line(exe, b"error"), answers=["ok"])
        desktop = desktop_processes(self.session.prefix)
        self.assertEqual(len(desktop), 1)
        time.sleep(3)  # well past the close
        second = self.run_boxed(command_line(exe, b"error"), answers=["ok"])
        self.assertEqual((first.leftover, second.leftover), (0, 0), second.describe())
        self.assertEqual(desktop_processes(self.session.prefix), desktop)

    def test_boxes_of_child_processes_are_watched(self):
        run = self.run_boxed(command_line(self.boxtest_copy(), b"child"), answers=["ok"])
        self.assertEqual([(b.process, b.text) for b in run.boxes], [("child", b"\xc9rro grave")])
        self.assertEqual(run.exit_code, IDOK)

    def test_ends_the_whole_tree_when_it_cannot_go_on(self):
        cases = [
            # words, answers, time-out, result
            ("a box without an answer left", b"child", [], 60, "unanswered"),
            ("an answer the box has no button for", b"error", ["yes"], 60, "bad-answer"),
            ("time-out", b"hang", [], 3, "timeout"),
        ]
        for name, words, answers, timeout, result in cases:
            with self.subTest(name):
                exe = self.boxtest_copy(name.replace(" ", "-"))
                started = time.monotonic()
                run = self.run_boxed(command_line(exe, words), answers=answers, timeout=timeout,
                                     must_finish=False)
                self.assertEqual(run.result, result, run.describe())
                self.assertLess(time.monotonic() - started, timeout + 20)
                self.assert_no_process_of(exe)


# -- the stand-in engine --------------------------------------------------------

MESSAGES_ID = b"Jox Installer Messages (1.0.0)".ljust(111, b"\0")
HEADER_ID = b"Jox Installer Data (1.0.0)".ljust(64, b"\0")


def block(data, compressed):
    """A block: CRC of the two sizes, stored size (or 0xFFFFFFFF), data size,
    then the stored bytes in chunks of 4096 after their CRCs."""
    stored = zlib.compress(data) if compressed else data
    sizes = struct.pack("<II", len(stored) if compressed else 0xFFFFFFFF, len(data))
    out = struct.pack("<I", zlib.crc32(sizes)) + sizes
    for i in range(0, len(stored), 4096):
        chunk = stored[i:i + 4096]
        out += struct.pack("<I", zlib.crc32(chunk)) + chunk
    return out


def fake_loader_file(compressed=False, damage_chunk=False, header_id=HEADER_ID):
    """A file laid out like a package where the engine looks: a messages
    block (two chunks when stored) and a header identifier. Returns the
    bytes and the messages, header and data offsets."""
    table = MESSAGES_ID + struct.pack("<I", 211) + bytes(range(256)) * 20
    messages = bytearray(block(table, compressed))
    if damage_chunk:
        messages[-1] ^= 1
    data_offset = 1024
    messages_offset = data_offset + 100
    header_offset = messages_offset + len(messages)
    content = b"MZ".ljust(data_offset, b"\0") + b"zlb\x1a".ljust(100, b"\0") + bytes(messages) + header_id
    return content, messages_offset, header_offset, data_offset


class EngineTest(harness.WineTestCase):
    def run_engine(self, loader_dir, content, offsets, tail, engine_name="engine.exe"):
        engine = os.path.join(self.work, "engine dir", engine_name)
        os.makedirs(os.path.dirname(engine), exist_ok=True)
        shutil.copyfile(harness.engine_exe(), engine)
        loader = os.path.join(self.work, loader_dir, "setup.exe")
        os.makedirs(os.path.dirname(loader), exist_ok=True)
        with open(loader, "wb") as f:
            f.write(content)
        loader_arg = harness.quote_if_space(windows_path(loader)).encode()
        cmdline = command_line(engine, b"/SL3 $0 %s %d %d %d %s" % ((loader_arg,) + offsets + (tail,)))
        return loader, cmdline, self.run_boxed(cmdline)

    def test_reports_what_it_was_given_and_exits_with_the_chosen_code(self):
        content, *offsets = fake_loader_file()
        report = os.path.join(self.work, "engine report.txt")
        tail = b'/SP- "/ENGINE-REPORT=%s"\t"a  b" caf\xe9 \x80 /ENGINE-EXIT=7  ' % windows_path(report).encode()
        loader, cmdline, run = self.run_engine("loader dir", content, tuple(offsets), tail)
        self.assertEqual(run.boxes, [])
        self.assertEqual(run.exit_code, 7)
        with open(report, encoding="utf-8") as f:
            r = harness.parse_engine_report(f.read())
        # Beside each hex line its plain text: the ANSI code page's (1252
        # here) characters in UTF-8, control characters as \xHH.
        self.assertEqual((r["loader-text"], r["tail-text"]),
                         (windows_path(loader), tail.decode("cp1252").replace("\t", "\\x09")))
        self.assertEqual(r["cmdline-text"], cmdline.decode("cp1252").replace("\t", "\\x09"))
        # $0: no window, so nothing about one.
        self.assertEqual((r["hwnd"], r["window"], r["window-class"], r["window-title"], r["window-visible"]),
                         ("0", "0", b"", b"", "0"))
        self.assertEqual((r["window-class-text"], r["window-title-text"]), ("", ""))
        self.assertEqual(r["cmdline"], cmdline)
        self.assertEqual(r["parse"], "ok")
        self.assertEqual(r["loader"], windows_path(loader).encode())
        self.assertEqual(r["loader-quoted"], "1")
        self.assertEqual([int(r[k]) for k in ("messages-offset", "header-offset", "data-offset")], offsets)
        self.assertEqual(r["tail"], tail)
        self.assertEqual((r["messages-id"], r["messages-count"], r["header-id"]), ("ok", "211", "ok"))
        self.assertEqual(r["loader-file-unshared"], "ok")
        self.assertEqual(r["exit"], "7")

    def test_checks_the_regions_at_the_offsets_it_was_given(self):
        bad_header = HEADER_ID[:40] + b"\x01" + HEADER_ID[41:]
        cases = [
            # name, file options, messages-id, header-id
            ("stored", {}, "ok", "ok"),
            ("compressed", {"compressed": True}, "ok", "ok"),
            ("damaged chunk", {"damage_chunk": True}, "chunk CRC differs", "ok"),
            ("damaged compressed chunk", {"compressed": True, "damage_chunk": True}, "chunk CRC differs", "ok"),
            ("non-zero byte in the header identifier's padding", {"header_id": bad_header}, "ok", "bad"),
        ]
        for name, options, messages, header in cases:
            with self.subTest(name):
                content, *offsets = fake_loader_file(**options)
                # No space in the loader's path: it goes unquoted. An empty tail:
                # the report goes next to the loader file.
                loader, _, run = self.run_engine(name.replace(" ", "_"), content, tuple(offsets), b"")
                self.assertEqual(run.exit_code, 0)
                with open(loader + ".engine.txt", encoding="utf-8") as f:
                    r = harness.parse_engine_report(f.read())
                self.assertEqual(r["loader-quoted"], "0")
                self.assertEqual(r["tail"], b"")
                self.assertEqual((r["messages-id"], r["header-id"]), (messages, header))


if __name__ == "__main__":
    unittest.main()
