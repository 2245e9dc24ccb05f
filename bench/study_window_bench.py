#!/usr/bin/python3
"""The study page over a large catalog in the real WebKitGTK window: time from a key press or a
click (sent straight to the X server through XTEST) to the window's pixels showing its result,
read from the X server in a tight loop. The counterpart of study_views_bench.mjs in chromium.

    KORVANE_STUDY_PROGRAM=build/dev/tests/study_window bench/study_window_bench.py [lineups] [runs]

study_window is the desktop program built to start on the study page (tests/CMakeLists.txt). The
offline catalog holds `lineups` lineups (default 5000) on one map, one in five of sova's (1,000
markers at 5,000); the site address is a closed port, so the catalog comes from the offline file.
The learning store starts empty (the chromium benchmark seeds its lists). What is timed:
  - a keystroke in the library's search box and in the map view's (the typed character shows);
  - a switch to the library, the dashboard and the map (the top bar's title changes);
  - the map with sova's markers, from the dashboard;
  - with sova's markers on the map: a keystroke in the search box, and a quarter turn of the map
    (the dock's angle changes).
Beside each keystroke in the map view, whether the map's pixels (a band across the picture and
its markers) differed at any moment from the event to half a second after the typed character
showed: a keystroke changes nothing on the map, so any difference is the picture blinking.
Pixel places are those of the page at the window's size, 1500 x 940.
"""

