"""Start-up without a display: a fatal stop, no window."""

import os
import subprocess
import tempfile
import unittest

from harness import PROGRAM


class NoDisplayTest(unittest.TestCase):
    def test_without_a_display_the_program_stops_with_status_101(self):
        cases = [
            ("no display named", {}, "cannot open display \\(DISPLAY is not set\\)"),
            ("a display that does not exist", {"DISPLAY": ":4095"}, "cannot open display :4095"),
        ]
        for what, display, reason in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as home:
                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LANG": "C.UTF-8", **display}
                for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
                    if name in os.environ:
                        env[name] = os.environ[name]
                run = subprocess.run([PROGRAM, os.path.join(home, "match.vrf")], env=env, capture_output=True,
                                     stdin=subprocess.DEVNULL, timeout=60)
                stderr = run.stderr.decode("utf-8", "replace")
                self.assertEqual(run.returncode, 101, stderr)
                # The fixed text, ": ", the toolkit's reason and where the stop was made.
                self.assertRegex(stderr, rf"(?m)^启动Korvane桌面端失败: {reason} at \S+main\.cpp:\d+$")


if __name__ == "__main__":
    unittest.main()
