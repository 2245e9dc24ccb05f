"""A desktop test stopped by CTest at its time limit leaves nothing and says what it waited for.

A small CTest project registers tests/e2e/window_test.py as the build does (desktop_tests.cmake),
with a stand-in for the program that never maps a window and a time limit of a few seconds; it
runs under ctest with a temporary folder of this test's own as TMPDIR.
"""

import os
import subprocess
import tempfile
import textwrap
import unittest

from harness import WINDOW_TITLE, wait_until

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# How long the stand-in runs before it counts as started, so that the test had the moment it
# needs to print its wait before the kill (a busy machine may take the whole limit to get there).
STARTED_AFTER = 3


def running(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def processes_below(folder):
    """Ids of the processes whose TMPDIR lies in `folder`."""
    marker = os.fsencode(folder) + b"/"
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                variables = f.read().split(b"\0")
        except OSError:
            continue
        if any(v.startswith(b"TMPDIR=" + marker) for v in variables):
            found.append(int(entry))
    return found


class TimeLimitTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="korvane-time-limit-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])
        self.temporary = os.path.join(self.work, "tmp")  # the nested run's TMPDIR
        os.makedirs(self.temporary)

    def write_project(self, limit):
        """The project with the window tests against the stand-in, stopped after `limit` seconds."""
        source = os.path.join(self.work, f"project-{limit}")
        os.makedirs(source)
        standin = os.path.join(source, "standin")
        with open(standin, "w") as f:
            f.write(textwrap.dedent(f"""\
                #!/bin/sh
                echo $$ > '{source}/standin.pid'
                sleep {STARTED_AFTER}
                touch '{source}/standin.started'
                exec sleep 100000
                """))
        os.chmod(standin, 0o755)
        with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
            f.write(textwrap.dedent(f"""\
                cmake_minimum_required(VERSION 3.25)
                project(time_limit NONE)
                enable_testing()
                include({TESTS}/desktop_tests.cmake)
                korvane_desktop_tests(window {limit} KORVANE_DESKTOP_PROGRAM={standin})
                """))
        return source

    def run_until_killed_after_the_start(self):
        """Runs the window test under ctest with a limit doubled until the stand-in had started
        before the kill; returns the project folder and ctest's output."""
        limit = 10
        while True:
            source = self.write_project(limit)
            build = os.path.join(source, "build")
            subprocess.run(["cmake", "-S", source, "-B", build], check=True, capture_output=True)
            env = dict(os.environ, TMPDIR=self.temporary)
            run = subprocess.run(["ctest", "--test-dir", build, "--output-on-failure",
                                  "-R", r"^desktop_window\.window_shows_the_converter_page"],
                                 env=env, capture_output=True, text=True)
            output = run.stdout + run.stderr
            self.assertNotEqual(run.returncode, 0, output)
            self.assertRegex(output, r"desktop_window\.window_shows\S* \.*\*\*\*Timeout", output)
            if os.path.exists(os.path.join(source, "standin.started")):
                return source, output
            limit *= 2

    def test_a_test_killed_at_its_limit_leaves_nothing_and_its_output_names_the_wait(self):
        source, output = self.run_until_killed_after_the_start()
        self.assertIn(f"waiting for the window {WINDOW_TITLE!r}", output)
        # The test had started the program in its display and was waiting when it was killed.
        self.assertRegex(output, r"waiting for Xvfb on :\d+")
        self.assertNotRegex(output, r"\n(OK|FAILED)\b", "the test ended before its limit")

        # CTest has returned; the guard's watchdog clears up after the kill.
        with open(os.path.join(source, "standin.pid")) as f:
            standin = int(f.read())
        wait_until(lambda: not running(standin), "the stand-in program to be stopped")
        wait_until(lambda: not processes_below(self.temporary), "every process of the killed test to end")
        wait_until(lambda: not os.listdir(self.temporary), "the killed test's folders to be removed")


if __name__ == "__main__":
    unittest.main()
