"""scripts/install-desktop and --uninstall in a temporary HOME: what a user's desktop sees after
installing (a valid menu entry, the .vrf file type with its icon, the default program) and that
uninstalling leaves nothing of ours behind while the user's own files stay as they were."""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
INSTALLER = os.path.join(ROOT, "scripts", "install-desktop")
MIME_TYPE = "application/x-korvane-vrf-replay"
FILE_TYPE_ICON = "application-x-korvane-vrf-replay"
APP_ICON = "com.korvane.replayconverter"
ICON_SIZES = ["16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"]

# Files of the user's that were there before and must be there, unchanged, after --uninstall.
USER_FILES = {
    ".config/mimeapps.list": "[Default Applications]\ntext/plain=org.gnome.TextEditor.desktop\n",
    ".local/share/applications/notes.desktop":
        "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\nMimeType=text/plain;\n",
    ".local/share/icons/hicolor/48x48/apps/notes.png": "not really a picture",
}


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="korvane-install-")
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.home = os.path.join(self.work, "home")
        for name, text in USER_FILES.items():
            path = os.path.join(self.home, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        # A stand-in for the built program: the installer only copies it.
        self.build = os.path.join(self.work, "build")
        os.makedirs(self.build)
        program = os.path.join(self.build, "korvane-desktop")
        with open(program, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(program, 0o755)
        # A GNOME-like session: xdg-mime then asks GIO, which reads the user's MIME database.
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CURRENT_DESKTOP": "GNOME",
            "KORVANE_BUILD_DIR": self.build,
            "LANG": "C.UTF-8",
        }

    def run_tool(self, *arguments):
        run = subprocess.run(list(arguments), env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, f"{' '.join(arguments)}:\n{run.stdout}{run.stderr}")
        return run.stdout

    def home_path(self, *parts):
        return os.path.join(self.home, *parts)

    def ours_left(self):
        """Every path under HOME whose name or content mentions the program."""
        found = []
        for folder, _, files in os.walk(self.home):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    content = f.read().lower()
                if "korvane" in os.path.relpath(path, self.home).lower() or b"korvane" in content:
                    found.append(os.path.relpath(path, self.home))
            if "korvane" in os.path.relpath(folder, self.home).lower():
                found.append(os.path.relpath(folder, self.home) + "/")
        return sorted(found)

    def test_install_then_uninstall(self):
        self.run_tool(INSTALLER)

        entry = self.home_path(".local", "share", "applications", "korvane-desktop.desktop")
        check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        with open(entry, encoding="utf-8") as f:
            self.assertIn(f"\nExec={self.home_path('.local', 'lib', 'korvane-desktop', 'korvane-desktop')} %f\n",
                          f.read())
        self.assertTrue(os.access(self.home_path(".local", "bin", "korvane-desktop"), os.X_OK))

        # The desktop knows a .vrf replay in any letter case, with our icon and our program.
        for name in ("ascent-0412.vrf", "MATCH.VRF"):
            replay = os.path.join(self.work, name)
            with open(replay, "wb") as f:
                f.write(b"\x00\x01replay bytes")
            with self.subTest(replay=name):
                self.assertEqual(self.run_tool("xdg-mime", "query", "filetype", replay).strip(), MIME_TYPE)
                info = self.run_tool("gio", "info", "-a", "standard::icon", replay)
                self.assertIn(FILE_TYPE_ICON, info)
        self.assertEqual(self.run_tool("xdg-mime", "query", "default", MIME_TYPE).strip(), "korvane-desktop.desktop")

        hicolor = self.home_path(".local", "share", "icons", "hicolor")
        for size in ICON_SIZES:
            with self.subTest(size=size):
                self.assertTrue(os.path.isfile(os.path.join(hicolor, size, "apps", f"{APP_ICON}.png")))
                self.assertTrue(os.path.isfile(os.path.join(hicolor, size, "mimetypes", f"{FILE_TYPE_ICON}.png")))
        self.assertTrue(os.path.isfile(os.path.join(hicolor, "scalable", "apps", f"{APP_ICON}.svg")))
        self.assertTrue(os.path.isfile(os.path.join(hicolor, "scalable", "mimetypes", f"{FILE_TYPE_ICON}.svg")))

        # Installing again over an install changes nothing of the above.
        self.run_tool(INSTALLER)
        self.assertEqual(self.run_tool("xdg-mime", "query", "default", MIME_TYPE).strip(), "korvane-desktop.desktop")

        self.run_tool(INSTALLER, "--uninstall")
        self.assertEqual(self.ours_left(), [])
        for name, text in USER_FILES.items():
            with self.subTest(user_file=name), open(self.home_path(name), encoding="utf-8") as f:
                self.assertEqual(f.read(), text)
        replay = os.path.join(self.work, "after.vrf")
        with open(replay, "wb") as f:
            f.write(b"\x00\x01replay bytes")
        self.assertNotEqual(self.run_tool("xdg-mime", "query", "filetype", replay).strip(), MIME_TYPE)

        # A second uninstall finds nothing to do and still succeeds.
        self.run_tool(INSTALLER, "--uninstall")

    def test_uninstall_keeps_what_is_not_ours(self):
        # A program of the user's own under the same name, and another program among the .vrf associations.
        own = self.home_path(".local", "bin", "korvane-desktop")
        os.makedirs(os.path.dirname(own))
        with open(own, "w") as f:
            f.write("#!/bin/sh\necho mine\n")
        associations = self.home_path(".config", "mimeapps.list")
        with open(associations, "w", encoding="utf-8") as f:
            f.write("[Added Associations]\n"
                    f"{MIME_TYPE}=other-viewer.desktop;korvane-desktop.desktop;\n"
                    "[Default Applications]\n"
                    f"{MIME_TYPE}=korvane-desktop.desktop\n"
                    "text/plain=org.gnome.TextEditor.desktop\n")
        self.run_tool(INSTALLER, "--uninstall")
        with open(own) as f:
            self.assertEqual(f.read(), "#!/bin/sh\necho mine\n")
        with open(associations, encoding="utf-8") as f:
            self.assertEqual(f.read(), "[Added Associations]\n"
                                       f"{MIME_TYPE}=other-viewer.desktop;\n"
                                       "[Default Applications]\n"
                                       "text/plain=org.gnome.TextEditor.desktop\n")

    def test_unknown_option_and_missing_program_change_nothing(self):
        for arguments, env in ((["--remove"], self.env), ([], dict(self.env, KORVANE_BUILD_DIR=self.work))):
            with self.subTest(arguments=arguments):
                run = subprocess.run([INSTALLER, *arguments], env=env, capture_output=True, text=True, timeout=60)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn("install-desktop", run.stderr)
                self.assertEqual(self.ours_left(), [])


if __name__ == "__main__":
    unittest.main()
