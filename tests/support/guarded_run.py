#!/usr/bin/env python3
"""Runs one test command so that nothing of it outlives it, even when it is killed.

usage: guarded_run.py [--test NAME] COMMAND [ARGUMENT...]

The command runs with TMPDIR set to a fresh folder of its own (korvane-test-* in the
inherited TMPDIR): whatever it puts in a temporary folder goes there, and every process it
starts carries that TMPDIR in its environment (the desktop tests pass it on to the program).
KORVANE_KEEP_DIR names the inherited temporary folder, for what a test is asked to keep.
When the command ends, the processes still carrying it (an Xvfb, a browser's crash handler
that left its parent) are stopped and the folder is removed; the guard names them on its
standard error together with the test (NAME, else the command line).

Each process is signalled through a process file descriptor opened before its environment
is read and checked to still hold the process after the read, so a signal reaches the
process whose TMPDIR was seen or none: never another program that got its id meanwhile. A
process that may not be signalled (PermissionError) is named and left; the clear-up goes on.
Only ESRCH from pidfd_open means that a process has ended. When pidfd_open fails otherwise
(EMFILE, ENOSYS, ...), the process's /proc folder, opened before its environment is read
through it, serves as its handle in the same way; a process of the test that not even that
folder can be opened for is named as one that could not be watched and left running, since
a signal by its id alone could reach another program that took the id.

CTest stops a test at its time limit with SIGKILL, sent to the test's process and to every
process below it, so nothing of the test can clear up after that. A watchdog started here
leaves the test's process tree first (it is a child of init then, out of CTest's reach) and
waits until this process is gone, however it went; then it clears up the same way (with no
output left to name anything in: CTest has stopped reading).

The exit status is the command's (128 + N when signal N ended it).
"""

import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Seconds the leftovers get to stop on SIGTERM (an Xvfb removes its lock file) before SIGKILL.
STOP_GRACE = 10


