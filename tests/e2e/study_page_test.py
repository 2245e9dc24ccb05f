"""The lineup study page in the real web view (study_window: the desktop program
built to start on the study page).

The offline catalog file is in place and the site address points at a closed
port, so the page's sync fails and the catalog arrives through the real
offline-catalog command: the command palette (Control+K) lists it. A lineup
chosen there (Tab, Return) goes into the learning store's recent list, and the
window is closed as soon as the page shows the choice. A second run, started as
soon as the first program has ended, must build on what the first one saved. The
store is read back from the web view's local-storage database under the
program's own XDG data folder once the programs and WebKit's processes of both
runs have ended.
"""

import json
import os
import shutil
import socket
import sqlite3
import time
import unittest

from harness import WINDOW_TITLE, DesktopTest, near, running, wait_until

STUDY_PROGRAM = os.environ["KORVANE_STUDY_PROGRAM"]
STORE_KEY = "korvane.desktop.learning.v1"
LINEUPS = [
    {"id": 101, "title": "A点烟雾", "mapId": "ascent", "agentId": "omen", "abilityId": "omen-ability2"},
    {"id": "b-202", "title": "B点闪光", "mapId": "ascent", "agentId": "sova", "abilityId": "sova-ability2"},
    {"id": 303, "title": "中路毒幕", "mapId": "split", "agentId": "viper", "abilityId": "viper-ability2"},
]

SIDEBAR = near((0x12, 0x1A, 0x22))      # .sidebar, present once the script has rendered
PALETTE_BOX = near((0x13, 0x1B, 0x24))  # .palette-box, over the darkened page
SIDEBAR_POINT = (120, 600)              # inside the sidebar, below its entries
PREVIEW = near((0x12, 0x1A, 0x22))      # .preview, the chosen lineup's panel on the right
PREVIEW_POINT = (1300, 850)             # inside that panel, below its content
# The palette's input is about 50 px high and each listed lineup adds about 45: with the
# three lineups of the catalog the box is well over this, with none well under.
PALETTE_WITH_CATALOG = 150


