"""Game files in the real window, driven by clicks: an update whose manifest holds a
file name with a space ("data/Read Me.txt"), Play with that file deleted (repaired
first, then the game starts), and a played channel uninstalled and installed again
into the same folder, keeping the file the game wrote there.

The fake game writes its own settings file into its folder (as the real game
does); no build of the game holds that file, so neither the uninstall nor the next
install may take it.
"""
import os
import unittest

from game_road import (MAIN_BUTTON, PLAY_BUTTON, dismiss_start_tips, end_fake_game, fake_game_run, install_stable,
                       labelled, play_button_label, standin_command, wait_row, WindowTest)
from harness import wait_for_value, wait_until

README = os.path.join("data", "Read Me.txt")
SETTINGS = os.path.join("game", "settings.cfg")


class GameFiles(WindowTest):
    launcher_env = {"VH_FAKE_GAME_SAVE_SETTINGS": "1"}

    @classmethod
    def prepare_standin(cls, data):
        standin_command(data, "bump", "latest", "1.0.4.2")

    # --- Helpers --------------------------------------------------------------
    def open_menu_item(self, text):
        self.app.click(css=PLAY_BUTTON + " button[aria-label=More]")
        self.app.click(xpath=f"//*[@role='menuitem'][normalize-space()='{text}']")

    def no_dialog(self):
        self.assertFalse(self.js("return !!document.querySelector('[role=dialog]')"), self.text("[role=dialog]"))

    def install_dir(self):
        kind, path = self.app.invoke("get_install_path", {"appName": "Vornhold 2", "profile": "latest"})
        self.assertEqual(kind, "ok", path)
        return path

    def served(self, relative):
        """The bytes the master server publishes for a file of the stable channel."""
        with open(os.path.join(self.data, "master", "lr1", "x86_64", "latest", "files", relative), "rb") as f:
            return f.read()

    def local(self, install, relative):
        with open(os.path.join(install, relative), "rb") as f:
            return f.read()

    # --- The road ---------------------------------------------------------------
    def test_every_file_name_and_the_players_files(self):
        app = self.app
        self.wait_splash_gone()
        dismiss_start_tips(app)
        install_stable(app)
        install = self.install_dir()
        self.assertEqual(self.local(install, README), self.served(README))

        # An update whose manifest holds "data/Read Me.txt", changed in the new release.
        standin_command(self.data, "bump", "latest", "1.0.4.3")
        self.assertIn(b"1.0.4.3", self.served(README))
        self.open_menu_item("Check for Updates")
        wait_row(app, "update")
        app.click(css=MAIN_BUTTON)
        wait_row(app, "play", timeout=90)
        wait_until(lambda: self.text("[data-testid=installed-version]") == "Installed: 1.0.4.3", 15,
                   what="the new version")
        self.assertEqual(self.local(install, README), self.served(README))
        self.no_dialog()

        # Play with that file deleted: it is repaired first, then the game starts.
        os.remove(os.path.join(install, README))
        app.click(css=MAIN_BUTTON)
        wait_row(app, "playing", timeout=60)
        self.assertEqual(self.local(install, README), self.served(README))
        self.assertEqual(fake_game_run(app.home)["version"], "1.0.4.3")
        end_fake_game(app.home)
        wait_row(app, "play", timeout=30)
        self.assertEqual(self.local(install, SETTINGS), b'seta name "Player"\n')

        # Uninstall keeps the file the game wrote; installing again into the same folder works and keeps it.
        self.open_menu_item("Uninstall")
        app.find(xpath="//*[@role='dialog'][.//*[normalize-space()='Confirm Uninstall']]")
        app.click(xpath=labelled("Uninstall", "//*[@role='dialog']"))
        wait_row(app, "install", timeout=60)
        self.assertFalse(os.path.exists(os.path.join(install, "vornhold2")))
        self.assertFalse(os.path.exists(os.path.join(install, README)))
        self.assertEqual(self.local(install, SETTINGS), b'seta name "Player"\n')

        app.click(css=MAIN_BUTTON)
        wait_row(app, "play", timeout=120)
        self.no_dialog()
        wait_for_value(lambda: play_button_label(app), "Play ", what="the label Play")
        self.assertEqual(self.install_dir(), install)
        self.assertEqual(self.local(install, SETTINGS), b'seta name "Player"\n')
        self.assertEqual(self.local(install, README), self.served(README))
        self.assertEqual(self.local(install, "vornhold2"), self.served("vornhold2"))


if __name__ == "__main__":
    unittest.main()
