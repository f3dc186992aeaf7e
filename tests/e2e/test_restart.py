"""The engine's restart request under Wine. Wine answers ExitWindowsEx by
ending the prefix's session, so this module boots a Wine session of its own
rather than sharing one."""

import os
import unittest

import harness
from harness import command_line
from wine_session import WineSession


def setUpModule():
    harness.WineTestCase._shared = harness.WineTestCase.session
    harness.WineTestCase.session = WineSession.start()


def tearDownModule():
    harness.WineTestCase.session.stop()
    harness.WineTestCase.session = harness.WineTestCase._shared


class RestartTest(harness.WineTestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.WineTestCase.session

    def test_restart_request_is_answered_and_the_engine_code_kept(self):
        path = os.path.join(self.work, "setup.exe")
        harness.build_package(path, skip_question=True)
        run = self.run_boxed(command_line(path, b"/ENGINE-RESTART /ENGINE-EXIT=3"))
        # The loader asks Wine to restart, which succeeds: nothing is shown.
        self.assertEqual((len(run.boxes), run.exit_code), (0, 3), run.describe())
        with open(path + ".engine.txt") as f:
            report = harness.parse_engine_report(f.read())
        self.assertEqual(report["restart-answer"], "1")


if __name__ == "__main__":
    unittest.main()
