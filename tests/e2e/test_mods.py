"""Mods and maps in the real window against the stand-in's mods API: install from the
browse list, the copies in the game folder under their load-order names, switching
off and on, reordering, removal, a detail page with an older version, the
outdated-mods warning before play with its one-click update, and two mods whose
archives share a name swapped and switched off without losing each other's files.

Set VH_SCREENSHOTS to a folder (docs/screenshots) to keep the pictures of the browse
list, the installed list and a detail page.
"""
import json
import os
import unittest

from game_road import (MAIN_BUTTON, dismiss_start_tips, end_fake_game, fake_game_runs, install_stable, labelled,
                       standin_command, wait_row, WindowTest)
from harness import wait_for, wait_for_value, wait_until


def browse_row(name):
    return f"//*[@data-testid='browse-row'][@data-mod='{name}']"


def installed_row(name, kind="installed-row"):
    return f"//*[@data-testid='{kind}'][@data-mod='{name}']"


class Mods(WindowTest):
    settle = 0.5

    @classmethod
    def prepare_standin(cls, data):
        standin_command(data, "bump", "latest", "1.0.4.2", "--padding", "0")

    # --- Helpers ------------------------------------------------------------
    def game_files(self, sub=""):
        folder = os.path.join(self.game, sub)
        return sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n))) \
            if os.path.isdir(folder) else []

    def mod_files(self):
        """The game folder's files that are neither the game's own nor its start-up script."""
        return [n for n in self.game_files() if n not in self.base_files and n != "autoexec.cfg"]

    def wait_mod_files(self, expected, timeout=30):
        return wait_until(lambda: self.mod_files() == sorted(expected) or None, timeout, 0.1,
                          what=f"game folder {sorted(expected)} (has {self.mod_files()})")

    def hud_archives(self):
        """Whose HUD archive is in the game at which load order (None while one is being moved)."""
        found = {}
        for name in self.mod_files():
            if name.endswith("-_hud.qvz"):
                try:
                    with open(os.path.join(self.game, name), encoding="utf-8") as f:
                        found[int(name[len("resources"):-len("-_hud.qvz")])] = f.read().split(": ")[1].split()[0]
                except (OSError, IndexError):
                    return None
        return found

    def wait_hud_archives(self, expected):
        return wait_for_value(self.hud_archives, expected, what=f"the HUD archives {expected}")

    def manifest(self):
        path = os.path.join(self.app.home, ".local/share/Vornhold 2/Launcher/mods/latest/mods.json")
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def orders(self):
        return {m["name"]: m["loadOrder"] for m in self.manifest()["mods"]}

    def wait_orders(self, expected):
        """mods.json once it holds these load orders (it is saved after the page shows them)."""
        return wait_for_value(self.orders, expected, what=f"mods.json with the orders {expected}")

    def no_dialog(self):
        self.assertFalse(self.js("return !!document.querySelector('[role=dialog]')"), "a dialog is open")

    def row_orders(self):
        return self.js("""return [...document.querySelectorAll('[data-testid=installed-row]')]
                          .map(r => [r.dataset.mod, r.querySelector('[data-testid=load-order]').textContent])""")

    def fake_game_run(self):
        path = os.path.join(self.app.home, ".vornhold2", "fake_game_run.json")
        try:
            with open(path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    # --- The road -------------------------------------------------------------
    def test_mods(self):
        app = self.app
        self.wait_splash_gone()
        dismiss_start_tips(app)
        install_stable(app)
        kind, self.game = app.invoke("get_game_folder_path", {"profile": "latest"})
        self.assertEqual(kind, "ok")
        self.base_files = self.game_files()
        self.assertIn("resources0.qvz", self.base_files)

        # The browse list shows the stand-in's mods.
        app.click(xpath="//*[@role='tab'][normalize-space()='Mods']")
        app.click(xpath="//*[@data-testid='mods_browse_tip_dismissed']//button")
        wait_until(lambda: len(self.js("return [...document.querySelectorAll('[data-testid=browse-row]')]")) == 9,
                   20, what="nine mods in the browse list")
        # Most downloaded first.
        wait_for(lambda: self.js("return [...document.querySelectorAll('[data-testid=browse-row]')].map(r => r.dataset.mod)"),
                 lambda names: names[:1] == ["HD Textures"], what="HD Textures first")
        self.shot("mods-browse")

        # Installing from the list: a single archive, a package with two archives and two
        # XML files, and a map. Archives get load-order names, XML files keep theirs.
        app.click(xpath=browse_row("HD Textures") + "//button[@data-testid='install']")
        self.wait_mod_files(["resources1-HD.qvz"])
        app.click(xpath=browse_row("UI Tweaks") + "//button[@data-testid='install']")
        self.wait_mod_files(["resources1-HD.qvz", "resources2-_fonts.qvz", "resources2-_ui.qvz", "chat.xml", "ui.xml"])
        app.click(xpath=browse_row("Arena of Ash") + "//button[@data-testid='install']")
        wait_until(lambda: self.game_files("maps") == ["arena_of_ash.qvz", "arena_of_ash.xml"], 30, what="the map")
        self.wait_orders({"HD Textures": 1, "UI Tweaks": 2, "Arena of Ash": 0})
        ui = next(m for m in self.manifest()["mods"] if m["id"] == "ui-tweaks")
        self.assertEqual(sorted((f["filename"], f["type"], f["enabled"]) for f in ui["files"]), [
            ("chat.xml", "xml", True), ("notes.txt", "other", True), ("resources_fonts.qvz", "qvz", True),
            ("resources_ui.qvz", "qvz", True), ("ui.xml", "xml", True)])
        self.assertTrue(all(len(f["hash"]) == 64 for f in ui["files"]))
        self.no_dialog()

        # The installed list: mods in load order, then the map.
        app.click(css="[data-testid=mods-installed-tab]")
        app.click(xpath="//*[@data-testid='mods_installed_tip_dismissed']//button")
        app.find(xpath=installed_row("Arena of Ash", "map-row"))
        wait_for_value(self.row_orders, [["HD Textures", "1"], ["UI Tweaks", "2"]], what="the installed rows in order")
        app.click(xpath=installed_row("UI Tweaks") + "//button[@aria-label='Show files']")
        app.find(xpath=installed_row("UI Tweaks") + "//*[@data-testid='file-row']")
        self.js("document.querySelector('[role=tablist]').scrollIntoView(); return null")
        self.shot("mods-installed")

        # Switching a mod off takes its copies out; on puts them back.
        app.click(xpath=installed_row("HD Textures") + "//*[@data-testid='mod-switch']")
        self.wait_mod_files(["resources2-_fonts.qvz", "resources2-_ui.qvz", "chat.xml", "ui.xml"])
        app.click(xpath=installed_row("HD Textures") + "//*[@data-testid='mod-switch']")
        self.wait_mod_files(["resources1-HD.qvz", "resources2-_fonts.qvz", "resources2-_ui.qvz", "chat.xml", "ui.xml"])

        # One file of a mod can be switched off alone.
        app.click(xpath=installed_row("UI Tweaks") + "//*[@data-testid='file-row'][.//*[normalize-space()='chat.xml']]"
                  "//*[@data-testid='file-switch']")
        self.wait_mod_files(["resources1-HD.qvz", "resources2-_fonts.qvz", "resources2-_ui.qvz", "ui.xml"])

        # A map switches as a whole.
        app.click(xpath=installed_row("Arena of Ash", "map-row") + "//*[@data-testid='map-switch']")
        wait_until(lambda: self.game_files("maps") == [], 10, what="the map switched off")
        app.click(xpath=installed_row("Arena of Ash", "map-row") + "//*[@data-testid='map-switch']")
        wait_until(lambda: len(self.game_files("maps")) == 2, 10, what="the map switched on")

        # Moving UI Tweaks up renames both mods' archives.
        app.click(xpath=installed_row("UI Tweaks") + "//button[@aria-label='Move up']")
        self.wait_mod_files(["resources1-_fonts.qvz", "resources1-_ui.qvz", "resources2-HD.qvz", "ui.xml"])
        wait_until(lambda: self.row_orders() == [["UI Tweaks", "1"], ["HD Textures", "2"]], 5, what="the new order")
        # mods.json is saved after the page shows the new order.
        self.wait_orders({"HD Textures": 2, "UI Tweaks": 1, "Arena of Ash": 0})

        # Removing the first mod moves the one behind it up.
        app.click(xpath=installed_row("UI Tweaks") + "//button[@data-testid='remove']")
        self.wait_mod_files(["resources1-HD.qvz"])
        self.wait_orders({"HD Textures": 1, "Arena of Ash": 0})
        mods_dir = os.path.join(self.app.home, ".local/share/Vornhold 2/Launcher/mods/latest")
        wait_for_value(lambda: os.path.exists(os.path.join(mods_dir, "ui-tweaks")), False, what="ui-tweaks's folder to go")
        app.click(xpath=installed_row("Arena of Ash", "map-row") + "//button[@data-testid='remove']")
        wait_until(lambda: self.game_files("maps") == [], 10, what="the map removed")
        self.no_dialog()

        # A detail page offers every version: install the older Crimson HUD.
        app.click(css="[data-testid=mods-browse-tab]")
        app.click(xpath=browse_row("Crimson HUD") + "//*[@data-testid='mod-name']")
        app.find(xpath="//*[@data-testid='mod-title'][normalize-space()='Crimson HUD']", timeout=15)
        app.find(css="[data-testid=mod-gallery] img")
        app.click(xpath="//*[@data-testid='version-card'][@data-version='1.0']//button[@data-testid='version-install']")
        self.wait_mod_files(["resources1-HD.qvz", "resources2-_hud.qvz", "hud.xml"])
        app.find(xpath="//*[@data-testid='detail-update'][normalize-space()='Update to v1.1']", timeout=15)
        app.find(css="[data-testid=mod-folder-path]")
        self.shot("mod-detail")

        # Before play the outdated mod is reported; cancel launches nothing.
        app.click(css="[data-testid=mod-back]")
        app.find(css="[data-testid=mods-page]")
        app.click(css=MAIN_BUTTON)
        app.find(xpath="//*[@role='dialog'][.//*[normalize-space()='Outdated Mods Detected']]", timeout=15)
        wait_for(lambda: self.js("return [...document.querySelectorAll('[data-testid=outdated-mod]')].map(r => r.textContent)"),
                 lambda rows: len(rows) == 1 and rows[0].startswith("Crimson HUD1.0 \u2192 1.1"),
                 what="Crimson HUD alone in the outdated mods")
        self.shot("outdated-mods-dialog")
        app.click(xpath=labelled("Cancel", "//*[@role='dialog']"))
        wait_row(app, "play")
        self.assertIsNone(self.fake_game_run(), "cancel launched the game")

        # The dialog's update brings the new version in; then Play launches.
        app.click(css=MAIN_BUTTON)
        app.click(xpath=labelled("Update", "//*[@role='dialog']"), timeout=15)
        app.find(xpath="//*[@role='dialog']//*[normalize-space()='Updated']", timeout=30)
        with open(os.path.join(self.game, "hud.xml"), encoding="utf-8") as f:
            self.assertIn("1.1", f.read())
        app.click(xpath=labelled("Play", "//*[@role='dialog']"))
        wait_row(app, "playing", timeout=30)
        wait_for_value(lambda: next(m for m in self.manifest()["mods"] if m["id"] == "crimson-hud")["installedVersion"],
                       "1.1", what="Crimson HUD 1.1 in mods.json")
        end_fake_game(app.home)
        wait_row(app, "play", timeout=30)
        # One start in all: the cancelled dialog launched nothing, before or after the check above.
        self.assertEqual(fake_game_runs(app.home), 1, "cancel launched the game")

        # Amber HUD's archive has Crimson HUD's name: at orders 2 and 3 both are in the game.
        app.click(xpath=browse_row("Amber HUD") + "//button[@data-testid='install']")
        self.wait_mod_files(["resources1-HD.qvz", "resources2-_hud.qvz", "resources3-_hud.qvz", "hud.xml"])
        self.wait_hud_archives({2: "Crimson", 3: "Amber"})

        # Swapped with the arrows, each keeps its archive under its new order, also once the game runs.
        app.click(css="[data-testid=mods-installed-tab]")
        app.click(xpath=installed_row("Amber HUD") + "//button[@aria-label='Move up']")
        wait_until(lambda: self.row_orders() == [["HD Textures", "1"], ["Amber HUD", "2"], ["Crimson HUD", "3"]], 10,
                   what="Amber HUD before Crimson HUD")
        self.wait_orders({"HD Textures": 1, "Amber HUD": 2, "Crimson HUD": 3})
        self.no_dialog()
        self.wait_hud_archives({2: "Amber", 3: "Crimson"})
        app.click(css=MAIN_BUTTON)
        wait_row(app, "playing", timeout=30)
        self.assertEqual(self.hud_archives(), {2: "Amber", 3: "Crimson"})
        self.assertEqual(sorted(self.mod_files()), sorted(
            ["resources1-HD.qvz", "resources2-_hud.qvz", "resources3-_hud.qvz", "hud.xml"]))
        end_fake_game(app.home)
        wait_row(app, "play", timeout=30)

        # Switching Crimson HUD off takes only its own copies: Amber HUD's archive stays.
        app.click(xpath=installed_row("Crimson HUD") + "//*[@data-testid='mod-switch']")
        self.wait_mod_files(["resources1-HD.qvz", "resources2-_hud.qvz"])
        self.wait_hud_archives({2: "Amber"})
        self.no_dialog()


if __name__ == "__main__":
    unittest.main()
