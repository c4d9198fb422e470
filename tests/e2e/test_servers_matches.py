"""The servers and matches tabs in the real window, against the stand-in: the
live server list with players and ping, pins that survive a reload, quick connect
opening the sign-in dialog for a signed-out player and joining the pinned server
once signed in, replay downloads through the task
queue (the pending one shows "Pending" first), watching a replay in the fake
game, and removing it.

Set VH_SCREENSHOTS to a folder (docs/screenshots) to keep the pictures of both
tabs; otherwise they go to the launcher's temporary home.
"""
import json
import os
import re
import unittest

from game_road import (dismiss_start_tips, end_fake_game, fake_game_run, install_stable, labelled, play_button_row,
                       standin_command, type_into, wait_row, WindowTest)
from harness import wait_for, wait_for_value, wait_until
EMAIL = "tester@vornhold.test"
PASSWORD = "Tester-pass1"


class ServersAndMatches(WindowTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ports = {s["id"]: s["port"] for s in cls.standin.info["game_servers"]}

    # --- Helpers --------------------------------------------------------------
    def shot(self, name):
        self.js("document.getElementById('content').scrollTo(0, 0); return null")
        super().shot(name)

    def open_tab(self, name):
        self.app.click(xpath=f"//*[@role='tab'][normalize-space()='{name}']")

    def server_rows(self):
        return self.js("""return [...document.querySelectorAll('[data-testid=server-row]')].map(r => [
            r.dataset.serverId, r.querySelector('[data-testid=server-name]').textContent,
            r.querySelector('[data-testid=server-players]').textContent,
            r.querySelector('[data-testid=server-ping]').textContent])""")

    def replay_label(self, match_id):
        return self.js("""
            const row = document.querySelector(`[data-testid=match-row][data-match-id="${arguments[0]}"]`);
            return row ? [...row.querySelectorAll('[data-testid=replay-cell] [data-testid=button-colour]')]
                .map(b => b.textContent).join('|') : null""", match_id)

    def wait_replay_label(self, match_id, *labels, timeout=20):
        return wait_until(lambda: (l := self.replay_label(match_id)) in labels and l, timeout, 0.1,
                          what=f"match {match_id} showing {labels}")

    def replay_button(self, match_id, label):
        return labelled(label, f"//*[@data-testid='match-row'][@data-match-id='{match_id}']")

    def reload(self):
        self.js("location.reload(); return null")
        self.app.wait_for_page()
        self.wait_splash_gone()

    def replay_file(self, match_id):
        return os.path.join(self.app.home, ".vornhold2", "game", "replays", f"{match_id}.qvr")

    # --- The road ---------------------------------------------------------------
    def test_servers_and_matches(self):
        app = self.app
        self.wait_splash_gone()
        dismiss_start_tips(app)
        app.click(css="[data-testid=sign-in-tip] button")
        install_stable(app)

        # The servers tab lists the stand-in's answering servers of this version, with players and ping.
        self.open_tab("Servers")
        # A row may show before its server's status query has answered: its players and ping follow.
        rows = wait_for(self.server_rows, lambda rows: [r[:3] for r in rows] == [
            ["101", "Vornhold Official #1", "8/16"], ["102", "Casual Fun House", "2/10"]] and
            all(re.fullmatch(r"\d+ms", ping) for *_, ping in rows), interval=0.2, what="two servers with players and ping")
        self.assertGreaterEqual(int(rows[1][3][:-2]), 80)  # the second server answers after 80 ms
        app.wait_for_text("[data-testid=servers-total]", "10 players online")
        join = "[data-server-id='101'] [data-testid=server-join]"
        app.wait_for_js(f"const b = document.querySelector(\"{join}\"); return b && [b.disabled, b.ariaLabel]",
                        [True, "Sign in to connect"], what="joining closed while signed out")

        # Details of a server.
        app.click(css="[data-server-id='101'] [data-testid=server-details]")
        panel = app.find(css="[role=dialog][aria-label='Server Details']")
        app.wait_for_text("[data-testid=detail-address]", f"127.0.0.1:{self.ports['101']}")
        wait_for(lambda: self.js("return arguments[0].textContent", {app.ELEMENT: panel}),
                 lambda t: "Next Mapdunes" in t, what="the next map in the details")
        self.shot("server-details")
        app.click(css="[role=dialog] button[aria-label='Close']")
        wait_until(lambda: not self.js("return !!document.querySelector('[role=dialog]')"), 5, what="details closed")

        # Pinning puts a server on top, and the pin survives a reload.
        app.click(css="[data-testid=servers-tip] button")
        app.click(css="[data-server-id='102'] [data-testid=server-pin]")
        wait_until(lambda: [r[0] for r in self.server_rows()] == ["102", "101"], 5, what="the pinned server on top")
        wait_for_value(lambda: json.loads(self.js("return localStorage.getItem('server-favourites')") or "null"),
                       {"state": {"favourites": ["102"]}, "version": 0}, what="the stored pin")
        self.reload()
        wait_until(lambda: [r[0] for r in self.server_rows()] == ["102", "101"], 20, 0.2,
                   what="the pinned server on top after the reload")
        self.assertFalse(self.js("return !!document.querySelector('[data-testid=servers-tip]')"))
        app.wait_for_js("return document.querySelector(\"[data-server-id='102'] [data-testid=server-pin]\")"
                        "?.ariaLabel ?? null", "Unpin Server", what="the pin's label Unpin Server")

        # Quick connect while signed out opens the sign-in dialog; signing in there enables joining.
        app.click(xpath=labelled("Quick Connect"))
        app.find("[role=dialog] input[name=email]")
        type_into(app, "[role=dialog] input[name=email]", EMAIL)
        type_into(app, "[role=dialog] input[name=password]", PASSWORD)
        app.click(xpath=labelled("Sign In", "//*[@role='dialog']"))
        wait_until(lambda: not self.js("return !!document.querySelector('[role=dialog]')"), 15, what="signed in")
        self.assertEqual(play_button_row(app), "play", "quick connect did not join while signed out")
        wait_until(lambda: self.js(f"return !document.querySelector(\"{join}\").disabled"), 10,
                   what="joining enabled once signed in")
        self.shot("servers-tab")

        # Quick connect joins the pinned populated server with the stored credentials.
        app.click(xpath=labelled("Quick Connect"))
        wait_row(app, "playing", timeout=30)
        run = fake_game_run(app.home)
        self.assertEqual(run["autoexec_cfg"],
                         "set upd_checkForUpdates false\nSetUsername Tester\nSetPassword " + PASSWORD +
                         f"\nLogin\nSleep 500\nConnect 127.0.0.1:{self.ports['102']}\n")
        end_fake_game(app.home)
        wait_row(app, "play", timeout=30)

        # The matches tab: the signed-in player's won and lost matches are marked.
        self.open_tab("Matches")
        app.click(css="[data-testid=matches-tip] button", timeout=20)
        ids = wait_for(lambda: self.js("return [...document.querySelectorAll('[data-testid=match-row]')]"
                                       ".map(r => Number(r.dataset.matchId))"), lambda ids: len(ids) == 25,
                       what="25 matches")
        self.assertEqual(ids[:3], [4713, 4712, 4711])
        wait_until(lambda: self.js("""return ['4711', '4712'].map(id => document.querySelector(
            `[data-testid=match-row][data-match-id="${id}"]`).dataset.outcome).join()""") == "win,loss", 15,
                   what="the outcomes of the replay matches")

        # The pending replay shows "Pending" while the one behind it waits; both then arrive.
        # The stand-in keeps it pending until the test has seen that.
        standin_command(self.data, "hold", "replay")
        app.click(xpath=self.replay_button(4712, "Download"))
        self.wait_replay_label(4712, "Pending", timeout=15)
        app.click(xpath=self.replay_button(4711, "Download"))
        self.wait_replay_label(4711, "Queued")
        self.shot("matches-tab-downloading")
        standin_command(self.data, "release", "replay")
        self.wait_replay_label(4712, "Watch|Remove", timeout=60)
        self.wait_replay_label(4711, "Watch|Remove", timeout=30)
        for match_id in (4711, 4712):
            with open(self.replay_file(match_id), "rb") as f:
                self.assertTrue(f.read().startswith(b"QVR1%d\n" % match_id))
            self.assertEqual(os.path.getsize(self.replay_file(match_id)), 256 * 1024)
        self.shot("matches-tab")

        # Watching starts the game with the replay in its start-up script.
        previous = run["pid"]
        app.click(xpath=self.replay_button(4711, "Watch"))
        wait_row(app, "playing", timeout=15)
        run = wait_until(lambda: (r := fake_game_run(app.home)) and r["pid"] != previous and r, 10,
                         what="the replay run")
        self.assertEqual(run["autoexec_cfg"], 'set upd_checkForUpdates false\nSleep 500\nStartReplay "~/replays/4711.qvr"\n')
        end_fake_game(app.home)
        wait_row(app, "play", timeout=30)

        # Removing deletes the file; the row offers the download again.
        app.click(xpath=self.replay_button(4711, "Remove"))
        self.wait_replay_label(4711, "Download")
        self.assertFalse(os.path.exists(self.replay_file(4711)))
        self.assertTrue(os.path.exists(self.replay_file(4712)))

        # A match without a replay ends in the error dialog with the native text.
        app.click(xpath=self.replay_button(4713, "Download"))
        dialog = app.find(xpath="//*[@role='dialog'][.//*[normalize-space()='Error']]", timeout=20)
        told = ("Replay availability check failed with HTTP status 404 for "
                f"`{self.standin.info['community']}/api/replays/4713`.")
        wait_for(lambda: self.js("return arguments[0].textContent", {app.ELEMENT: dialog}), lambda t: told in t,
                 what="the native text in the error dialog")
        app.click(xpath=labelled("Okay", "//*[@role='dialog']"))
        self.wait_replay_label(4713, "Download")

        # The downloads page keeps both replays in its history.
        app.click(xpath="//nav//a[@href='/queue']")
        headers = wait_for(lambda: [h for h in self.js(
            "return [...document.querySelectorAll('[data-testid=history-row]')].map(r => r.textContent)")
            if "Match #" in h], lambda h: len(h) == 2, what="both replays in the history")
        self.assertTrue(re.match(r"^Community Edition \u2014 Match #4711Ashen Keep", headers[0]), headers)
        self.assertTrue(re.match(r"^Community Edition \u2014 Match #4712dunes", headers[1]), headers)


if __name__ == "__main__":
    unittest.main()
