#!/usr/bin/python3
"""Start-up benchmark: time from starting the program to the converter page's
first render (its disabled convert button on screen) under Xvfb.

    KORVANE_DESKTOP_PROGRAM=build/release/korvane-desktop bench/startup_bench.py [runs]

Each run starts a fresh Xvfb and a fresh program; screenshots are taken as fast
as ImageMagick allows (about every 60 ms), so a figure is good to that step.
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from harness import START_LIMIT, WINDOW_TITLE, DesktopTest, wait_until  # noqa: E402

RUNS = int(sys.argv.pop(1)) if len(sys.argv) > 1 else 5
timings = []


class StartupBench(DesktopTest):
    def test_time_to_first_render(self):
        for _ in range(RUNS):
            start = time.monotonic()
            self.start_program()
            window = self.wait_for_window(WINDOW_TITLE)
            wait_until(lambda: self.disabled_convert_button(self.screenshot(window)), START_LIMIT,
                       "the first render", interval=0.0)
            timings.append(time.monotonic() - start)
            self.assertEqual(self.close_and_wait(window, 30), 0)


if __name__ == "__main__":
    result = unittest.main(exit=False).result
    if timings:
        ordered = sorted(timings)
        print(f"start to first render over {len(timings)} runs: median {ordered[len(ordered) // 2]:.2f} s, "
              f"best {ordered[0]:.2f} s, worst {ordered[-1]:.2f} s")
    sys.exit(0 if result.wasSuccessful() else 1)
