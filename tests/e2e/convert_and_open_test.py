"""The whole road: a replay named on the command line is converted and handed
to the web replay page through the loopback bridge."""

import json
import os
import re
import socket
import unittest

from harness import ACTION_BUTTON, RESULT_BOX, TOOLS, WINDOW_TITLE, DesktopTest

ADDRESS = re.compile(r"^https://korvane\.example/tactics/replay\?desktopBridge=(\d+)&desktopToken=([0-9a-f]{48})$")


def bridge_get(port, token, origin="https://korvane.example"):
    """One GET of the hand-off bridge as the web replay page sends it: (status, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall((f"GET /replay/{token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                            f"Origin: {origin}\r\nConnection: close\r\n\r\n").encode())
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    return int(head.split()[1]), body


class ConvertAndOpenTest(DesktopTest):
    def launcher_addresses(self):
        if not os.path.exists(self.launcher_log):
            return []
        with open(self.launcher_log, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_convert_button_writes_the_document_and_hands_it_to_the_web_page(self):
        # A folder name with Chinese characters and a space travels unchanged
        # from the command line through the page to the parser.
        replay = os.path.join(self.work, "回放 文件夹", "match.vrf")
        exports = self.generate_match(replay)
        document = os.path.join(os.path.dirname(replay), "match.pelliwin-replay.json")
        bin_dir, self.launcher_log = self.fake_launcher()
        arguments_log = os.path.join(self.work, "parser-arguments.log")

        env = self.base_environment()
        env.update({
            "PATH": bin_dir + os.pathsep + env["PATH"],
            "KORVANE_REPLAY_PARSER": os.path.join(TOOLS, "fake_sidecar"),
            "FAKE_SIDECAR_EXPORTS": exports,
            "FAKE_SIDECAR_ARGS_LOG": arguments_log,
        })
        env.pop("KORVANE_DESKTOP_URL", None)  # the built-in site address
        self.start_program(["--verbose", replay], env)
        window = self.wait_for_window(WINDOW_TITLE)

        # At the window's minimum size the convert button lies below the fold: scroll down to it
        # with the mouse wheel, as a user would. The start-up replay enables it.
        self.x("xdotool", "windowsize", "--sync", window, "1100", "700")

        def scrolled_to_button(shot):
            button = self.convert_button(shot)
            if button is None:  # not painted yet, or still below the fold
                self.x("xdotool", "mousemove", "--window", window, "550", "300", "click", "--repeat", "5", "5")
            return button
        button = self.wait_for_steady_screen(window, scrolled_to_button, "the enabled convert button at rest")
        self.click(window, button)

        addresses = self.wait_for(self.launcher_addresses, "the web replay page to be opened")
        self.assertEqual(len(addresses), 1, addresses)
        match = ADDRESS.match(addresses[0])
        self.assertIsNotNone(match, addresses[0])

        with open(arguments_log, encoding="utf-8") as f:
            parser_arguments = f.read().splitlines()
        self.assertEqual(parser_arguments[1:3], ["export", replay])
        self.assertTrue(os.path.isfile(document), "no replay document beside the replay")
        with open(document, "rb") as f:
            document_bytes = f.read()
        self.assertIsInstance(json.loads(document_bytes), dict)

        # The bridge serves the document once, byte for byte, to the site's origin.
        port, token = int(match.group(1)), match.group(2)
        self.assertEqual(bridge_get(port, token), (200, document_bytes))

        # The page reports the opened replay in its result box, which it brings into view by
        # itself: the whole box lies inside the 1100 x 700 window without any further scrolling.
        def reopen_in_whole_result_box(shot):
            box = shot.block_on_centre_line(RESULT_BOX, 500, 60)
            if box is None:
                return None
            top, bottom = next(run for run in shot.column_runs(box[0], RESULT_BOX, gap=40) if run[0] <= box[1] <= run[1])
            if top <= 0 or bottom >= shot.height - 1:
                return None
            box_rows = [y for top, bottom in shot.column_runs(box[0], RESULT_BOX, gap=40) for y in range(top, bottom)]
            return (shot.width, shot.height), shot.rightmost_in_rows(box_rows[::2], ACTION_BUTTON)
        size, reopen = self.wait_for_steady_screen(window, reopen_in_whole_result_box,
                                                   "the whole result box in view, at rest")
        self.assertEqual(size, (1100, 700))
        self.assertIsNotNone(reopen, "no reopen button in the result box")

        # Reopening starts a second hand-off whose bridge then waits for the page;
        # closing the window still ends the program at once with status 0.
        self.click(window, reopen)
        addresses = self.wait_for(lambda: len(self.launcher_addresses()) == 2 and self.launcher_addresses(),
                                   "the second hand-off")
        second = ADDRESS.match(addresses[1])
        self.assertIsNotNone(second, addresses[1])
        self.assertNotEqual(second.group(1, 2), match.group(1, 2), "a hand-off must bring a new port and token")

        self.assertEqual(self.close_and_wait(window), 0, self.program_stderr())
        with self.assertRaises(OSError, msg="the waiting bridge outlived the program"):
            socket.create_connection(("127.0.0.1", int(second.group(1))), timeout=5).close()


if __name__ == "__main__":
    unittest.main()