import json
import os
import socket
import statistics
import sys
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("KORVANE_DESKTOP_PROGRAM", os.path.join(ROOT, "build", "dev", "korvane-desktop"))
STUDY_PROGRAM = os.environ.get("KORVANE_STUDY_PROGRAM", os.path.join(ROOT, "build", "dev", "tests", "study_window"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from Xlib import X, XK, display  # noqa: E402
from Xlib.ext import xtest  # noqa: E402

from harness import WINDOW_TITLE, DesktopTest, wait_until  # noqa: E402

LINEUPS = int(sys.argv.pop(1)) if len(sys.argv) > 1 else 5000
RUNS = int(sys.argv.pop(1)) if len(sys.argv) > 1 else 5
NAV = {"map": (118, 124), "dashboard": (118, 163), "library": (118, 397)}
SEARCH_BOX = (940, 20, 445, 20)     # x, y, width, height: the search box's text
TITLE = (250, 16, 200, 28)          # the top bar's title
SOVA = (297, 655)                   # sova's portrait, the first of the map's agents
TURN_RIGHT = (1380, 859)            # the dock's "↷"
ANGLE = (1362, 818, 36, 20)         # the dock's angle, between its turn buttons
MAP_BAND = (575, 540, 760, 3)       # a band across the map picture, below its middle
OTHER_AGENTS = ["fade", "gekko", "omen", "viper"]
SLOTS = ["ability1", "ability2", "grenade", "ultimate"]
timings = {}
cpu_times = {}
blinks = {}
TICK_MS = 1000 / os.sysconf("SC_CLK_TCK")


def tree_cpu_ms(root_pid):
    """CPU time (user and system) used so far by a process and all its descendants (WebKit's web
    and network processes), in milliseconds: a figure that a busy machine disturbs far less
    than the wall time."""
    children = {}
    total = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
        total[int(entry)] = (int(fields[11]) + int(fields[12])) * TICK_MS
    used, pending = 0.0, [root_pid]
    while pending:
        pid = pending.pop()
        used += total.get(pid, 0.0)
        pending.extend(children.get(pid, []))
    return used


def catalog(count):
    return [{
        "id": i + 1, "title": f"点位 {i + 1}", "mapId": "ascent",
        "agentId": "sova" if i % 5 == 0 else OTHER_AGENTS[i % 4],
        "abilityId": ("sova" if i % 5 == 0 else OTHER_AGENTS[i % 4]) + "-" + SLOTS[i % 4],
        "side": "防守" if i % 2 else "进攻",
        "utilityPosition": {"x": (i * 37) % 97 + 1.5, "y": (i * 53) % 97 + 1.5},
    } for i in range(count)]


class StudyWindowBench(DesktopTest):
    def region(self, box):
        x, y, width, height = box
        return self.window.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data

    def timed(self, name, act, box, steady=None):
        """Milliseconds from `act` (an XTEST event) to a change of the pixels in `box`. With a
        `steady` box, also whether its pixels differed at any moment from the event to half a
        second after the change."""
        before = self.region(box)
        steady_before = self.region(steady) if steady else None
        changed = False
        cpu_before = tree_cpu_ms(self.process.pid)
        start = time.monotonic()
        act()
        self.connection.sync()
        while self.region(box) == before:
            changed = changed or (steady is not None and self.region(steady) != steady_before)
            if time.monotonic() - start > 30:
                self.screenshot(self.window_id, "unchanged")
                raise AssertionError(f"{name}: nothing changed within 30 s")
        timings.setdefault(name, []).append((time.monotonic() - start) * 1000)
        rest = time.monotonic() + 0.5  # let the page come to rest (the map image arrives after each render)
        while time.monotonic() < rest:
            if steady is None or changed:
                time.sleep(max(0.0, rest - time.monotonic()))
            else:
                changed = self.region(steady) != steady_before
        if steady is not None:
            blinks.setdefault(name, []).append(changed)
        cpu_times.setdefault(name, []).append(tree_cpu_ms(self.process.pid) - cpu_before)

    def key(self, name):
        code = self.connection.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.connection, X.KeyPress, code)
        xtest.fake_input(self.connection, X.KeyRelease, code)

    def press(self, point):
        self.x("xdotool", "mousemove", "--window", self.window_id, str(point[0]), str(point[1]))
        return lambda: (xtest.fake_input(self.connection, X.ButtonPress, 1),
                        xtest.fake_input(self.connection, X.ButtonRelease, 1))

    def test_study_page_over_a_large_catalog(self):
        env = self.base_environment()
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            env["KORVANE_DESKTOP_URL"] = f"http://127.0.0.1:{probe.getsockname()[1]}"
        self.write_offline_catalog(env, catalog(LINEUPS))
        self.start_program(env=env, program=STUDY_PROGRAM)
        self.window_id = self.wait_for_window(WINDOW_TITLE)
        self.connection = display.Display(self.display)
        self.addCleanup(self.connection.close)
        self.window = self.connection.create_resource_object("window", int(self.window_id))
        wait_until(lambda: self.grab(self.connection, self.window_id), "a readable window")
        time.sleep(5)  # the offline catalog, then the failed sync's fallback to it
        for _ in range(RUNS):
            for view in ("library", "dashboard", "map"):
                self.timed(f"switch to {view}", self.press(NAV[view]), TITLE)
        self.click(self.window_id, SOVA)
        time.sleep(2)
        for _ in range(RUNS):
            self.timed("switch to dashboard", self.press(NAV["dashboard"]), TITLE)
            self.timed("switch to map, sova's markers", self.press(NAV["map"]), TITLE)
        for view in ("library", "map"):
            # A click that falls into a render of the map (most of a second here) reaches no
            # control: give each view time to come to rest before the search box is clicked.
            self.click(self.window_id, NAV[view])
            time.sleep(3)
            self.click(self.window_id, (SEARCH_BOX[0] + 200, SEARCH_BOX[1] + 10))
            self.x("xdotool", "windowfocus", "--sync", self.window_id)
            time.sleep(1)
            name = "map search keystroke, sova's markers" if view == "map" else f"{view} search keystroke"
            for _ in range(RUNS):
                for key in ("1", "2", "3", "BackSpace", "BackSpace", "BackSpace"):
                    self.timed(name, lambda key=key: self.key(key), SEARCH_BOX,
                               steady=MAP_BAND if view == "map" else None)
        for _ in range(RUNS):
            self.timed("map turn, sova's markers", self.press(TURN_RIGHT), ANGLE)


def report():
    load = " ".join(f"{value:.1f}" for value in os.getloadavg())
    print(f"{LINEUPS} lineups, {RUNS} runs, load average {load}; ms from the X event to changed pixels, and "
          f"the program's CPU ms (all its processes) from the event to half a second after the change")
    for name, values in timings.items():
        blinked = f"   map changed in {sum(blinks[name])} of {len(blinks[name])}" if name in blinks else ""
        print(f"{name:36} median {statistics.median(values):7.1f}   max {max(values):7.1f}   "
              f"CPU median {statistics.median(cpu_times[name]):7.1f}   ({len(values)} samples){blinked}")


if __name__ == "__main__":
    result = unittest.main(argv=sys.argv[:1], exit=False).result
    report()
    sys.exit(0 if result.wasSuccessful() else 1)
