"""The study page's map in the real web view (study_window: the desktop program
built to start on the study page).

The offline catalog holds one defence lineup of sova on ascent whose landing
point is (25, 75); the site address points at a closed port, so the catalog
arrives through the real offline-catalog command. The map image must be the
one that the real map-image command hands over: the test finds the image's
own inner square (a colour only the map art has) on the screen and from it
the image's place and scale. Choosing sova's portrait in the picture filters
shows the marker, a blue disc whose centre must lie a quarter from the
image's left edge and three quarters down.

The view fits the window: a turn of the mouse wheel over the map scrolls
nothing, and in a window of the smallest size the sidebar fits as well.

In a window of the smallest size, a click on the marker opens its lesson and
"← 返回地图" leads back to the map with the lineup still chosen: the map
beside the preview panel must be at least 400 px wide, and a click on the
"×" drawn in the panel's close button must close the panel, whose long
description makes it scroll.
"""

import os
import re
import shutil
import socket
import unittest

from PIL import Image, ImageChops

from harness import WINDOW_TITLE, DesktopTest, near

STUDY_PROGRAM = os.environ["KORVANE_STUDY_PROGRAM"]
MAP_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src-ui", "maps", "ascent-map.png")
POINT = (25, 75)
LINEUPS = [{"id": 1, "title": "防守点位", "mapId": "ascent", "agentId": "sova", "side": "防守",
            "utilityPosition": {"x": POINT[0], "y": POINT[1]}}]

SIDEBAR = near((0x12, 0x1A, 0x22))   # .sidebar, present once the script has rendered
SIDEBAR_POINT = (120, 700)
MAP_INNER = near((44, 52, 62), 2)    # the map art's inner square (placeholder art of tools/)
PLUS = near((0xFF, 0x68, 0x78), 12)  # the red "＋" of the picture filters
MARKER = near((0x3F, 0x8C, 0xFF), 10)  # a defence marker's disc
FILTER_COLUMN = range(250, 480)      # columns of the picture filters beside the map
PORTRAIT_STEP = 54                   # from the "＋" to the portrait before it: a 48-pixel button and a 6-pixel gap
SMALLEST = (1100, 700)               # the window's smallest size
SMALL_SIDEBAR_POINT = (5, 300)       # in the sidebar's left padding, in a window of that size
BUTTON_BORDER = near((0x2A, 0x37, 0x44), 3)  # the border of the lesson's "← 返回地图"
LESSON_HEAD = (range(240, 780), range(61, 400))  # where the lesson's head lies at the smallest size
PANEL = near((0x12, 0x1A, 0x22), 2)  # the preview panel's background
PANEL_POINT = (1085, 400)            # in the panel's right padding at the smallest size, left of its scroll bar
BESIDE_PANEL = range(240, 780)       # the columns of the views area beside the panel at that size
CLOSE_BUTTON = near((0x1B, 0x25, 0x30), 2)  # the preview's close button
CLOSE_AREA = (range(780, 1100), range(60, 140))
CURRENT_ENTRY = near((0x2A, 0x18, 0x20))  # .nav button.current, the highlighted sidebar entry
ENTRY_HOVER = near((0x1A, 0x25, 0x30))    # .nav button:hover, a sidebar entry under the pointer
ENTRY_X = 24                          # inside the sidebar entries, at the left edge of their icons
ENTRY_BLANK_X = 200                   # inside the sidebar entries, right of their labels
ENTRY_GAP = 2                         # .nav gap between two entries


def closed_port_address():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}"


def bounds(shot, test, min_run, xs=None, ys=None):
    """(left, top, right, bottom) of the horizontal runs of at least `min_run` pixels that pass
    `test` (within the columns `xs` and rows `ys`), or None. Runs keep anti-aliased text and small
    dots out."""
    xs = xs if xs is not None else range(shot.width)
    ys = ys if ys is not None else range(shot.height)
    rows = shot.mask(test).crop((xs.start, ys.start, xs.stop, ys.stop)).tobytes()
    run = re.compile(rb"\xff{%d,}" % min_run)
    found = None
    for y in ys:
        first = (y - ys.start) * len(xs)
        for match in run.finditer(rows, first, first + len(xs)):
            left, right = xs.start + match.start() - first, xs.start + match.end() - 1 - first
            found = [left, y, right, y] if found is None else [
                min(found[0], left), min(found[1], y), max(found[2], right), max(found[3], y)]
    return found


