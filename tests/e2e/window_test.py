"""The window: its page, title, sizes, icon, first frames, scrollbar, and closing it."""

import os
import re
import shutil
import unittest

from PIL import Image
from Xlib import Xatom, display

from harness import PICK_ICON, WINDOW_TITLE, DesktopTest, near

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Light: any channel above this. The page's backdrop (#080d14) and its glow (#192d46) stay far
# below it; the toolkit's light grey (#f6f5f4) and a web view's default white are far above.
LIGHT = 0x60
SCROLLBAR_THUMB = near((0x3A, 0x4B, 0x61))  # the page's ::-webkit-scrollbar-thumb


def window_icons(display_name, window):
    """The window's _NET_WM_ICON as {(width, height): [ARGB pixel, ...]}."""
    connection = display.Display(display_name)
    try:
        target = connection.create_resource_object("window", int(window))
        prop = target.get_full_property(connection.intern_atom("_NET_WM_ICON"), Xatom.CARDINAL)
    finally:
        connection.close()
    values = list(prop.value) if prop else []
    icons = {}
    while len(values) >= 2:
        width, height = values[0], values[1]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


def argb(pixel):
    r, g, b, a = pixel
    return (a << 24) | (r << 16) | (g << 8) | b


class WindowTest(DesktopTest):
    def test_window_shows_the_converter_page_and_closing_it_ends_the_program(self):
        self.start_program()
        window = self.wait_for_window(WINDOW_TITLE)

        # The converter page without a start-up replay: the pick button is there
        # and the convert button is disabled until a replay is chosen.
        self.wait_for_screen(window, self.disabled_convert_button, "the disabled convert button")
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

        self.assertEqual(self.close_and_wait(window), 0, self.program_stderr())
        self.assertFalse(re.search(r"page call failed|main loop task failed", self.program_stderr()))

    def test_no_light_frame_shows_before_the_page_has_painted(self):
        """Every frame of the window from its first mapped one until the converter page shows
        is in the page's dark colours: no light rectangle of the toolkit or the web view."""
        connection = display.Display(self.display)
        self.addCleanup(connection.close)
        self.start_program()
        window = self.wait_for_window(WINDOW_TITLE)
        dark_frames = 0

        def painted():
            nonlocal dark_frames
            shot = self.grab(connection, window)
            if shot is None:
                return False
            if self.disabled_convert_button(shot):
                return True
            brightest = max(high for _, high in shot.image.getextrema())
            if brightest > LIGHT:
                shot.image.save(os.path.join(self.work, "light-frame.png"))
                self.fail(f"a frame before the page painted holds light pixels (channel {brightest:#x})")
            dark_frames += 1
            return False
        self.wait_for(painted, "the converter page to paint", interval=0)
        # The page needs far longer than one grab to paint after the window maps.
        self.assertGreater(dark_frames, 0, "no frame was seen between the window's mapping and the page")

    def test_window_icon_comes_from_the_build_folder_when_no_theme_has_it(self):
        self.start_program()
        window = self.wait_for_window(WINDOW_TITLE)
        self.assertIn("_NET_WM_ICON(CARDINAL) =", self.x("xprop", "-id", window, "_NET_WM_ICON"))
        icons = window_icons(self.display, window)
        self.assertIn((48, 48), icons, sorted(icons))
        with Image.open(os.path.join(ROOT, "icons", "48x48.png")) as built:
            expected = [argb(p) for p in built.convert("RGBA").getdata()]
        opaque = [i for i, p in enumerate(expected) if p >> 24 == 0xFF]
        self.assertGreater(len(opaque), 1000)
        self.assertEqual([icons[(48, 48)][i] for i in opaque], [expected[i] for i in opaque])
        self.assertEqual(self.close_and_wait(window), 0, self.program_stderr())

    def test_window_icon_comes_from_the_installed_icon_theme(self):
        # An installed icon of the program's name (a plain green square here) wins over the built set.
        themed = os.path.join(self.home, "data", "icons", "hicolor", "48x48", "apps", "com.korvane.replayconverter.png")
        os.makedirs(os.path.dirname(themed))
        Image.new("RGBA", (48, 48), (0, 255, 0, 255)).save(themed)
        self.start_program()
        window = self.wait_for_window(WINDOW_TITLE)
        icons = window_icons(self.display, window)
        self.assertTrue(icons, "the window has no icon")
        for size, pixels in icons.items():
            with self.subTest(size=size):
                self.assertEqual(pixels[len(pixels) // 2 + size[0] // 2], 0xFF00FF00)
        self.assertEqual(self.close_and_wait(window), 0, self.program_stderr())

    def test_at_the_minimum_size_the_page_shows_its_scrollbar(self):
        self.start_program()
        window = self.wait_for_window(WINDOW_TITLE)
        self.wait_for_screen(window, self.disabled_convert_button, "the converter page")
        self.x("xdotool", "windowsize", "--sync", window, "1100", "700")

        def thumb():
            shot = self.look(window)
            if shot is None or (shot.width, shot.height) != (1100, 700):
                return None
            # The thumb's column: inside the 12-pixel bar, clear of its 3-pixel border.
            runs = [bottom - top + 1 for top, bottom in shot.column_runs(shot.width - 6, SCROLLBAR_THUMB)]
            return max(runs, default=0) >= 100 and runs
        # The thumb spans the part of the page in view: 700 of a page about twice as tall.
        self.wait_for(thumb, "the scrollbar at 1100 x 700", interval=0.5)
        self.assertEqual(self.close_and_wait(window), 0, self.program_stderr())


if __name__ == "__main__":
    unittest.main()
