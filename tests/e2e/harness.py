"""Drives the real desktop program in a virtual display of its own.

Each test starts an Xvfb (it picks a free display number itself), runs
korvane-desktop in it with a private HOME and XDG folders, finds the window
with xdotool, reads the page from the window's content (straight from the X
server while it waits, with ImageMagick's import for the screenshots it keeps)
and clicks with xdotool. Page elements are found by their colours in the
screenshot; the colours are the converter page's own style sheet values.

CTest passes the paths in the environment:
  KORVANE_DESKTOP_PROGRAM  the built korvane-desktop
  KORVANE_TOOLS_DIR        the built tools (fake_sidecar, generate_match); by default
                           the tools/ folder beside the program
Set KORVANE_E2E_KEEP=1 to keep each test's folder (screenshots, output).

The tests wait for what they need (the window mapped, the page painted, the program ended)
without limits of their own: CTest's time limit is the guard. Each wait prints what it waits
for as it begins, so the output of a test stopped at that limit says where it stood.
"""

import atexit
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image, ImageChops
from Xlib import X, display
from Xlib.protocol import event

PROGRAM = os.environ["KORVANE_DESKTOP_PROGRAM"]
# The tools are built beside the program (build/<kind>/tools).
TOOLS = os.environ.get("KORVANE_TOOLS_DIR", os.path.join(os.path.dirname(PROGRAM), "tools"))
WINDOW_TITLE = "Korvane桌面端"
APPLICATION_ID = "com.korvane.replayconverter"
DIALOG_TITLE = "选择国服 .vrf 回放"

# Seconds between the lines that say a wait goes on.
REPORT_EVERY = 30


_started = time.monotonic()


def say(text):
    """One line of progress with the seconds since the test program started, written at once:
    a test killed the next moment still shows it."""
    print(f"[{time.monotonic() - _started:.1f} s] {text}", flush=True)


def wait_until(condition, what, interval=0.2):
    """Polls `condition` until it returns something true, saying what it waits for."""
    say(f"waiting for {what}")
    start = next_report = time.monotonic()
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() - next_report >= REPORT_EVERY:
            next_report = time.monotonic()
            say(f"still waiting for {what} ({next_report - start:.0f} s)")
        time.sleep(interval)


def running(pid):
    """Whether the process runs (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


# Colour tests for the page's elements.
def is_convert_red(p):
    """The enabled convert button's red gradient (#ff596c to #d72f49)."""
    r, g, b = p[:3]
    return r >= 200 and g <= 110 and b <= 130 and r - g >= 110


def near(colour, tolerance=4):
    """A colour test for one pixel; Screenshot.mask applies it to a whole screenshot at once."""
    def test(p):
        return all(abs(a - b) <= tolerance for a, b in zip(p[:3], colour))
    test.colour, test.tolerance = colour, tolerance
    return test


DISABLED_BUTTON = near((0x20, 0x2B, 0x3A))  # .convert:disabled
PICK_ICON = near((0x24, 0x47, 0x6A))        # the "+" tile of the pick button
RESULT_BOX = near((0x12, 0x31, 0x26))       # .result, shown after a conversion
ERROR_BOX = near((0x39, 0x19, 0x23))        # .error
ACTION_BUTTON = near((0x18, 0x24, 0x35))    # the result box's buttons