def plus_after_portrait(shot):
    """The bounds of the picture filters' "＋" once an agent portrait stands before it, else None.
    Before the catalog has arrived the "＋" is the rail's first button, with the dark panel or
    page where the portrait will be."""
    plus = bounds(shot, PLUS, 2, FILTER_COLUMN)
    if plus is None:
        return None
    before = shot.pixels[(plus[0] + plus[2]) // 2 - PORTRAIT_STEP, (plus[1] + plus[3]) // 2]
    return plus if max(before) > 60 else None


def back_button(shot):
    """The centre of the lesson's "← 返回地图" at the smallest size, found by its border: the
    first row of the lesson's head with 60 px or more of the border's colour (the top edge) and
    the next such row more than 10 px below (the bottom edge); None while the map, whose art
    has shades near the border's, still shows."""
    if bounds(shot, MAP_INNER, 20):
        return None
    xs, ys = LESSON_HEAD
    border = shot.mask(BUTTON_BORDER).crop((xs.start, ys.start, xs.stop, ys.stop)).tobytes()
    runs = []
    for y in ys:
        row = border[(y - ys.start) * len(xs):(y - ys.start + 1) * len(xs)]
        if row.count(255) >= 60:
            runs.append((y, xs.start + row.find(255), xs.start + row.rfind(255)))
    if len(runs) < 2:
        return None
    top, left, right = runs[0]
    bottom = next((y for y, _, _ in runs if y > top + 10), None)
    return None if bottom is None else ((left + right) // 2, (top + bottom) // 2)


def close_glyph(shot):
    """The bounds of the preview's close button and the centre of the light "×" drawn in it. Only
    the rows where the button lies count: a toast in the corner below has the button's colour."""
    xs, ys = CLOSE_AREA
    button = bounds(shot, CLOSE_BUTTON, 8, xs, ys)
    if button is None:
        return None
    ink = [(x, y) for x in range(button[0], button[2] + 1) for y in range(button[1], button[3] + 1)
           if sum(shot.pixels[x, y][:3]) > 400]
    if not ink:
        return None
    return tuple(button), (round(sum(x for x, _ in ink) / len(ink)), round(sum(y for _, y in ink) / len(ink)))


def first_row(shot, x, test):
    """The first row whose pixel in column x passes `test`, or None."""
    return next((y for y in range(shot.height) if test(shot.pixels[x, y])), None)


def inner_square_of_art():
    """The inner square of the map art in its own pixels (first and last), and the art's side."""
    art = Image.open(MAP_FILE).convert("RGB")
    channels = [band.point(lambda v, want=want: 255 if v == want else 0) for band, want in zip(art.split(), (44, 52, 62))]
    mask = ImageChops.multiply(ImageChops.multiply(channels[0], channels[1]), channels[2])
    left, top, right, bottom = mask.getbbox()
    assert (left, top) == (top, left) and right == bottom, "the map art's inner square is not square"
    return (left, right - 1), art.size[0]


class StudyMapTest(DesktopTest):
    def assert_wheel_scrolls_nothing(self, window, point, place, what):
        """Turns the mouse wheel down over `point` and checks that `place(screenshot)`, the place
        of something in the area under it, stays: the area has nothing to scroll. The pointer
        then goes to a sidebar entry below the highlighted one, whose hover colour shows once the
        page has taken the wheel's turns before it; the place is read again once at rest (WebKit
        scrolls smoothly)."""
        before = self.wait_for_steady_screen(window, place, f"{what} at rest")
        shot = self.screenshot(window)
        top, bottom = shot.column_runs(ENTRY_X, CURRENT_ENTRY, gap=4)[0]
        hover = (ENTRY_BLANK_X, (top + bottom) // 2 + 2 * (bottom - top + 1 + ENTRY_GAP))
        self.x("xdotool", "mousemove", "--window", window, str(point[0]), str(point[1]), "click", "--repeat", "3", "5")
        self.x("xdotool", "mousemove", "--window", window, str(hover[0]), str(hover[1]))
        self.wait_for_screen(window, lambda s: ENTRY_HOVER(s.pixels[hover]), f"the hover colour of the sidebar entry at {hover}")
        after = self.wait_for_steady_screen(window, place, f"{what} at rest after the wheel")
        self.assertEqual(after, before, f"{what} moved from row {before} to {after} under the wheel: its area scrolls")

    def test_the_map_image_from_the_shell_with_a_marker_on_its_point(self):
        env = self.base_environment()
        env["KORVANE_DESKTOP_URL"] = closed_port_address()
        self.write_offline_catalog(env, LINEUPS)

        self.start_program(env=env, program=STUDY_PROGRAM)
        window = self.wait_for_window(WINDOW_TITLE)
        self.wait_for_screen(window, lambda s: SIDEBAR(s.pixels[SIDEBAR_POINT]), "the sidebar")
        # The agent rail fills once the offline catalog has arrived.
        plus = self.wait_for_steady_screen(window, plus_after_portrait,
                                           "the picture filters' ＋ after the agent portrait, at rest")

        # The map art on screen: its inner square gives the image's place and scale.
        shot = self.wait_for_screen(window, lambda s: bounds(s, MAP_INNER, 20) and s, "the map image")
        (art_first, art_last), art_side = inner_square_of_art()
        left, top, right, bottom = bounds(shot, MAP_INNER, 20)
        scale = (right - left) / (art_last - art_first)
        self.assertAlmostEqual((bottom - top) / (art_last - art_first), scale, delta=0.01, msg="the map is not square")
        image_left = left - art_first * scale
        image_top = top - art_first * scale
        image_side = art_side * scale
        self.assertGreater(image_side, 400, "the map image is drawn far too small")
        self.assertLessEqual(image_side, 781, "the map frame is wider than 780 pixels")

        # sova's portrait sits just left of the "＋".
        plus_x = (plus[0] + plus[2]) // 2
        plus_y = (plus[1] + plus[3]) // 2
        marker_shot = self.click_until(window, (plus_x - PORTRAIT_STEP, plus_y), lambda s: bounds(s, MARKER, 12) and s,
                                       f"the marker after clicking sova's portrait left of the ＋ at {plus}")
        self.screenshot(window, "study-map")
        artifacts = os.environ.get("KORVANE_E2E_ARTIFACTS")
        if artifacts:
            os.makedirs(artifacts, exist_ok=True)
            shutil.copyfile(os.path.join(self.work, "study-map.png"), os.path.join(artifacts, "study-map.png"))

        disc = bounds(marker_shot, MARKER, 12)
        centre = ((disc[0] + disc[2]) / 2, (disc[1] + disc[3]) / 2)
        expected = (image_left + image_side * POINT[0] / 100, image_top + image_side * POINT[1] / 100)
        self.assertTrue(24 <= disc[2] - disc[0] + 1 <= 36, f"marker disc {disc}")
        self.assertAlmostEqual(centre[0], expected[0], delta=2, msg=f"marker at {centre}, point at {expected}")
        self.assertAlmostEqual(centre[1], expected[1], delta=2, msg=f"marker at {centre}, point at {expected}")

        # The map view fits the window, with an agent chosen as without: the marker stays under
        # the wheel.
        self.assert_wheel_scrolls_nothing(window, (round(image_left + image_side / 2), round(image_top + image_side / 2)),
                                          lambda s: first_row(s, round(centre[0]), MARKER), "the marker's top")

        self.assertEqual(self.close_and_wait(window), 0, self.program_stderr())

    def test_back_from_a_lesson_the_map_keeps_its_room_beside_the_preview_and_its_close_button_closes(self):
        env = self.base_environment()
        site = closed_port_address()
        env["KORVANE_DESKTOP_URL"] = site
        # A long description makes the preview panel scroll; its picture fails (nothing listens there).
        self.write_offline_catalog(env, [dict(LINEUPS[0], utilityPosition={"x": 50, "y": 50},
                                              description="站在箱子后面，对准天线，起跳后出手。" * 30,
                                              previewImage=site + "/preview.png")])
        self.start_program(env=env, program=STUDY_PROGRAM)
        window = self.wait_for_window(WINDOW_TITLE)
        self.x("xdotool", "windowsize", "--sync", window, str(SMALLEST[0]), str(SMALLEST[1]))
        self.wait_for_screen(window, lambda s: (s.width, s.height) == SMALLEST and SIDEBAR(s.pixels[SMALL_SIDEBAR_POINT]),
                             "the sidebar in a window of the smallest size")
        plus = self.wait_for_steady_screen(window, plus_after_portrait,
                                           "the picture filters' ＋ after the agent portrait, at rest")
        # The sidebar fits a window of this size: its highlighted entry stays under the wheel.
        self.assert_wheel_scrolls_nothing(window, (120, 400), lambda s: first_row(s, ENTRY_X, CURRENT_ENTRY),
                                          "the sidebar's highlighted entry")
        plus_x, plus_y = (plus[0] + plus[2]) // 2, (plus[1] + plus[3]) // 2
        shot = self.click_until(window, (plus_x - PORTRAIT_STEP, plus_y), lambda s: bounds(s, MARKER, 12) and s,
                                "the marker after clicking sova's portrait")
        disc = bounds(shot, MARKER, 12)
        back = self.click_until(window, ((disc[0] + disc[2]) // 2, (disc[1] + disc[3]) // 2), back_button,
                                "the lesson's ← 返回地图 after a click on the marker")
        back = self.wait_for_steady_screen(window, back_button, "the lesson at rest")

        # Back on the map, the lineup stays chosen: the preview panel shows beside the map.
        # The art's inner square is crossed by grid lines about 13 px apart at this size: shorter
        # runs count, within the columns left of the panel.
        def map_with_panel(s):
            return PANEL(s.pixels[PANEL_POINT]) and bounds(s, MAP_INNER, 8, BESIDE_PANEL)
        self.click_until(window, back, map_with_panel, "the map with the preview panel after ← 返回地图")
        left, _, right, _ = self.wait_for_steady_screen(window, map_with_panel, "the map and the preview at rest")
        shot = self.screenshot(window, "map-with-preview")
        (art_first, art_last), art_side = inner_square_of_art()
        image_side = art_side * (right - left) / (art_last - art_first)
        self.assertGreaterEqual(image_side, 400, "the map beside the preview panel is too small")

        # A click on the drawn × closes the panel, though the panel scrolls.
        found = close_glyph(shot)
        self.assertIsNotNone(found, "no close button with its × at the panel's top")
        button, glyph = found
        self.assertTrue(24 <= button[2] - button[0] + 1 <= 36, f"close button {button}")
        self.click_until(window, glyph, lambda s: not PANEL(s.pixels[PANEL_POINT]) and s,
                         f"the preview panel to close after a click on its × at {glyph} (button {button})")
        self.assertEqual(self.close_and_wait(window), 0, self.program_stderr())


if __name__ == "__main__":
    unittest.main()
