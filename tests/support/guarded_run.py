#!/usr/bin/env python3
"""Runs one test command so that nothing of it outlives it, even when it is killed.

usage: guarded_run.py COMMAND [ARGUMENT...]

The command runs with TMPDIR set to a fresh folder of its own (korvane-test-* in the
inherited TMPDIR): whatever it puts in a temporary folder goes there, and every process it
starts carries that TMPDIR in its environment (the desktop tests pass it on to the program).
KORVANE_KEEP_DIR names the inherited temporary folder, for what a test is asked to keep.
When the command ends, the processes still carrying it (an Xvfb, a browser's crash handler
that left its parent) are stopped and the folder is removed.

CTest stops a test at its time limit with SIGKILL, sent to the test's process and to every
process below it, so nothing of the test can clear up after that. A watchdog started here
leaves the test's process tree first (it is a child of init then, out of CTest's reach) and
waits until this process is gone, however it went; then it clears up the same way.

The exit status is the command's (128 + N when signal N ended it).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Seconds the leftovers get to stop on SIGTERM (an Xvfb removes its lock file) before SIGKILL.
STOP_GRACE = 10


def processes_of(folder):
    """Ids of the processes (other than this one) whose environment holds TMPDIR=folder."""
    marker = b"TMPDIR=" + os.fsencode(folder)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if marker in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue  # ended meanwhile, or not ours to read
    return found


def signal_all(pids, number):
    for pid in pids:
        try:
            os.kill(pid, number)
        except ProcessLookupError:
            pass


def clear_up(folder):
    """Stops every process of the folder (SIGKILL after the grace) and removes the folder."""
    signal_all(processes_of(folder), signal.SIGTERM)
    deadline = time.monotonic() + STOP_GRACE
    while left := processes_of(folder):
        if time.monotonic() > deadline:
            signal_all(left, signal.SIGKILL)
        time.sleep(0.1)
    shutil.rmtree(folder, ignore_errors=True)


def start_watchdog(folder):
    """Starts the watchdog outside this process tree; returns the pipe end it watches."""
    read_end, write_end = os.pipe()  # neither end is passed on to the command
    first = os.fork()
    if first == 0:
        os.close(write_end)
        os.setsid()
        if os.fork() != 0:
            os._exit(0)  # the watchdog's parent goes at once: init adopts the watchdog
        try:
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)  # nothing of CTest's output pipe stays open here
            for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                signal.signal(number, signal.SIG_IGN)
            while os.read(read_end, 1):
                pass  # returns b"" once the guarding process is gone
            clear_up(folder)
        finally:
            os._exit(0)
    os.close(read_end)
    os.waitpid(first, 0)
    return write_end


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="korvane-test-")
    sys.stdout.flush()
    sys.stderr.flush()
    watched = start_watchdog(folder)
    try:
        env = dict(os.environ, TMPDIR=folder, KORVANE_KEEP_DIR=tempfile.gettempdir())
        command = subprocess.Popen(sys.argv[1:], env=env)
        while True:
            try:
                status = command.wait()
                break
            except KeyboardInterrupt:
                pass  # Ctrl-C reaches the command too; wait for it to end
    except OSError as error:
        print(f"guarded_run: {error}", file=sys.stderr, flush=True)
        status = 127
    finally:
        clear_up(folder)
        os.close(watched)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
