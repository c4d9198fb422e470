"""The main road in the real window, driven by clicks: first run and folder
choice, a cancelled install, an install with its progress, play and the game's
exit, stop, repair of a deleted file, an update published by the stand-in,
verification, the change log, uninstall and the download history.

The native folder picker cannot be driven through WebDriver, so the first-run
dialog is answered with the folder it offers by default (its "Okay" button),
which is what a player who does not pick a folder does.

Set VH_SCREENSHOTS to a folder (docs/screenshots) to keep the pictures of the
game page in its main states; otherwise they go to the launcher's temporary home.
"""
import json
import os
import re
import unittest

from game_road import (MAIN_BUTTON, PLAY_BUTTON, alive, end_fake_game, fake_game_run, labelled, play_button_label,
                       play_button_row, standin_command, wait_row, WindowTest)
from harness import wait_for, wait_for_value, wait_until

# Incompressible padding: the archive is a little over 4 MB.
PADDING = "4M"
SLOW = "384K"  # bytes per second while an install is cancelled
STEADY = "1M"  # bytes per second for the install that completes
# Where the stand-in holds the archive in turn, so that the test sees the install in
# progress and moving however fast or slow the machine is.
HOLDS = ("1M", "2M", "3M")


class MainRoad(WindowTest):
    @classmethod
    def prepare_standin(cls, data):
        standin_command(data, "bump", "latest", "1.0.4.2", "--padding", PADDING)

    # --- Helpers --------------------------------------------------------------
    def row(self):
        return play_button_row(self.app)

    def label(self):
        return play_button_label(self.app)

    def wait_label(self, expected):
        return wait_for_value(self.label, expected, what=f"the play button's label {expected!r}")

    def wait_channel_status(self, expected):
        """The stable channel's chip, drawn once the channel's version is known."""
        return self.app.wait_for_js("return document.querySelector('[data-testid=channel-stable] "
                                    "[data-testid=channel-status]')?.dataset.status ?? null", expected,
                                    what=f"the stable channel's status {expected!r}")

    def history_entries(self):
        """How many entries the download history keeps (the page's stored history)."""
        raw = self.js("return localStorage.getItem('download-history')")
        return len(json.loads(raw)["state"]["entries"]) if raw else 0

    def wait_row(self, *rows, timeout=30):
        return wait_row(self.app, *rows, timeout=timeout)

    def texts(self, css):
        return self.js("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)", css)

    def open_menu_item(self, text):
        self.app.click(css=PLAY_BUTTON + " button[aria-label=More]")
        self.app.click(xpath=f"//*[@role='menuitem'][normalize-space()='{text}']")

    def open_page(self, testid):
        self.app.click(css=f"[data-testid={testid}]")

    def install_dir(self):
        kind, path = self.app.invoke("get_install_path", {"appName": "Vornhold 2", "profile": "latest"})
        self.assertEqual(kind, "ok")
        return path

    def no_error_dialog(self):
        self.assertFalse(self.js("return !!document.querySelector('[role=dialog]')"), "an error dialog is open")

    def download_sample(self):
        """The downloads page's bar value and progress texts, or None without a bar."""
        return self.js("""
            const bar = document.querySelector('[data-testid=progress-bar]');
            const pick = (id) => document.querySelector(`[data-testid=${id}]`)?.textContent ?? null;
            return bar && [bar.getAttribute('aria-valuenow'), pick('progress-percent'), pick('progress-size'),
                           pick('progress-speed')];
        """)

    def watch_download(self, values, lines, until, what):
        """Samples the downloads page while an install streams (bar values and the progress
        texts, added to `values` and `lines`) until `until(values, lines)` holds."""
        def sample():
            got = self.download_sample()
            if got:
                if got[0] is not None:
                    values.append(float(got[0]))
                if got[1] is not None:
                    lines.append(got[1:])
            return until(values, lines)
        wait_until(sample, 60, 0.1, what=what)

    def hold_download(self, after):
        standin_command(self.data, "hold", "downloads", after)

    # --- The road ---------------------------------------------------------------
    def test_main_road(self):
        app = self.app
        self.wait_splash_gone()

        # First run: nothing installed, the channel offers its install.
        self.wait_row("install")
        self.wait_label("Install ")
        self.wait_channel_status("not-installed")
        app.click(css="[data-testid=mods-tab-tip] button")
        app.click(xpath="//*[@role='status']//button[normalize-space()='Got it']", timeout=15)  # the settings tip
        self.shot("game-page-not-installed")

        # The folder choice appears before the first install; its offered folder is taken.
        standin_command(self.data, "throttle", SLOW)
        self.hold_download(HOLDS[0])
        app.click(css=MAIN_BUTTON)
        app.find(xpath="//*[@role='dialog'][.//*[normalize-space()='Install Folder']]")
        offered = wait_until(lambda: (t := self.text("[data-testid=install-folder-path]")) != "Loading..." and t, 10)
        self.assertEqual(offered, os.path.join(app.home, ".local", "share", "Vornhold 2"))
        self.shot("install-folder-dialog")
        app.click(xpath=labelled("Okay", "//*[@role='dialog']"))
        self.wait_row("downloading")
        wait_for_value(lambda: app.invoke("is_initialized"), ("ok", True), what="the launcher to be initialised")

        # The install runs; the downloads page shows it; cancel leaves the channel installable.
        # The archive is held where it is until the bar has been seen, then let on to the next hold.
        self.open_page("channel-stable")
        app.click(xpath="//nav//a[@href='/queue']")
        app.find(css="[data-testid=downloads-page] [data-testid=progress-bar]")
        values = []
        self.watch_download(values, [], lambda v, _: v and v[-1] > 0, "the bar to show the held download")
        seen = values[-1]
        self.hold_download(HOLDS[1])
        self.watch_download(values, [], lambda v, _: v[-1] > seen, "the bar to move")
        app.click(xpath=labelled("Cancel", "//*[@data-testid='cancel-download']"))
        wait_until(lambda: not self.js("return !!document.querySelector('[data-testid=progress-bar]')"), 20,
                   what="the cancelled task to leave the queue")
        self.no_error_dialog()
        self.open_page("channel-stable")
        self.wait_row("install")

        # The install that completes: the bar moves and the texts follow the download,
        # which is held at each mark until the page has shown it.
        standin_command(self.data, "throttle", STEADY)
        self.hold_download(HOLDS[0])
        app.click(css=MAIN_BUTTON)
        self.wait_row("downloading")
        wait_until(lambda: re.fullmatch(r"\d+% \(.+\)", self.label() or ""), 15, what="percent on the button")
        self.shot("game-page-installing")
        app.click(xpath="//nav//a[@href='/queue']")
        values, lines = [], []
        self.watch_download(values, lines, lambda v, _: v and v[-1] > 0, "the bar to show the held download")
        for after in HOLDS[1:]:
            self.hold_download(after)
            seen = values[-1]
            self.watch_download(values, lines, lambda v, _: v[-1] > seen, f"the bar to move on to {after}")
            if after == HOLDS[1]:
                self.shot("downloads-installing")
        self.watch_download(values, lines, lambda _, l: any(s.endswith(("KB/s", "MB/s")) for _, _, s in l),
                            "a download speed")
        self.assertGreaterEqual(len(set(values)), 3, f"the bar did not move: {values}")
        self.assertEqual(values, sorted(values))
        self.assertTrue(all(0 < v <= 99.9 for v in values), values)
        for percent, size, speed in lines:
            self.assertRegex(percent, r"^Downloading \d{1,3}%$")
            self.assertRegex(size, r"^\d+( B|( KB)|(\.\d\d MB)) / 4\.\d\d MB$")
            self.assertRegex(speed, r"^(\u2014|\d+ B/s|\d+\.\d (KB|MB)/s)$")
        app.wait_for_text("[data-testid=downloads-page] [data-testid=queue-entry]", "Vornhold 2Community Edition")
        standin_command(self.data, "release", "downloads")
        wait_until(lambda: self.texts("[data-testid=history-detail]") == ["v1.0.4.2"], 60, what="install history")
        standin_command(self.data, "throttle", "0")

        self.open_page("channel-stable")
        self.wait_row("play")
        self.wait_label("Play ")
        # The information box reads the installed version again once the task has ended.
        wait_until(lambda: self.text("[data-testid=installed-version]") == "Installed: 1.0.4.2", 15,
                   what="the installed version 1.0.4.2")
        install = self.install_dir()
        for name in ("vornhold2", "game/resources0.qvz", "game/resources1.qvz", "libs/libgame.so"):
            self.assertTrue(os.path.isfile(os.path.join(install, name)), name)
        self.assertTrue(os.stat(os.path.join(install, "libs/libgame.so")).st_mode & 0o100)
        self.shot("game-page-playable")

        # Play with a file missing: it is repaired first, then the game starts and the
        # state follows it until it ends by itself.
        os.remove(os.path.join(install, "game", "resources0.qvz"))
        app.click(css=MAIN_BUTTON)
        self.wait_row("playing", timeout=30)
        self.assertTrue(os.path.isfile(os.path.join(install, "game", "resources0.qvz")))
        run = self.fake_game_run()
        self.assertEqual(run["version"], "1.0.4.2")
        self.assertEqual(run["autoexec_cfg"], "set upd_checkForUpdates false\n")
        self.wait_channel_status("installed")
        self.shot("game-page-running")
        end_fake_game(app.home)
        self.wait_row("play", timeout=30)

        # Stop: the button shows Stop under the pointer and ends the game (which would
        # otherwise run on).
        previous = run["pid"]
        app.click(css=MAIN_BUTTON)
        self.wait_row("playing", timeout=15)
        run = wait_until(lambda: (r := self.fake_game_run()) and r["pid"] != previous and r, 10, what="second run")
        app.hover(css=MAIN_BUTTON)
        wait_until(lambda: self.label() == "Stop", 5, what="the stop label")
        app.click(css=MAIN_BUTTON)
        self.wait_row("play", timeout=10)
        wait_for_value(lambda: self.alive(run["pid"]), False, what="the stopped game to end")

        # An update published on the master server is found and applied.
        standin_command(self.data, "bump", "latest", "1.0.4.3")
        self.open_menu_item("Check for Updates")
        self.wait_row("update")
        self.wait_label("Update ")
        self.shot("game-page-update-available")
        app.click(css=MAIN_BUTTON)
        self.wait_row("play", timeout=60)
        # The information box reads the installed version again once the task has ended.
        wait_until(lambda: self.text("[data-testid=installed-version]") == "Installed: 1.0.4.3", 15,
                   what="the installed version 1.0.4.3")
        with open(os.path.join(install, "vornhold2")) as f:
            self.assertIn("# Vornhold 2 build 1.0.4.3", f.read())

        # Verification brings back a deleted file. The row still shows Play until the verification
        # begins, so its end is told by the history's new entry.
        os.remove(os.path.join(install, "game", "resources0.qvz"))
        entries = self.history_entries()
        self.open_menu_item("Verify Installation")
        wait_for_value(self.history_entries, entries + 1, what="the verification's history entry")
        self.wait_row("play", timeout=30)
        self.assertTrue(os.path.isfile(os.path.join(install, "game", "resources0.qvz")))
        self.no_error_dialog()

        # The change log comes from the installed game.
        app.click(css="[data-testid=view-changelog]")
        log = wait_until(lambda: self.text("[data-testid=changelog-text]"), 15, what="the change log")
        self.assertTrue(log.startswith("Vornhold 2 build 1.0.4.3\n"), log)
        app.click(xpath="//button[normalize-space()='RETURN']")
        self.wait_row("play")

        # Uninstall, after the confirmation.
        self.open_menu_item("Uninstall")
        app.find(xpath="//*[@role='dialog'][.//*[normalize-space()='Confirm Uninstall']]")
        wait_for(lambda: self.text("[role=dialog]"), lambda t: "Vornhold 2 - Community Edition" in (t or ""),
                 what="the game's name in the confirmation")
        app.click(xpath=labelled("Uninstall", "//*[@role='dialog']"))
        self.wait_row("install", timeout=30)
        self.assertFalse(os.path.exists(install))

        # The downloads page keeps the history, newest first.
        app.click(xpath="//nav//a[@href='/queue']")
        details = wait_until(lambda: len(d := self.texts("[data-testid=history-detail]")) == 5 and d, 10,
                             what="five history rows")
        self.assertEqual(details, [
            "v1.0.4.3 removed",
            "v1.0.4.3 \u2014 1 file(s) repaired",
            "v1.0.4.2 \u2192 v1.0.4.3",
            "v1.0.4.2 \u2014 1 file(s) repaired",
            "v1.0.4.2",
        ])
        rows = self.texts("[data-testid=history-row]")
        self.assertTrue(all(r.startswith("Vornhold 2 \u2014 Community Edition") for r in rows), rows)
        for badge, row in zip(["Uninstalled", "Repaired", "Updated", "Repaired", "Installed"], rows):
            self.assertIn(badge, row)
        self.shot("downloads-history")
        app.click(xpath=labelled("Clear History"))
        app.find(xpath="//*[normalize-space()='No download history yet.']")

    # --- The fake game ---------------------------------------------------------
    def fake_game_run(self):
        return fake_game_run(self.app.home)

    @staticmethod
    def alive(pid):
        return alive(pid)


if __name__ == "__main__":
    unittest.main()
