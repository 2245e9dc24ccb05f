"""The study page's ways out of the window, in the real web view (study_window:
the desktop program built to start on the study page).

A link to the product web site that asks for a new window goes to the default
browser: a stand-in xdg-open first on PATH records the address it is given,
and the window stays on its page. The community view's refresh button, on the
way, has its "↻" in its centre. A replay named on the command line opens the
page's converter view; its convert button writes the document beside the
replay and hands the web replay page's address to the same launcher.
"""

import json
import os
import re
import socket
import time
import unittest

from harness import TOOLS, WINDOW_TITLE, DesktopTest, is_convert_red, near

STUDY_PROGRAM = os.environ["KORVANE_STUDY_PROGRAM"]
LINEUPS = [
    {"id": "a&b", "title": "A点烟雾", "mapId": "ascent", "agentId": "omen", "abilityId": "omen-ability2"},
    {"id": 202, "title": "B点闪光", "mapId": "ascent", "agentId": "sova", "abilityId": "sova-ability2"},
]

SIDEBAR = near((0x12, 0x1A, 0x22))   # .sidebar, present once the script has rendered
SIDEBAR_POINT = (120, 700)           # inside the sidebar, below its entries
CURRENT_ENTRY = near((0x2A, 0x18, 0x20))  # .nav button.current, the highlighted sidebar entry
ENTRY_X = 24                         # inside the sidebar entries, at the left edge of their icons
ENTRY_GAP = 2                        # .nav gap between two entries
CONTENT_LEFT = 240                   # the views start right of the sidebar
COMMUNITY_ENTRY = 6                  # the community entry's place among the sidebar's entries
VIEW_BUTTON = near((0x18, 0x24, 0x35), 2)  # .community-view button, inside its border


def closed_port_address():
    """An address on the loopback interface where nothing listens: site requests fail at once."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}"


def first_red_block(shot, min_width, min_height):
    """Centre of the top-most block of the primary red right of the sidebar, at least
    min_width x min_height pixels (the primary link or button of the view shown)."""
    for y in range(70, shot.height, 2):
        for x in range(CONTENT_LEFT, shot.width, 3):
            if not is_convert_red(shot.pixels[x, y]):
                continue
            left, right = shot.row_extent(x, y, is_convert_red)
            if right - left + 1 < min_width:
                continue
            middle = (left + right) // 2
            runs = [run for run in shot.column_runs(middle, is_convert_red, gap=24) if run[0] <= y <= run[1]]
            if runs and runs[0][1] - runs[0][0] + 1 >= min_height:
                return (middle, (runs[0][0] + runs[0][1]) // 2)
    return None


def refresh_arrow(shot):
    """The centres (x, y) of the community view's refresh button (inside its border) and of the
    light "↻" drawn in it, or None. The button is the view's only button of about 36 x 36 px."""
    for y in range(70, shot.height, 2):
        x = CONTENT_LEFT
        while x < shot.width:
            if not VIEW_BUTTON(shot.pixels[x, y]):
                x += 1
                continue
            left, right = shot.row_extent(x, y, VIEW_BUTTON)
            x = right + 1
            if not 28 <= right - left + 1 <= 36:
                continue
            runs = [run for run in shot.column_runs(left + 3, VIEW_BUTTON) if run[0] <= y <= run[1]]
            if not runs or not 28 <= runs[0][1] - runs[0][0] + 1 <= 36:
                continue
            # The whole button's inside and the arrow's ink, around the run found at its top.
            area = [(px, py) for px in range(left - 8, right + 9) for py in range(runs[0][0] - 2, runs[0][1] + 3)]
            inside = [point for point in area if VIEW_BUTTON(shot.pixels[point])]
            ink = [point for point in area if sum(shot.pixels[point][:3]) > 400]
            if not ink:
                return None

            def centre(points):
                return ((min(p[0] for p in points) + max(p[0] for p in points)) / 2,
                        (min(p[1] for p in points) + max(p[1] for p in points)) / 2)
            return centre(inside), centre(ink)
    return None


