"""The file dialog: cancelling keeps the page as it was; a chosen replay
reaches the page and, through the convert button, the parser.

The dialog opens on GTK's list of recently used files (the program gives it
no start folder), which the test fills with one replay and one other file:
only the replay may be listed, and it is chosen by selecting its row.
"""

import os
import unittest
from xml.sax.saxutils import quoteattr

from harness import (DIALOG_TITLE, ERROR_BOX, PICK_ICON, TOOLS, WINDOW_TITLE,
                     DesktopTest)

# Rows of the dialog's file list, in the dialog's own coordinates (GTK's
# default theme, no window manager): the first row, and the row below it.
FIRST_ROW = (220, 36)
SECOND_ROW_BAND = range(50, 66)
ROW_TEXT_COLUMNS = range(170, 1000)


def recent_files_xbel(paths):
    """GTK's recently-used list (XBEL) naming `paths`, most recent first."""
    entries = []
    for i, path in enumerate(paths):
        stamp = f"2024-01-0{9 - i}T00:00:00Z"
        entries.append(
            f'<bookmark href={quoteattr("file://" + path)} added="{stamp}" modified="{stamp}" visited="{stamp}">'
            '<info><metadata owner="http://freedesktop.org">'
            '<mime:mime-type type="application/octet-stream"/>'
            '<bookmark:applications><bookmark:application name="test" exec="&apos;test %u&apos;" '
            f'modified="{stamp}" count="1"/></bookmark:applications>'
            "</metadata></info></bookmark>")
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks" '
            'xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">'
            + "".join(entries) + "</xbel>\n")


class PickDialogTest(DesktopTest):
    def open_dialog(self, window, pick):
        self.click(window, pick)
        dialog = self.wait_for_window(DIALOG_TITLE)
        self.x("xdotool", "windowfocus", "--sync", dialog)
        return dialog

    def test_cancel_then_choose_a_replay(self):
        replays = os.path.join(self.work, "replays")
        os.makedirs(replays)
        replay = os.path.join(replays, "Final.VRF")  # the extension in any letter case
        other = os.path.join(replays, "notes.txt")
        for path in (replay, other):
            open(path, "wb").close()
        env = self.base_environment()
        os.makedirs(env["XDG_DATA_HOME"])
        with open(os.path.join(env["XDG_DATA_HOME"], "recently-used.xbel"), "w", encoding="utf-8") as f:
            f.write(recent_files_xbel([other, replay]))
        arguments_log = os.path.join(self.work, "parser-arguments.log")
        env.update({
            "KORVANE_REPLAY_PARSER": os.path.join(TOOLS, "fake_sidecar"),
            "FAKE_SIDECAR_ARGS_LOG": arguments_log,
            "FAKE_SIDECAR_EXIT": "3",  # only the parser's command line matters here
        })
        self.start_program([], env)
        window = self.wait_for_window(WINDOW_TITLE)
        pick = self.wait_for_screen(window, lambda s: s.find_tile(PICK_ICON, 48), "the pick button")

        # Cancelled: the dialog goes away and the page keeps waiting for a replay.
        dialog = self.open_dialog(window, pick)
        self.x("xdotool", "key", "Escape")
        self.wait_for(lambda: self.find_window(DIALOG_TITLE) is None, "the dialog to close")
        # The window repaints where the dialog stood a moment after it closed: wait for the page.
        shot = self.wait_for_screen(window, lambda s: s if self.disabled_convert_button(s) else None,
                                    "the disabled convert button: cancelling leaves no replay chosen")
        self.assertIsNone(self.convert_button(shot), "cancelling must leave no replay chosen")
        self.assertIsNone(shot.block_on_centre_line(ERROR_BOX, 500, 20), "cancelling is no error")

        # The filter lists the replay and hides the other file. GTK fills the list a piece at a
        # time, so the rows are read once the list has come to rest.
        def rows_once_listed(s):
            background = s.pixels[FIRST_ROW[0], SECOND_ROW_BAND[0]]
            if s.pixels[FIRST_ROW] == background and all(
                    s.pixels[x, FIRST_ROW[1]] == background for x in ROW_TEXT_COLUMNS):
                return None
            return background, tuple(s.pixels[x, y] for x in ROW_TEXT_COLUMNS for y in SECOND_ROW_BAND)
        dialog = self.open_dialog(window, pick)
        background, second_row = self.wait_for_steady_screen(dialog, rows_once_listed, "the replay listed in the dialog")
        self.assertTrue(all(pixel == background for pixel in second_row), "a file that is not a .vrf replay is listed")

        # Chosen: the row selected with a click, then opened with Return.
        self.click(dialog, FIRST_ROW)
        self.x("xdotool", "key", "Return")
        self.wait_for(lambda: self.find_window(DIALOG_TITLE) is None, "the dialog to close")
        button = self.wait_for_screen(window, self.convert_button, "the enabled convert button")

        self.click(window, button)
        parser_arguments = self.wait_for(
            lambda: os.path.exists(arguments_log) and open(arguments_log, encoding="utf-8").read().splitlines(),
            "the parser to run")
        self.assertEqual(parser_arguments[1:3], ["export", replay])
        # The parser's failure reaches the page as an error.
        self.wait_for_screen(window, lambda s: s.block_on_centre_line(ERROR_BOX, 500, 20),
                             "the error box")



if __name__ == "__main__":
    unittest.main()
