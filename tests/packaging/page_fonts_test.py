"""Every character that the pages (src-ui/*.html) draw has an installed font.

A character without any font draws as an empty box. The pages draw the text of their markup and
of the strings in their scripts; this test collects every non-ASCII character of each page, with
HTML entities and script escapes decoded, and asks fontconfig, which the web views use to find a
font for each character, whether any installed font covers it. scripts/setup installs the fonts.
"""

import glob
import html
import os
import re
import subprocess
import unicodedata
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PAGES = sorted(glob.glob(os.path.join(ROOT, "src-ui", "*.html")))

# Script escapes: \u{1F3AF}, \u2316 and \xB7.
SCRIPT_ESCAPE = re.compile(r"\\u\{([0-9a-fA-F]{1,6})\}|\\u([0-9a-fA-F]{4})|\\x([0-9a-fA-F]{2})")
# Style escapes such as content: "\2316": a backslash and one to six hex digits.
STYLE_BLOCK = re.compile(r"(<style\b[^>]*>)(.*?)(</style>)", re.S | re.I)
STYLE_ESCAPE = re.compile(r"\\([0-9a-fA-F]{1,6}) ?")


def decoded_text(source):
    """The page's text with its escapes and entities replaced by the characters they stand for."""

    def style_chars(block):
        return block.group(1) + STYLE_ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), block.group(2)) + block.group(3)

    text = STYLE_BLOCK.sub(style_chars, source)
    text = SCRIPT_ESCAPE.sub(lambda m: chr(int(next(g for g in m.groups() if g), 16)), text)
    return html.unescape(text)


def drawn_characters(source):
    """The non-ASCII characters of a page that take a glyph (controls and format marks take none)."""
    return {c for c in decoded_text(source) if ord(c) > 0x7F and unicodedata.category(c) not in ("Cc", "Cf")}


def parse_charset(text):
    """The code points of a fontconfig charset as fc-list prints it: hex points and ranges."""
    points = set()
    for part in text.split():
        low, _, high = part.partition("-")
        points.update(range(int(low, 16), int(high or low, 16) + 1))
    return points


def covered_code_points():
    """Every code point that some installed font covers, from one fc-list call."""
    listing = subprocess.run(["fc-list", "--format", "%{charset}\n"], capture_output=True, text=True, check=True)
    points = set()
    for line in listing.stdout.splitlines():
        points |= parse_charset(line)
    return points


def describe(characters):
    return ", ".join(f"U+{ord(c):04X} {c} ({unicodedata.name(c, 'unnamed')})" for c in sorted(characters))


class CollectorTest(unittest.TestCase):
    def test_entities_and_escapes_are_read_as_the_characters_they_draw(self):
        source = (
            "<style>.x::before { content: \"\\2316\"; }</style>"
            "<p>&#x2316;&#9654;&hearts;&amp;</p><script>const a = \"\\u21bb\\u{1F3AF}\\xb7\";</script>"
            "<b>点位\u200b</b>"
        )
        self.assertEqual(drawn_characters(source), set("⌖▶♥↻🎯·点位"))

    def test_charsets_read_as_fc_list_prints_them(self):
        self.assertEqual(parse_charset("20-22 a0 2316-2317"), {0x20, 0x21, 0x22, 0xA0, 0x2316, 0x2317})


class PageFontsTest(unittest.TestCase):
    def test_every_drawn_character_has_an_installed_font(self):
        self.assertTrue(PAGES, "no pages found in src-ui")
        covered = covered_code_points()
        for page in PAGES:
            with open(page, encoding="utf-8") as f:
                characters = drawn_characters(f.read())
            with self.subTest(page=os.path.basename(page)):
                # The pages are in Chinese: a collection without Chinese text has missed the page.
                self.assertTrue(any("\u4e00" <= c <= "\u9fff" for c in characters), "no Chinese text collected")
                missing = {c for c in characters if ord(c) not in covered}
                self.assertFalse(missing, f"{os.path.basename(page)}: no installed font draws " + describe(missing))


if __name__ == "__main__":
    unittest.main()
