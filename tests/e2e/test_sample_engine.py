"""The sample engine (samples/engine, the engine authors' guide's) packed by
joxpack and started as a user starts a package: it must read the hand-off,
every region with its CRCs and the restart request as the guide says, and
its exit code must be the package's. A restart ends the prefix's session,
so this module boots a Wine session of its own."""

import os
import struct
import unittest
import zlib

import harness
from harness import command_line
from test_restart import restart_asked_for
from wine_session import windows_path

NAME = "Caixa M\u00e1gica 2"
QUESTION = "Gostaria de instalar o %1 agora?".encode("cp1252")
# What the engine exits with when it cannot read the package.
FAILED = 10


setUpModule, tearDownModule = harness.session_of_its_own()


def sample_engine():
    return harness.target_program(os.path.join("samples", "engine", "sample-engine.exe"))


def read_report(path):
    report = {}
    with open(path, encoding="ascii") as f:
        for line in f.read().splitlines():
            key, _, value = line.partition(" ")
            report[key] = value
    return report


def stored_block(data):
    """A block holding data as it is: the header (CRC of the sizes, 0xFFFFFFFF,
    the size), then chunks of 4096 bytes, each after its CRC-32."""
    sizes = struct.pack("<II", 0xFFFFFFFF, len(data))
    block = struct.pack("<I", zlib.crc32(sizes)) + sizes
    for at in range(0, len(data), 4096):
        chunk = data[at:at + 4096]
        block += struct.pack("<I", zlib.crc32(chunk)) + chunk
    return block


def add_header_block(path, data):
    """Puts a further block at the end of the header region, which joxpack
    writes last before the offset table: the table moves behind it, and the
    locator and TotalSize follow."""
    with open(path, "rb") as f:
        package = bytearray(f.read())
    table_offset = struct.unpack_from("<I", package, 52)[0]
    block = stored_block(data)
    table = package[table_offset:table_offset + 44]
    struct.pack_into("<I", table, 12, struct.unpack_from("<I", table, 12)[0] + len(block))
    package[table_offset:] = block + table
    struct.pack_into("<II", package, 52, table_offset + len(block), ~(table_offset + len(block)) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(package)


class SampleEngineTest(harness.WineTestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.WineTestCase.session

    def write(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_it_reads_the_hand_off_and_every_region(self):
        # The data region spans several of the engine's reads, the header
        # bytes several chunks; stored and compressed blocks; an empty data
        # region; a second header block, which the loader never reads.
        data = b"zlb\x1a" + bytes(range(256)) * 300
        extra = os.urandom(5000)
        further = b"the engine's second block " * 200
        cases = [("compressed", data, extra, [], None),
                 ("stored", data, extra, ["--stored"], None),
                 ("no data", b"", b"", [], None),
                 ("a further header block", data, extra, [], further)]
        for label, data_bytes, extra_bytes, options, block in cases:
            with self.subTest(label):
                folder = os.path.join(self.work, label)
                os.makedirs(folder)
                package = os.path.join(folder, "setup.exe")
                inputs = []
                if data_bytes:
                    inputs += ["--data", self.write(label + ".data", data_bytes)]
                if extra_bytes:
                    inputs += ["--header-extra", self.write(label + ".extra", extra_bytes)]
                harness.build_package(package, name=NAME, engine=sample_engine(), extra=options + inputs)
                if block:
                    add_header_block(package, block)
                offsets = harness.inspect_package(package)["offsetTable"]
                report = os.path.join(self.work, label + ".txt")
                tail = b'/EXIT=7 "/REPORT=%s"' % windows_path(report).encode("cp1252")
                run = self.run_boxed(command_line(package, tail), answers=["yes"])

                self.assertEqual((len(run.boxes), run.exit_code), (1, 7), run.describe())
                r = read_report(report)
                self.assertEqual(r.get("error"), None, r)
                self.assertEqual(r["package"], windows_path(package))
                self.assertNotEqual(int(r["window"], 16), 0)
                self.assertEqual(r["offsets"], "%d %d %d" % (offsets["messagesOffset"], offsets["headerOffset"],
                                                             offsets["dataOffset"]))
                self.assertEqual((r["messages"], bytes.fromhex(r["question"])), ("211", QUESTION))
                self.assertEqual((bytes.fromhex(r["name"]), r["skip-question"]), (NAME.encode("cp1252"), "0"))
                header_data = extra_bytes + (block or b"")
                self.assertEqual((r["header-blocks"], r["header-extra"]),
                                 ("2" if block else "1", "%d %08x" % (len(header_data), zlib.crc32(header_data))))
                self.assertEqual(r["data"], "%d %08x" % (len(data_bytes), zlib.crc32(data_bytes)))
                self.assertEqual(r["exit"], "7")

    def test_a_damaged_further_block_is_reported_and_ends_the_engine_with_its_failure_code(self):
        # The loader reads only the first header block: the engine must
        # check the rest itself.
        package = os.path.join(self.work, "setup.exe")
        harness.build_package(package, engine=sample_engine(), skip_question=True)
        add_header_block(package, b"x" * 5000)
        with open(package, "r+b") as f:
            table_offset = struct.unpack_from("<I", f.read(56), 52)[0]
            f.seek(table_offset - 10)  # inside the block's second chunk
            f.write(b"y")
        run = self.run_boxed(command_line(package, b"/EXIT=7"))
        self.assertEqual((run.boxes, run.exit_code), ([], FAILED), run.describe())
        r = read_report(package + ".sample.txt")
        self.assertEqual((r["error"], r["exit"]), ("chunk CRC differs", str(FAILED)))

    def test_without_the_hand_off_it_reports_so(self):
        engine = os.path.join(self.work, "engine.exe")
        with open(sample_engine(), "rb") as f:
            self.write("engine.exe", f.read())
        run = self.run_boxed(command_line(engine, b"/SL3 nothing"))
        self.assertEqual((run.boxes, run.exit_code), ([], FAILED), run.describe())
        r = read_report(engine + ".sample.txt")
        self.assertEqual(r["error"], "no /SL3 hand-off")

    def test_the_restart_request_is_answered_and_the_engine_code_kept(self):
        package = os.path.join(self.work, "setup.exe")
        harness.build_package(package, engine=sample_engine(), skip_question=True)
        run = self.run_boxed(command_line(package, b"/RESTART /EXIT=3"))
        self.assertEqual((run.boxes, run.exit_code), ([], 3), run.describe())
        r = read_report(package + ".sample.txt")
        self.assertEqual((r["restart-answer"], r["exit"]), ("1", "3"))
        self.assertTrue(restart_asked_for(run), run.describe())


if __name__ == "__main__":
    unittest.main()
