"""A channel installed into a folder that already holds the player's own files, then
uninstalled while the release server answers 404 for the manifest: every file of
the player stays as it was, the game's files go, and the window says what it left.
"""
import os
import unittest

from game_road import MAIN_BUTTON, PLAY_BUTTON, dismiss_start_tips, labelled, wait_row, WindowTest
from harness import wait_for, wait_until

PLAYERS_FILES = {
    "thesis.odt": b"years of work",
    os.path.join("photos", "cat.jpg"): b"purr",
    os.path.join("data", "mine.dat"): b"the player's, beside the game's data",
    os.path.join("game", "autoexec.cfg"): b"bind x jump\n",
}


class PlayersFolder(WindowTest):
    def open_menu_item(self, text):
        self.app.click(css=PLAY_BUTTON + " button[aria-label=More]")
        self.app.click(xpath=f"//*[@role='menuitem'][normalize-space()='{text}']")

    def test_an_uninstall_without_the_manifest_keeps_the_players_files(self):
        app = self.app
        self.wait_splash_gone()
        dismiss_start_tips(app)
        chosen = os.path.join(app.home, "Documents")
        for name, content in PLAYERS_FILES.items():
            os.makedirs(os.path.dirname(os.path.join(chosen, name)), exist_ok=True)
            with open(os.path.join(chosen, name), "wb") as f:
                f.write(content)
        for command, args in (("set_download_location", {"path": chosen}),
                              ("set_profile_location", {"profile": "latest", "path": chosen})):
            kind, answer = app.invoke(command, args)
            self.assertEqual(kind, "ok", answer)

        wait_row(app, "install")
        app.click(css=MAIN_BUTTON)
        wait_row(app, "play", timeout=120)
        self.assertTrue(os.path.isfile(os.path.join(chosen, "vornhold2")))

        # The release server loses the channel's manifest.
        manifest = os.path.join(self.data, "master", "lr1", "x86_64", "latest", "manifest.json")
        os.rename(manifest, manifest + ".gone")

        self.open_menu_item("Uninstall")
        app.find(xpath="//*[@role='dialog'][.//*[normalize-space()='Confirm Uninstall']]")
        app.click(xpath=labelled("Uninstall", "//*[@role='dialog']"))
        app.find(xpath="//*[@role='dialog'][.//*[normalize-space()='Some Files Were Kept']]", timeout=60)
        text = wait_for(lambda: self.text("[role=dialog]") or "",
                        lambda t: all(name in t for name in (chosen, "thesis.odt", "photos", "data", "game")),
                        what="the notice to name the folder and what stayed")
        self.assertNotIn("vornhold2", text.replace(chosen, ""))
        wait_row(app, "install", timeout=60)

        for name, content in PLAYERS_FILES.items():
            with open(os.path.join(chosen, name), "rb") as f:
                self.assertEqual(f.read(), content, name)
        self.assertFalse(os.path.exists(os.path.join(chosen, "vornhold2")))
        self.assertEqual(sorted(os.listdir(chosen)), ["data", "game", "photos", "thesis.odt"])
        app.click(xpath=labelled("Okay", "//*[@role='dialog']"))
        wait_until(lambda: not self.js("return !!document.querySelector('[role=dialog]')"), 10, what="notice closed")


if __name__ == "__main__":
    unittest.main()