def not_reaped(pidfd):
    """Whether the process of `pidfd` has not been reaped yet, so that its id is still its own."""
    try:
        signal.pidfd_send_signal(pidfd, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True  # it is there, only not ours to signal
    return True


class Process:
    """A process found carrying a folder's TMPDIR, held by a process file descriptor (or its
    /proc folder, which the kernel takes in its place). `unwatched` is the error that kept
    pidfd_open from opening one, else None; `pidfd` is None when no handle could be opened."""

    def __init__(self, pid, pidfd, command, unwatched=None):
        self.pid = pid
        self.pidfd = pidfd
        self.command = command
        self.unwatched = unwatched

    def __str__(self):
        return f"{self.pid} {self.command}"

    def send(self, number):
        """Sends signal `number` to this process (nothing once it has been reaped); returns the
        PermissionError when the process may not be signalled, else None."""
        try:
            signal.pidfd_send_signal(self.pidfd, number)
        except ProcessLookupError:
            pass
        except PermissionError as error:
            return error
        return None

    def close(self):
        if self.pidfd is not None:
            os.close(self.pidfd)


def read_environment_and_command(pid, folder=None):
    """The environment (a list of NAME=VALUE byte strings) and the command line of process `pid`,
    read through its /proc folder's descriptor `folder` when one is given."""
    def read(name):
        if folder is None:
            return open(f"/proc/{pid}/{name}", "rb")
        return open(name, "rb", opener=lambda path, flags: os.open(path, flags, dir_fd=folder))
    with read("environ") as f:
        environment = f.read().split(b"\0")
    with read("cmdline") as f:
        command = shlex.join(os.fsdecode(part) for part in f.read().split(b"\0")[:-1])
    return environment, command


def open_process_folder(pid):
    """A descriptor of the /proc folder of process `pid`, or None when it cannot be opened."""
    try:
        return os.open(f"/proc/{pid}", os.O_RDONLY | os.O_DIRECTORY)
    except OSError:
        return None


def open_if_marked(pid, marker):
    """The process `pid` as a Process when its environment holds `marker`, else None."""
    unwatched = folder = None
    try:
        pidfd = os.pidfd_open(pid)
    except ProcessLookupError:
        return None  # ended meanwhile
    except OSError as error:
        # Not a sign that the process has ended: its /proc folder is the handle instead.
        unwatched = error
        pidfd = folder = open_process_folder(pid)
    try:
        environment, command = read_environment_and_command(pid, folder)
        # The id named the handle's process when the handle was opened. If that process is not
        # reaped yet, no other process can have had the id in between: what was read is its.
        # (Without a handle what was read is that of the process that has the id now.)
        if marker in environment and (pidfd is None or not_reaped(pidfd)):
            return Process(pid, pidfd, command, unwatched)
    except OSError:
        pass  # ended meanwhile, or not ours to read
    if pidfd is not None:
        os.close(pidfd)
    return None


def processes_of(folder):
    """The processes (other than this one) whose environment holds TMPDIR=folder; the caller
    closes them."""
    marker = b"TMPDIR=" + os.fsencode(folder)
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != os.getpid():
            if process := open_if_marked(int(entry), marker):
                found.append(process)
    return found


def say(text):
    print(f"guarded_run: {text}", file=sys.stderr, flush=True)


def clear_up(folder, test):
    """Stops every process of the folder and removes the folder. Each process gets SIGTERM when
    it is first found and SIGKILL after the grace. The processes found are named on standard
    error as the leftovers of `test`, and so is each that may not be signalled, or that could
    not be watched through a process file descriptor and has no handle at all: that one is left
    running and not waited for.

    Between rounds of the scan the processes are told apart by id: an id once named is not
    named or sent SIGTERM again, an id once refused is not signalled again. Each such id was
    a process of the folder; should it end and a new process of the test take its id, the new
    one only waits for the SIGKILL (or is left, after a refusal). Signals still go through the
    handle (process file descriptor or /proc folder) of each round's scan, so none reaches a
    process without the mark."""
    named = set()
    refused = set()
    deadline = time.monotonic() + STOP_GRACE
    while True:
        found = processes_of(folder)
        try:
            stopping = [p for p in found if p.pid not in refused]
            if not stopping:
                break
            if new := [p for p in stopping if p.pid not in named]:
                lines = "".join(f"\n  {p}" for p in new)
                say(f"{test} left {len(new)} process(es) behind, stopping them:{lines}")
            late = time.monotonic() > deadline
            for process in stopping:
                if process.pid in named and not late:
                    continue  # has had its SIGTERM
                if process.unwatched and process.pid not in named:
                    say(f"{process} of {test} could not be watched: pidfd_open failed: {process.unwatched}")
                named.add(process.pid)
                if process.pidfd is None:
                    refused.add(process.pid)
                    say(f"cannot stop {process} of {test}, left running: neither a process file descriptor "
                        "nor its /proc folder could be opened, and a signal by its id alone could reach "
                        "another process that took the id")
                elif error := process.send(signal.SIGKILL if late else signal.SIGTERM):
                    refused.add(process.pid)
                    say(f"cannot stop {process} of {test}, left running: {error}")
        finally:
            for process in found:
                process.close()
        time.sleep(0.1)
    shutil.rmtree(folder, ignore_errors=True)


def start_watchdog(folder, test):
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
            clear_up(folder, test)
        finally:
            os._exit(0)
    os.close(read_end)
    os.waitpid(first, 0)
    return write_end


def main():
    arguments = sys.argv[1:]
    test = None
    if arguments[:1] == ["--test"] and len(arguments) >= 2:
        test, arguments = arguments[1], arguments[2:]
    if not arguments:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    test = test or shlex.join(arguments)
    folder = tempfile.mkdtemp(prefix="korvane-test-")
    sys.stdout.flush()
    sys.stderr.flush()
    watched = start_watchdog(folder, test)
    try:
        env = dict(os.environ, TMPDIR=folder, KORVANE_KEEP_DIR=tempfile.gettempdir())
        command = subprocess.Popen(arguments, env=env)
        while True:
            try:
                status = command.wait()
                break
            except KeyboardInterrupt:
                pass  # Ctrl-C reaches the command too; wait for it to end
    except OSError as error:
        say(str(error))
        status = 127
    finally:
        clear_up(folder, test)
        os.close(watched)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())