class Screenshot:
    def __init__(self, path=None, image=None):
        self.image = image if image is not None else Image.open(path).convert("RGB")
        self.width, self.height = self.image.size
        self.pixels = self.image.load()

    def column_runs(self, x, test, gap=0):
        """(top, bottom) of each run of rows whose pixel at column x passes `test`;
        runs at most `gap` rows apart count as one (text inside a button)."""
        runs = []
        for y in range(self.height):
            if not test(self.pixels[x, y]):
                continue
            if runs and y - runs[-1][1] <= gap + 1:
                runs[-1][1] = y
            else:
                runs.append([y, y])
        return [tuple(run) for run in runs]

    def row_extent(self, x, y, test):
        """(left, right) of the run of pixels on row y through x that pass `test`."""
        left = right = x
        while left > 0 and test(self.pixels[left - 1, y]):
            left -= 1
        while right < self.width - 1 and test(self.pixels[right + 1, y]):
            right += 1
        return left, right

    def block_on_centre_line(self, test, min_width, min_height):
        """Centre (x, y) of the first block crossing the vertical centre line that
        passes `test` over at least min_width x min_height pixels; else None.
        The width is measured just below the block's top edge, above any text."""
        x = self.width // 2
        for top, bottom in self.column_runs(x, test, gap=24):
            if bottom - top + 1 < min_height:
                continue
            left, right = self.row_extent(x, top + 3, test)
            if right - left + 1 >= min_width:
                return ((left + right) // 2, (top + bottom) // 2)
        return None

    def find_tile(self, test, size):
        """Centre of the first square tile of about `size` pixels passing `test`."""
        for y in range(0, self.height, 4):
            for x in range(0, self.width, 4):
                if test(self.pixels[x, y]):
                    left, right = self.row_extent(x, y, test)
                    if right - left + 1 >= size * 0.8:
                        return ((left + right) // 2, y + size // 3)
        return None

    def rightmost_in_rows(self, rows, test):
        """The rightmost pixel (x, y) passing `test` in the given rows."""
        for x in range(self.width - 1, -1, -1):
            for y in rows:
                if test(self.pixels[x, y]):
                    return (x - 6, y)
        return None

    def distinct_colours(self):
        return len(self.image.getcolors(maxcolors=1 << 24))

    def mask(self, test):
        """A greyscale image of the screenshot's size: 255 where the pixel passes `test` (a colour
        test that `near` made), else 0. Worked out by the imaging library for all pixels at once,
        where a test per pixel in Python takes about a second for a whole window."""
        bands = [band.point(lambda value, want=want: 255 if abs(value - want) <= test.tolerance else 0)
                 for band, want in zip(self.image.split(), test.colour)]
        return ImageChops.multiply(ImageChops.multiply(bands[0], bands[1]), bands[2])


# The tests' folders, removed at the latest when this process exits: a SIGTERM, or a
# Ctrl-C between a test's end and its cleanups, leaves nothing either. (Under CTest the
# folders sit in tests/support/guarded_run.py's folder, removed even after a SIGKILL.)
_folders = []


def _remove_folders():
    for folder in _folders:
        shutil.rmtree(folder, ignore_errors=True)


atexit.register(_remove_folders)
signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))