class StudyCommunityTest(DesktopTest):
    def launcher_addresses(self):
        if not os.path.exists(self.launcher_log):
            return []
        with open(self.launcher_log, encoding="utf-8") as f:
            return f.read().splitlines()

    def environment(self):
        env = self.base_environment()
        bin_dir, self.launcher_log = self.fake_launcher()
        env["PATH"] = bin_dir + os.pathsep + env["PATH"]
        self.site = closed_port_address()
        env["KORVANE_DESKTOP_URL"] = self.site
        return env

    def test_a_site_link_goes_to_the_default_browser_and_the_window_stays(self):
        env = self.environment()
        self.write_offline_catalog(env, LINEUPS)
        self.start_program(env=env, program=STUDY_PROGRAM)
        window = self.wait_for_window(WINDOW_TITLE)
        self.wait_for_screen(window, lambda s: SIDEBAR(s.pixels[SIDEBAR_POINT]), "the sidebar")

        # To the community view through its sidebar entry: the entries are evenly spaced, and
        # the highlighted one (the map view's, at start) gives their place and height.
        shot = self.wait_for_screen(window, lambda s: s if s.column_runs(ENTRY_X, CURRENT_ENTRY, gap=4) else None,
                                    "the highlighted sidebar entry")
        top, bottom = shot.column_runs(ENTRY_X, CURRENT_ENTRY, gap=4)[0]
        entry = (ENTRY_X, (top + bottom) // 2 + COMMUNITY_ENTRY * (bottom - top + 1 + ENTRY_GAP))
        self.click_until(window, entry, lambda s: CURRENT_ENTRY(s.pixels[entry]),
                         "the community entry to be highlighted")
        link = self.wait_for_steady_screen(window, lambda s: first_red_block(s, 60, 20),
                                           "the community view's submission link at rest")
        # The refresh button's own zero padding holds over the view's button rule: the "↻" is centred.
        button, arrow = self.wait_for_screen(window, refresh_arrow, "the community view's refresh button")
        self.assertLessEqual(abs(arrow[0] - button[0]), 1, f"the ↻ at {arrow}, its button's centre at {button}")
        self.assertLessEqual(abs(arrow[1] - button[1]), 1, f"the ↻ at {arrow}, its button's centre at {button}")
        self.click(window, link)

        addresses = self.wait_for(self.launcher_addresses, "the site link to reach the launcher")
        self.assertEqual(addresses, [self.site + "/submit"])
        # The window still shows the study page with the same link in the same place.
        time.sleep(1.0)
        shot = self.screenshot(window, "after-link")
        self.assertTrue(SIDEBAR(shot.pixels[SIDEBAR_POINT]), "the window left the study page")
        self.assertEqual(first_red_block(shot, 60, 20), link)
        self.assertEqual(self.find_window(WINDOW_TITLE), window)
        self.assertEqual(self.close_and_wait(window), 0, self.program_stderr())
        self.assertEqual(self.launcher_addresses(), [self.site + "/submit"])

    def test_the_converter_view_converts_and_hands_the_page_address_to_the_launcher(self):
        replay = os.path.join(self.work, "回放 文件夹", "match.vrf")
        exports = self.generate_match(replay)
        document = os.path.join(os.path.dirname(replay), "match.pelliwin-replay.json")
        env = self.environment()
        env.update({"KORVANE_REPLAY_PARSER": os.path.join(TOOLS, "fake_sidecar"), "FAKE_SIDECAR_EXPORTS": exports})
        self.start_program([replay], env=env, program=STUDY_PROGRAM)
        window = self.wait_for_window(WINDOW_TITLE)

        # The start-up replay opens the converter view with its convert button enabled.
        button = self.wait_for_screen(window, lambda s: first_red_block(s, 300, 30),
                                      "the enabled convert button")
        self.assertFalse(os.path.exists(document), "nothing converts before the button is pressed")
        self.click(window, button)

        addresses = self.wait_for(self.launcher_addresses, "the web replay page to be opened")
        self.assertEqual(len(addresses), 1, addresses)
        pattern = re.escape(self.site) + r"/tactics/replay\?desktopBridge=\d+&desktopToken=[0-9a-f]{48}"
        self.assertRegex(addresses[0], "^" + pattern + "$")
        self.assertTrue(os.path.isfile(document), "no replay document beside the replay")
        with open(document, "rb") as f:
            self.assertIsInstance(json.loads(f.read()), dict)
        self.assertEqual(self.close_and_wait(window), 0, self.program_stderr())


if __name__ == "__main__":
    unittest.main()
