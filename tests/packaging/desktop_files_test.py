"""The desktop integration files: the menu entry, the .vrf file type and the icon set."""

import configparser
import os
import re
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DESKTOP_FILE = os.path.join(ROOT, "packaging", "korvane-desktop.desktop")
MIME_FILE = os.path.join(ROOT, "packaging", "korvane-desktop.xml")
APP_PATHS = os.path.join(ROOT, "src", "platform", "app_paths.h")
MIME_NAMESPACE = "{http://www.freedesktop.org/standards/shared-mime-info}"


def application_identifier():
    with open(APP_PATHS, encoding="utf-8") as f:
        return re.search(r'kApplicationIdentifier = "([^"]+)"', f.read()).group(1)


def desktop_entry():
    parser = configparser.ConfigParser(interpolation=None)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(DESKTOP_FILE, encoding="utf-8")
    return parser["Desktop Entry"]


def declared_mime_type():
    types = ElementTree.parse(MIME_FILE).getroot().findall(f"{MIME_NAMESPACE}mime-type")
    assert len(types) == 1
    return types[0].get("type")


class DesktopEntryTest(unittest.TestCase):
    def test_the_entry_is_valid_and_opens_replays_with_the_program(self):
        check = subprocess.run(["desktop-file-validate", DESKTOP_FILE], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertNotIn("error", check.stdout + check.stderr)

        entry = desktop_entry()
        self.assertEqual(entry["Type"], "Application")
        self.assertEqual(entry["Exec"], "korvane-desktop %f")
        self.assertEqual(entry["MimeType"].split(";")[:-1], [declared_mime_type()])
        self.assertEqual(entry["Icon"], application_identifier())
        # The window's class (the program's name) ties the window to this entry.
        self.assertEqual(entry["StartupWMClass"], "korvane-desktop")


class MimeTypeTest(unittest.TestCase):
    def test_the_vrf_glob_matches_any_letter_case(self):
        with tempfile.TemporaryDirectory() as data:
            packages = os.path.join(data, "mime", "packages")
            os.makedirs(packages)
            with open(MIME_FILE, "rb") as source, open(os.path.join(packages, "korvane.xml"), "wb") as copy:
                copy.write(source.read())
            subprocess.run(["update-mime-database", os.path.join(data, "mime")], check=True, capture_output=True)
            with open(os.path.join(data, "mime", "globs2"), encoding="utf-8") as f:
                globs = [line.rstrip("\n").split(":") for line in f if not line.startswith("#")]
        ours = [fields for fields in globs if fields[1] == declared_mime_type()]
        # weight:type:pattern, with a fourth field "cs" only for case-sensitive globs.
        self.assertEqual([fields[2:] for fields in ours], [["*.vrf"]])


SVG_NAMESPACE = "{http://www.w3.org/2000/svg}"
FILE_TYPE_ICON = "application-x-korvane-vrf-replay"


class IconSetTest(unittest.TestCase):
    def test_square_rgba_icons_of_every_size(self):
        # The application icon and the .vrf file-type icon, each at every size of the set.
        for folder in ("icons", os.path.join("icons", FILE_TYPE_ICON)):
            for size in (16, 24, 32, 48, 64, 128, 256):
                with self.subTest(folder=folder, size=size):
                    with Image.open(os.path.join(ROOT, folder, f"{size}x{size}.png")) as icon:
                        self.assertEqual(icon.format, "PNG")
                        self.assertEqual(icon.size, (size, size))
                        self.assertEqual(icon.mode, "RGBA")
                        # Not a blank square: the mark and its tile differ from the corners.
                        self.assertGreater(len(icon.getcolors(maxcolors=size * size)), 3)

    def test_scalable_icons_are_square_svg_drawings(self):
        for path in ("icons/scalable.svg", f"icons/{FILE_TYPE_ICON}/scalable.svg"):
            with self.subTest(path=path):
                root = ElementTree.parse(os.path.join(ROOT, path)).getroot()
                self.assertEqual(root.tag, f"{SVG_NAMESPACE}svg")
                self.assertEqual(root.get("viewBox"), "0 0 256 256")
                self.assertGreaterEqual(len(root.findall(f"{SVG_NAMESPACE}polygon")), 1, "no drawing")

    def test_the_file_type_icon_is_named_for_the_mime_type(self):
        # The desktop looks a type's icon up by the type's name with "/" turned into "-".
        self.assertEqual(declared_mime_type().replace("/", "-"), FILE_TYPE_ICON)


if __name__ == "__main__":
    unittest.main()
