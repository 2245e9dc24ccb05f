"""The window: its page, title, sizes, and closing it."""

import os
import re
import shutil
import unittest

from harness import PICK_ICON, START_LIMIT, WINDOW_TITLE, DesktopTest


class WindowTest(DesktopTest):
    def test_window_shows_the_converter_page_and_closing_it_ends_the_program(self):
        self.start_program()
        window = self.wait_for_window(WINDOW_TITLE)

        # The converter page without a start-up replay: the pick button is there
        # and the convert button is disabled until a replay is chosen.
        self.wait_for_screen(window, self.disabled_convert_button, START_LIMIT, "the disabled convert button")
        shot = self.screenshot(window, "page")
        # Kept as the run's artifact: the rendered page with its Chinese text.
        artifacts = os.environ.get("KORVANE_E2E_ARTIFACTS")
        if artifacts:
            os.makedirs(artifacts, exist_ok=True)
            shutil.copyfile(os.path.join(self.work, "page.png"), os.path.join(artifacts, "converter-page.png"))
        self.assertEqual((shot.width, shot.height), (1500, 940))
        self.assertGreater(shot.distinct_colours(), 200, "the page looks blank")
        self.assertIsNotNone(shot.find_tile(PICK_ICON, 48), "no pick button")
        self.assertIsNone(self.convert_button(shot), "the convert button is enabled without a replay")

        self.assertEqual(self.x("xdotool", "getwindowname", window).rstrip("\n"), WINDOW_TITLE)
        geometry = self.x("xdotool", "getwindowgeometry", window)
        self.assertIn("Geometry: 1500x940", geometry)
        hints = self.x("xprop", "-id", window, "WM_NORMAL_HINTS", "WM_CLASS", "WM_WINDOW_ROLE")
        self.assertRegex(hints, r"program specified minimum size: 1100 by 700")
        self.assertNotRegex(hints, r"program specified maximum size", "the window must be resizable")
        self.assertIn('WM_CLASS(STRING) = "korvane-desktop"', hints)
        self.assertIn('WM_WINDOW_ROLE(STRING) = "main"', hints)

        self.assertEqual(self.close_and_wait(window, 30), 0, self.program_stderr())
        self.assertFalse(re.search(r"page call failed|main loop task failed", self.program_stderr()))


if __name__ == "__main__":
    unittest.main()