class DesktopTest(unittest.TestCase):
    """Starts Xvfb and gives each test a private home; the program is started by the test."""

    def setUp(self):
        if os.environ.get("KORVANE_E2E_KEEP"):
            # Outside the folder that tests/support/guarded_run.py removes after the test.
            self.work = tempfile.mkdtemp(prefix="korvane-e2e-", dir=os.environ.get("KORVANE_KEEP_DIR"))
            print(f"keeping {self.work}")  # screenshots and the program's output, for a look
        else:
            self.work = tempfile.mkdtemp(prefix="korvane-e2e-")
            _folders.append(self.work)
            self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.process = None
        self.connection = None  # the test's own connection to its display, for look()
        self.display = self.start_xvfb()
        if os.environ.get("KORVANE_E2E_KEEP"):
            self.addCleanup(self.x, "import", "-window", "root", os.path.join(self.work, "final.png"))

    def start_xvfb(self):
        """Starts Xvfb on a display number of this test's own and waits until it is ready.

        Numbers start from the test's process id, far from the usual low ones, so that
        tests running side by side never meet a display that another test is just
        tearing down; a number in use makes Xvfb exit, and the next one is tried."""
        first = 100 + os.getpid() % 5000
        for number in range(first, first + 50):
            read_end, write_end = os.pipe()
            xvfb = subprocess.Popen(
                # -noreset: by default the server resets whenever its last client leaves (each
                # xdotool or import call is a client), and a program that connects during
                # the reset is refused with "cannot open display".
                ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "1920x1200x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            say(f"waiting for Xvfb on :{number}")
            with os.fdopen(read_end, "rb") as pipe:
                ready = pipe.readline()  # Xvfb writes the number once it accepts clients
            if ready.strip() == str(number).encode():
                self.addCleanup(self.stop, xvfb)
                return f":{number}"
            self.stop(xvfb)
        raise AssertionError("no free display for Xvfb")

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def base_environment(self):
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_RUNTIME_DIR": self.work,
            "DISPLAY": self.display,
            # No session bus here: keep GTK from looking for one.
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        }
        # TMPDIR marks the program as this test's for tests/support/guarded_run.py.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"):
            if name in os.environ:
                env[name] = os.environ[name]
        return env

    def fake_launcher(self):
        """Puts an xdg-open first on PATH that records its argument; returns the log path."""
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir, exist_ok=True)
        log = os.path.join(self.work, "launcher.log")
        script = os.path.join(bin_dir, "xdg-open")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{log}'\n")
        os.chmod(script, 0o755)
        return bin_dir, log

    def write_offline_catalog(self, env, lineups):
        """Puts an offline catalog of `lineups` in the program's data folder; returns the folder."""
        app_data = os.path.join(env["XDG_DATA_HOME"], APPLICATION_ID)
        os.makedirs(app_data)
        with open(os.path.join(app_data, "published-lineups.json"), "w", encoding="utf-8") as f:
            json.dump({"lineups": lineups}, f, ensure_ascii=False)
        return app_data

    def generate_match(self, vrf_path):
        """A small synthetic match: its exports folder and the replay stand-in."""
        exports = os.path.join(self.work, "exports")
        os.makedirs(os.path.dirname(vrf_path), exist_ok=True)
        subprocess.run([os.path.join(TOOLS, "generate_match"), "--seed", "3", "--rounds", "2",
                        "--movement-lines", "2000", "--event-lines", "400",
                        "--out", exports, "--vrf", vrf_path], check=True)
        return exports

    def start_program(self, arguments=(), env=None, program=PROGRAM):
        env = env if env is not None else self.base_environment()
        self.stdout_path = os.path.join(self.work, "program.out")
        self.stderr_path = os.path.join(self.work, "program.err")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([program, *arguments], env=env, stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.process)
        return self.process

    def program_stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def x(self, *arguments):
        """Runs one X tool in the test's display and returns its output."""
        env = dict(os.environ, DISPLAY=self.display)
        run = subprocess.run(list(arguments), env=env, capture_output=True, text=True)
        if run.returncode != 0:
            state = "running" if self.process is None or self.process.poll() is None else \
                f"ended with {self.process.returncode}:\n{self.program_stderr()}"
            raise AssertionError(f"{' '.join(arguments)} failed ({run.returncode}): {run.stderr}\n"
                                 f"the program is {state}")
        return run.stdout

    def find_window(self, title):
        """The id of the visible window named exactly `title`, or None."""
        env = dict(os.environ, DISPLAY=self.display)
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                               env=env, capture_output=True, text=True)
        for window in found.stdout.split():
            name = subprocess.run(["xdotool", "getwindowname", window], env=env,
                                  capture_output=True, text=True).stdout
            if name.rstrip("\n") == title:
                return window
        return None

    def check_running(self, what):
        """Fails when the program has ended while the test waits for `what`."""
        if self.process is not None and self.process.poll() is not None:
            raise AssertionError(f"the program ended with {self.process.returncode} while the test "
                                 f"waited for {what}:\n{self.program_stderr()}")

    def wait_for(self, condition, what, interval=0.2):
        """wait_until for something the running program brings: fails when the program ends."""
        def running_condition():
            self.check_running(what)
            return condition()
        return wait_until(running_condition, what, interval)

    def wait_for_window(self, title):
        return self.wait_for(lambda: self.find_window(title), f"the window {title!r}")

    def grab(self, connection, window):
        """The window's content read straight from the X server (much faster than import);
        None while the window cannot be read (not yet viewable)."""
        try:
            target = connection.create_resource_object("window", int(window))
            geometry = target.get_geometry()
            raw = target.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap, 0xFFFFFFFF).data
        except Exception:  # Xlib raises its own error kinds for a window that is not viewable yet
            return None
        return Screenshot(image=Image.frombytes("RGB", (geometry.width, geometry.height), raw, "raw", "BGRX"))

    def screenshot(self, window, name="shot"):
        """A screenshot kept as NAME.png in the test's folder (for an artifact or a look)."""
        path = os.path.join(self.work, f"{name}.png")
        self.x("import", "-window", window, path)
        return Screenshot(path)

    def look(self, window):
        """What the window shows now, read over the test's own connection to its display; None while
        the window cannot be read. Waits look many times a second: this takes a few hundredths of
        a second, where a screenshot file through import takes several times as long in a process
        of its own, which a busy machine feels."""
        if self.connection is None:
            self.connection = display.Display(self.display)
            self.addCleanup(self.connection.close)  # before Xvfb stops: cleanups run last first
        return self.grab(self.connection, window)

    def look_for(self, window, find):
        """`find(look)` once, or None while the window cannot be read."""
        shot = self.look(window)
        return None if shot is None else find(shot)

    def wait_for_screen(self, window, find, what):
        """Looks at the window until `find(screenshot)` returns something."""
        return self.wait_for(lambda: self.look_for(window, find), what, interval=0.25)

    def wait_for_steady_screen(self, window, find, what):
        """Like wait_for_screen, but takes what `find` returns only when the next screenshot gives
        the same: the page has come to rest. WebKit scrolls smoothly, so a control may first show
        while a wheel scroll or a scroll into view is still moving it, and a click at that place
        would land beside it."""
        last = [None]

        def steady(shot):
            found = find(shot)
            previous, last[0] = last[0], found
            return found if found is not None and found == previous else None
        return self.wait_for(lambda: self.look_for(window, steady), what, interval=0.5)

    def click(self, window, point):
        self.x("xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]), "click", "1")

    def click_until(self, window, point, find, what, retry_after=15):
        """Clicks `point`, then looks at the window until `find(screenshot)` returns something,
        clicking again when nothing came for `retry_after` seconds. Only for clicks that mean the
        same however often they land (choosing an item): the page rebuilds its markup whenever
        the catalog arrives, and a click whose press and release fall on either side of that
        rebuild reaches no control."""
        say(f"waiting for {what}")
        while True:
            self.click(window, point)
            click_again = time.monotonic() + retry_after
            while time.monotonic() < click_again:
                self.check_running(what)
                found = self.look_for(window, find)
                if found:
                    return found
                time.sleep(0.25)
            say(f"clicking again, still waiting for {what}")

    def close_window(self, window):
        """Asks the window to close, as a window manager's close button does."""
        connection = display.Display(self.display)
        try:
            target = connection.create_resource_object("window", int(window))
            protocols = connection.intern_atom("WM_PROTOCOLS")
            delete = connection.intern_atom("WM_DELETE_WINDOW")
            message = event.ClientMessage(window=target, client_type=protocols,
                                          data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            target.send_event(message, event_mask=X.NoEventMask)
            connection.flush()
        finally:
            connection.close()

    def close_and_wait(self, window):
        """Closes the window as a window manager's close button does and returns the
        program's exit status once it has ended.

        Under Xvfb without a window manager GTK now and then lets the first close
        request pass unseen (the window stays, the next request closes it; the cause
        is not ours to find in GTK), so the request is repeated every two seconds
        while the window is still there, as a user would click close again."""
        def ended():
            if self.find_window(WINDOW_TITLE) == window:
                self.close_window(window)
            try:
                self.process.wait(2)
                return True
            except subprocess.TimeoutExpired:
                return False
        wait_until(ended, "the program to end after its window was closed", interval=0)
        return self.process.returncode

    # Elements of the converter page.
    @staticmethod
    def convert_button(shot):
        return shot.block_on_centre_line(is_convert_red, min_width=500, min_height=30)

    @staticmethod
    def disabled_convert_button(shot):
        return shot.block_on_centre_line(DISABLED_BUTTON, min_width=500, min_height=30)
