#!/usr/bin/python3
"""Start-up benchmark: time from starting a program to its page's first paint under Xvfb,
for korvane-desktop (the converter page: its disabled convert button on screen) and for the
floor (bench/startup_floor.cpp: the least a GTK 3 + WebKitGTK 4.1 program does to paint one
static dark page through a custom scheme), in turns within the same run.

    bench/startup_bench.py [runs]          (default 7 runs of each)

The programs default to build/release/korvane-desktop and build/release/bench/startup_floor;
KORVANE_DESKTOP_PROGRAM and KORVANE_STARTUP_FLOOR name others. The run has one Xvfb and one private HOME of its own, so
every start after the first finds warm caches, as a user's does. The window is looked for right after the start and its centre line is
read straight from the X server (two one-pixel columns) in a tight loop, so a figure is good
to a few milliseconds. Prints the medians, best and worst, and the ratio of the two medians.
"""

import os
import statistics
import subprocess
import sys
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("KORVANE_DESKTOP_PROGRAM", os.path.join(ROOT, "build", "release", "korvane-desktop"))
FLOOR = os.environ.get("KORVANE_STARTUP_FLOOR", os.path.join(ROOT, "build", "release", "bench", "startup_floor"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from Xlib import X, display  # noqa: E402

from harness import DISABLED_BUTTON, PROGRAM, WINDOW_TITLE, DesktopTest  # noqa: E402

# A start that paints nothing within this many seconds ends the benchmark: it measures, it does
# not wait out a broken program.
START_LIMIT = 90

FLOOR_TITLE = "startup floor"
RUNS = int(sys.argv.pop(1)) if len(sys.argv) > 1 else 7
timings = {"floor": [], "korvane-desktop": []}


def painted(connection, window):
    """True once two columns 300 pixels either side of the window's centre show the
    disabled-button colour over the same 30 rows: the convert button (the columns pass
    either side of its label), or the floor page's block."""
    geometry = window.get_geometry()
    centre = geometry.width // 2
    columns = []
    for x in (centre - 300, centre + 300):
        raw = window.get_image(x, 0, 1, geometry.height, X.ZPixmap, 0xFFFFFFFF).data
        columns.append([DISABLED_BUTTON((raw[i + 2], raw[i + 1], raw[i])) for i in range(0, len(raw), 4)])
    run = 0
    for row in zip(*columns):
        run = run + 1 if all(row) else 0
        if run >= 30:
            return True
    return False


class StartupBench(DesktopTest):
    def time_to_first_paint(self, program, title):
        """Seconds from starting `program` to its first paint; ends it again."""
        connection = display.Display(self.display)
        self.addCleanup(connection.close)
        start = time.monotonic()
        self.process = subprocess.Popen([program], env=self.base_environment(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop, self.process)
        window_id = None
        while time.monotonic() - start < START_LIMIT:
            if self.process.poll() is not None:
                raise AssertionError(f"{program} ended with {self.process.returncode}")
            if window_id is None:
                window_id = self.find_window(title)
                continue
            try:
                if painted(connection, connection.create_resource_object("window", int(window_id))):
                    elapsed = time.monotonic() - start
                    break
            except Exception:  # the window may not be viewable for a moment after it appears
                pass
        else:
            raise AssertionError(f"{program} painted nothing within {START_LIMIT} s")
        self.stop(self.process)  # only the start-up is measured; how it ends is tested elsewhere
        return elapsed

    def test_first_paint_against_the_floor(self):
        for run in range(RUNS):
            # Alternate which one starts first, so that neither always meets a warmer machine.
            order = [("floor", FLOOR, FLOOR_TITLE), ("korvane-desktop", PROGRAM, WINDOW_TITLE)]
            for name, program, title in order if run % 2 == 0 else reversed(order):
                timings[name].append(self.time_to_first_paint(program, title))


def report():
    for name, values in timings.items():
        if values:
            ordered = sorted(values)
            print(f"{name}: start to first paint over {len(values)} runs: median {statistics.median(values):.3f} s, "
                  f"best {ordered[0]:.3f} s, worst {ordered[-1]:.3f} s")
    if timings["floor"] and len(timings["floor"]) == len(timings["korvane-desktop"]):
        ratio = statistics.median(timings["korvane-desktop"]) / statistics.median(timings["floor"])
        print(f"ratio of the medians (korvane-desktop / floor): {ratio:.2f}")


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], exit=False).result
    report()
    sys.exit(0 if result.wasSuccessful() else 1)