def closed_port_address():
    """An address on the loopback interface where nothing listens: the sync fails at once."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}"


def stored_learning_record(data_dir):
    """The study page's store from WebKit's local-storage databases under `data_dir`."""
    found = []
    for folder, _, files in os.walk(data_dir):
        for name in files:
            if not (name.endswith(".sqlite3") or name.endswith(".localstorage")):
                continue
            connection = sqlite3.connect(f"file:{os.path.join(folder, name)}?mode=ro", uri=True)
            try:
                rows = connection.execute("SELECT key, value FROM ItemTable").fetchall()
            except sqlite3.DatabaseError:
                rows = []
            finally:
                connection.close()
            for key, value in rows:
                if key == STORE_KEY:
                    text = value.decode("utf-16-le") if isinstance(value, bytes) else value
                    found.append(json.loads(text))
    return found


class StudyPageTest(DesktopTest):
    def palette_height(self, shot):
        """Height of the open palette's box on the window's centre line (0 when closed):
        its input alone, or the input with one row per listed lineup."""
        runs = shot.column_runs(shot.width // 2, PALETTE_BOX, gap=30)
        return max((bottom - top + 1 for top, bottom in runs), default=0)

    def open_palette_with_catalog(self, window):
        """Opens the palette (Control+K) until it lists the whole catalog, which shows that the
        catalog has arrived; the palette lists what the page holds when it opens. The keys go
        again whenever the palette shows without the catalog, and after 15 s without any palette
        (keys lost on their way): however slowly the page answers, each opening is seen."""
        self.click(window, (760, 30))  # the top bar, to give the window the keyboard
        self.x("xdotool", "windowfocus", "--sync", window)
        pressed = None

        def listed():
            nonlocal pressed
            height = self.look_for(window, self.palette_height)
            if height is not None and height >= PALETTE_WITH_CATALOG:
                return True
            if height or pressed is None or time.monotonic() - pressed > 15:
                self.x("xdotool", "key", "--clearmodifiers", "Escape")
                self.x("xdotool", "key", "--clearmodifiers", "ctrl+k")
                pressed = time.monotonic()
            return False
        self.wait_for(listed, "the palette listing the offline catalog", interval=0.25)

    def choose_in_palette(self, window, tabs):
        """Chooses the palette's result number `tabs` (from 1) by keyboard and waits until the
        page shows it: the page saves the choice before it draws the chosen lineup's panel."""
        for _ in range(tabs):
            self.x("xdotool", "key", "Tab")
        self.x("xdotool", "key", "Return")
        self.wait_for_screen(window, lambda s: PREVIEW(s.pixels[PREVIEW_POINT]), "the chosen lineup's panel")

    def descendants(self):
        """The ids of the program's processes below it (WebKit's web and network processes)."""
        found, waiting = [], [self.process.pid]
        while waiting:
            pid = waiting.pop()
            try:
                for task in os.listdir(f"/proc/{pid}/task"):
                    with open(f"/proc/{pid}/task/{task}/children") as f:
                        waiting.extend(int(child) for child in f.read().split())
            except OSError:
                continue
            if pid != self.process.pid:
                found.append(pid)
        return found

    def run_once(self, env, tabs, screenshot=None):
        self.start_program(env=env, program=STUDY_PROGRAM)
        window = self.wait_for_window(WINDOW_TITLE)
        self.wait_for_screen(window, lambda s: SIDEBAR(s.pixels[SIDEBAR_POINT]), "the sidebar")
        if screenshot:
            shot = self.screenshot(window, screenshot)
            artifacts = os.environ.get("KORVANE_E2E_ARTIFACTS")
            if artifacts:
                os.makedirs(artifacts, exist_ok=True)
                shutil.copyfile(os.path.join(self.work, f"{screenshot}.png"),
                                os.path.join(artifacts, "study-page.png"))
            self.assertEqual((shot.width, shot.height), (1500, 940))
            # The sidebar's Chinese labels drawn as text: many shades of grey on its colour.
            sidebar = shot.image.crop((0, 60, 236, 460))
            self.assertGreater(len(sidebar.getcolors(maxcolors=1 << 16) or []), 40, "the sidebar holds no text")
        self.open_palette_with_catalog(window)
        self.choose_in_palette(window, tabs)
        # The window closes at once after the choice, as a user may close it after a save.
        helpers = self.descendants()
        self.assertEqual(self.close_and_wait(window), 0, self.program_stderr())
        return helpers

    @staticmethod
    def wait_for_end(helpers):
        """Waits until WebKit's processes of a run have ended: what they had to write is on disk."""
        wait_until(lambda: not any(running(pid) for pid in helpers), f"WebKit's processes {helpers} to end")

    def test_catalog_arrives_and_the_learning_record_survives_a_restart(self):
        env = self.base_environment()
        env["KORVANE_DESKTOP_URL"] = closed_port_address()
        app_data = self.write_offline_catalog(env, LINEUPS)

        # First run: the first lineup of the offline catalog, chosen in the palette; the window
        # closes right after the choice.
        first = self.run_once(env, tabs=1, screenshot="study-page")
        # Second run, started as soon as the first program has ended, as a user may start it again
        # at once: the second lineup goes in front of what the first run saved.
        second = self.run_once(env, tabs=2)
        self.wait_for_end(first + second)
        stores = stored_learning_record(app_data)
        self.assertEqual(len(stores), 1, stores)
        self.assertEqual(stores[0]["recent"], ["b-202", 101])
        self.assertEqual(stores[0]["folders"], [{"id": "root", "name": "我的收藏", "parent": None}])

        # Nothing went to WebKit's shared default folders.
        for shared in (os.path.join(env["XDG_DATA_HOME"], "webkitgtk"),
                       os.path.join(env["XDG_DATA_HOME"], "study_window"),
                       os.path.join(env["XDG_DATA_HOME"], "korvane-desktop")):
            self.assertFalse(os.path.exists(shared), f"{shared} was written")


if __name__ == "__main__":
    unittest.main()
