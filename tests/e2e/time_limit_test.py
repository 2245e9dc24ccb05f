"""The test guard (tests/support/guarded_run.py) leaves nothing of a test and signals nothing else.

A desktop test stopped by CTest at its time limit leaves nothing and says what it waited for: a
small CTest project registers tests/e2e/window_test.py as the build does (desktop_tests.cmake),
with a stand-in for the program that never maps a window and a time limit of a few seconds; it
runs under ctest with a temporary folder of this test's own as TMPDIR.

The guard names the processes a test leaves behind and stops them; it spares processes without
the test's TMPDIR, goes on past a process it may not signal, names a process it cannot open a
process file descriptor for (stopping it only through its /proc folder), and never signals a
process that got the id of one it found.
"""

import contextlib
import errno
import io
import json
import os
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest
from unittest import mock

from harness import WINDOW_TITLE, running, wait_until

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUARD = os.path.join(TESTS, "support", "guarded_run.py")
sys.path.insert(0, os.path.dirname(GUARD))
import guarded_run  # noqa: E402
# How long the stand-in runs before it counts as started, so that the test had the moment it
# needs to print its wait before the kill (a busy machine may take the whole limit to get there).
STARTED_AFTER = 3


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


def start_waiting(env):
    """A process with the environment `env` that runs until this one closes its input (or ends)."""
    return subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)


def end_waiting(process):
    process.stdin.close()
    process.wait()


def release(fifo):
    """Writes a line to the reader waiting on `fifo`, if one is waiting."""
    try:
        fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
    except OSError:
        return  # no reader (ENXIO)
    os.write(fd, b"go\n")
    os.close(fd)


def read_file(path):
    """The text of `path`, or None when there is no such file."""
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def pid_of_pidfd(pidfd):
    """The process id that the process file descriptor `pidfd` of this process refers to."""
    with open(f"/proc/self/fdinfo/{pidfd}") as f:
        for line in f:
            if line.startswith("Pid:"):
                return int(line.split()[1])
    raise AssertionError(f"{pidfd} is no process file descriptor")


# Run as the first process of a new process id namespace, where this test alone creates processes
# and may choose the next id: a process of the guard's folder is found, then it ends and a process
# without the folder's TMPDIR gets its id. Each probe blocks SIGTERM, waits for a line and says
# whether a SIGTERM is pending, so a signal that reached it is seen without a race.
PROBE = """
import signal, sys
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
print("ready", flush=True)
sys.stdin.readline()
print("SIGTERM" if signal.SIGTERM in signal.sigpending() else "none", flush=True)
"""
REUSED_ID = r"""
import json, os, signal, subprocess, sys
sys.path.insert(0, sys.argv[1])
import guarded_run

def probe(env):
    process = subprocess.Popen([sys.executable, "-c", sys.argv[2]], env=env, text=True,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert process.stdout.readline() == "ready\n"
    return process

def outcome(process):
    process.stdin.write("\n")
    process.stdin.flush()
    answer = process.stdout.readline().strip()
    process.wait()
    return answer

folder = "/korvane-guard-folder"  # only the TMPDIR that marks a process: no folder is made
marked = probe(dict(os.environ, TMPDIR=folder))
found = guarded_run.processes_of(folder)
for process in found:
    process.send(signal.SIGTERM)  # reaches the marked probe, which is alive
live = outcome(marked)  # the marked probe ends and is reaped: its id is free
with open("/proc/sys/kernel/ns_last_pid", "w") as f:
    f.write(str(marked.pid - 1))
other = probe({k: v for k, v in os.environ.items() if k != "TMPDIR"})
for process in found:
    process.send(signal.SIGTERM)  # the same found process again, its id now the other probe's
print(json.dumps({"found": [p.pid for p in found], "marked": marked.pid, "other": other.pid,
                  "live": live, "reused": outcome(other)}))
"""


class GuardTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="korvane-guard-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.work])

    def test_the_guard_stops_and_names_a_tests_leftovers_and_spares_processes_without_its_marker(self):
        # The guarded command leaves a process behind, says its folder and waits for a line.
        go = os.path.join(self.work, "go")
        os.mkfifo(go)
        script = os.path.join(self.work, "command")
        with open(script, "w") as f:
            f.write(textwrap.dedent(f"""\
                #!/bin/sh
                sleep 100000 >/dev/null 2>&1 &
                echo $! > '{self.work}/leftover.pid'
                echo "$TMPDIR" > '{self.work}/folder.new'
                mv '{self.work}/folder.new' '{self.work}/folder'
                read line < '{go}'
                """))
        os.chmod(script, 0o755)
        output_path = os.path.join(self.work, "guard.out")
        with open(output_path, "w") as output:
            # The guard inherits this test's TMPDIR: should this test be killed, the guard
            # around this test stops this one, and its watchdog stops its command.
            guard = subprocess.Popen(["/usr/bin/python3", GUARD, "--test", "leftover-sample", script],
                                     stdout=output, stderr=subprocess.STDOUT)
        self.addCleanup(guard.wait)
        self.addCleanup(release, go)
        folder = wait_until(lambda: read_file(os.path.join(self.work, "folder")),
                            "the guarded command to start").strip()
        leftover = int(read_file(os.path.join(self.work, "leftover.pid")))

        # Processes whose environment is near the guard's marker but not it.
        near_misses = {
            "a TMPDIR that extends the folder's name": {"TMPDIR": folder + "-other"},
            "a TMPDIR inside the folder": {"TMPDIR": os.path.join(folder, "inner")},
            "the folder in another variable": {"XTMPDIR": folder},
            "the marker inside another variable's value": {"NOTE": "TMPDIR=" + folder},
        }
        spared = {}
        for case, variables in near_misses.items():
            spared[case] = start_waiting(dict(os.environ, **variables))
            self.addCleanup(end_waiting, spared[case])

        with open(go, "w") as f:
            f.write("go\n")  # the command ends; the guard clears up and ends
        self.assertEqual(guard.wait(), 0)
        with open(output_path) as f:
            output = f.read()
        self.assertIn("guarded_run: leftover-sample left 1 process(es) behind, stopping them:\n"
                      f"  {leftover} sleep 100000\n", output)
        self.assertFalse(running(leftover), output)
        self.assertFalse(os.path.exists(folder), output)
        for case, process in spared.items():
            with self.subTest(case):
                self.assertIsNone(process.poll(), output)
                self.assertNotIn(f"  {process.pid} ", output)

    def test_the_guard_goes_on_past_a_process_it_may_not_signal(self):
        folder = os.path.join(self.work, "folder")
        os.makedirs(os.path.join(folder, "inside"))
        refused = start_waiting(dict(os.environ, TMPDIR=folder))
        self.addCleanup(end_waiting, refused)
        stopped = start_waiting(dict(os.environ, TMPDIR=folder))
        self.addCleanup(end_waiting, stopped)

        send = signal.pidfd_send_signal

        def refusing(pidfd, number, *rest):
            if pid_of_pidfd(pidfd) == refused.pid:
                raise PermissionError(errno.EPERM, os.strerror(errno.EPERM))
            return send(pidfd, number, *rest)

        output = io.StringIO()
        with mock.patch.object(signal, "pidfd_send_signal", refusing), contextlib.redirect_stderr(output):
            guarded_run.clear_up(folder, "refusal-sample")
        output = output.getvalue()

        self.assertEqual(stopped.wait(), -signal.SIGTERM, output)
        self.assertIsNone(refused.poll(), output)
        self.assertFalse(os.path.exists(folder), output)
        self.assertIn("guarded_run: refusal-sample left 2 process(es) behind, stopping them:", output)
        self.assertIn(f"  {stopped.pid} cat\n", output)
        self.assertIn(f"guarded_run: cannot stop {refused.pid} cat of refusal-sample, left running: "
                      f"[Errno {errno.EPERM}] {os.strerror(errno.EPERM)}\n", output)

    def test_the_guard_names_a_process_it_cannot_watch_and_stops_it_only_through_a_handle(self):
        folder = os.path.join(self.work, "folder")
        cases = [
            # pidfd_open fails, the process's /proc folder opens: named, and stopped through the folder.
            ("too many open files", errno.EMFILE, True),
            # No pidfd_open in the kernel, and no /proc folder either: named, and left running.
            ("no pidfd_open", errno.ENOSYS, False),
        ]
        for name, number, folder_opens in cases:
            with self.subTest(name):
                unwatched = start_waiting(dict(os.environ, TMPDIR=folder))
                self.addCleanup(end_waiting, unwatched)
                watched = start_waiting(dict(os.environ, TMPDIR=folder))
                self.addCleanup(end_waiting, watched)
                pidfd_open = os.pidfd_open

                def failing(pid, *rest):
                    if pid == unwatched.pid:
                        raise OSError(number, os.strerror(number))
                    return pidfd_open(pid, *rest)

                output = io.StringIO()
                with contextlib.ExitStack() as patches:
                    patches.enter_context(mock.patch.object(os, "pidfd_open", failing))
                    if not folder_opens:
                        patches.enter_context(mock.patch.object(guarded_run, "open_process_folder", lambda pid: None))
                    patches.enter_context(contextlib.redirect_stderr(output))
                    guarded_run.clear_up(folder, "unwatched-sample")
                output = output.getvalue()

                self.assertEqual(watched.wait(), -signal.SIGTERM, output)
                self.assertIn("guarded_run: unwatched-sample left 2 process(es) behind, stopping them:", output)
                self.assertIn(f"guarded_run: {unwatched.pid} cat of unwatched-sample could not be watched: "
                              f"pidfd_open failed: [Errno {number}] {os.strerror(number)}\n", output)
                if folder_opens:
                    self.assertEqual(unwatched.wait(), -signal.SIGTERM, output)
                    self.assertNotIn("left running", output)
                else:
                    self.assertIsNone(unwatched.poll(), output)
                    self.assertIn(f"guarded_run: cannot stop {unwatched.pid} cat of unwatched-sample, left running: "
                                  "neither a process file descriptor nor its /proc folder could be opened, and a "
                                  "signal by its id alone could reach another process that took the id\n", output)

    def test_the_guard_signals_no_process_that_took_a_leftovers_id(self):
        namespace = ["unshare", "--user", "--map-root-user", "--pid", "--fork", "--kill-child",
                     "--mount-proc"]
        check = subprocess.run(namespace + ["true"], capture_output=True, text=True)
        if check.returncode != 0:
            self.skipTest(f"no process id namespace of this test's own: {check.stderr.strip()}")
        run = subprocess.run(namespace + [sys.executable, "-c", REUSED_ID, os.path.dirname(GUARD), PROBE],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        seen = json.loads(run.stdout)
        self.assertEqual(seen["found"], [seen["marked"]], "the guard finds the process of its folder")
        self.assertEqual(seen["live"], "SIGTERM", "the guard's signal reaches the process it found")
        self.assertEqual(seen["other"], seen["marked"], "the other process took the found process's id")
        self.assertEqual(seen["reused"], "none", "the guard's signal reached the process that took the id")


if __name__ == "__main__":
    unittest.main()
