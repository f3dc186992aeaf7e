"""The engine's restart request under Wine. Wine answers ExitWindowsEx by
ending the prefix's session, so this module boots a Wine session of its own
rather than sharing one."""

import ntpath
import os
import unittest

import harness
from harness import command_line


setUpModule, tearDownModule = harness.session_of_its_own()


def restart_asked_for(run):
    """Whether the loader asked Wine to restart: Wine's ExitWindowsEx starts
    wineboot.exe to end the session, which boxwatch finds still running when
    the loader has ended and lists as left over."""
    return any(ntpath.basename(image).lower() == "wineboot.exe" for image in run.leftover_images)


class RestartTest(harness.WineTestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = harness.WineTestCase.session

    def engine_report(self, path):
        with open(path + ".engine.txt", encoding="utf-8") as f:
            return harness.parse_engine_report(f.read())

    def test_restart_request_is_answered_and_the_engine_code_kept(self):
        path = os.path.join(self.work, "setup.exe")
        harness.build_package(path, skip_question=True)
        run = self.run_boxed(command_line(path, b"/ENGINE-RESTART /ENGINE-EXIT=3"))
        # The loader asks Wine to restart, which succeeds: nothing is shown.
        self.assertEqual((len(run.boxes), run.exit_code), (0, 3), run.describe())
        self.assertEqual(self.engine_report(path)["restart-answer"], "1")
        self.assertTrue(restart_asked_for(run), run.describe())

    def test_request_posted_as_the_engine_ends_is_acted_on(self):
        # The engine posts the request and ends at once: the loader finds it
        # in its queue as (or after) it sees the engine end, and must still
        # dispatch it before it stops waiting.
        path = os.path.join(self.work, "setup.exe")
        harness.build_package(path, skip_question=True)
        run = self.run_boxed(command_line(path, b"/ENGINE-POST-RESTART /ENGINE-EXIT=3"))
        self.assertEqual((len(run.boxes), run.exit_code), (0, 3), run.describe())
        self.assertEqual(self.engine_report(path)["post-restart"], "posted")
        self.assertTrue(restart_asked_for(run), run.describe())

    def test_no_request_no_restart(self):
        # What tells a restart apart: without a request, no wineboot.exe.
        path = os.path.join(self.work, "setup.exe")
        harness.build_package(path, skip_question=True)
        run = self.run_boxed(command_line(path, b"/ENGINE-EXIT=3"))
        self.assertEqual((len(run.boxes), run.exit_code), (0, 3), run.describe())
        self.assertFalse(restart_asked_for(run), run.describe())


if __name__ == "__main__":
    unittest.main()
