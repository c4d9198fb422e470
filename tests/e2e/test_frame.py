"""The web interface's frame in the real window: start-up with `init`, title bar,
sidebar, settings page, and the language kept in step between page and tray."""
import json
import os
import shutil
import tempfile
import unittest
import urllib.request

from harness import Launcher, Standin, wait_for, wait_until


def tray_texts(app):
    menu = app.shell("test", "trayMenu")[1]
    return menu["items"][0]["text"], [i for i in menu["items"][3]["children"][0]["children"] if i.get("checked")]


class Frame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = Launcher()
        wait_until(lambda: cls.app.execute("return !document.querySelector('[data-testid=splash]')"), 15,
                   what="the splash to end")

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_init_ran_and_the_frame_renders(self):
        settings = os.path.join(self.app.home, ".local/share/Vornhold 2/Launcher/settings.json")
        with open(settings, encoding="utf-8") as f:
            text = f.read()
        expected = {"download_location": os.path.join(self.app.home, ".local/share/Vornhold 2"),
                    "initialized": False, "profile_locations": {}, "profile_versions": {}}
        self.assertEqual(json.loads(text), expected)
        self.assertNotIn(" ", text.replace("Vornhold 2", ""))  # compact
        wait_for(lambda: self.app.text_of("[data-testid=title-bar]"),
                 lambda t: (t or "").strip().splitlines()[:1] == ["Vornhold 2 Launcher"], what="the title")
        # The version comes from the launcher's answer.
        wait_for(lambda: self.app.text_of("[data-testid=launcher-version]"), lambda t: (t or "").strip() == "v1.2.3",
                 what="the launcher's version")
        self.app.find_text("Downloads", "a, a *")

    def test_title_bar_double_press_maximises_and_close_hides(self):
        bar = self.app.find("[data-testid=title-bar] span")
        self.app.execute("""
            const bar = document.querySelector('[data-testid=title-bar]');
            for (let i = 0; i < 2; i++) bar.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));
            return null;
        """)
        wait_until(lambda: self.app.shell("window", "isMaximized") == ("ok", True), 5, what="maximise")
        self.app.execute("""
            const bar = document.querySelector('[data-testid=title-bar]');
            for (let i = 0; i < 2; i++) bar.dispatchEvent(new MouseEvent('mousedown', {bubbles: true}));
            return null;
        """)
        wait_until(lambda: self.app.shell("window", "isMaximized") == ("ok", False), 5, what="restore")
        self.assertTrue(bar)
        self.app.click(self.app.find("[aria-label=Close]"))
        wait_until(lambda: self.app.shell("window", "isVisible") == ("ok", False), 5, what="hide")
        self.app.shell("window", "show")
        wait_until(lambda: self.app.shell("window", "isVisible") == ("ok", True), 5, what="show")

    def test_language_follows_settings_page_and_tray(self):
        self.app.click(self.app.find("[aria-label=Settings]"))
        self.app.find_text("Settings", "h1, h2")
        self.app.click(self.app.find("select option[value=de]"))
        self.app.find_text("Einstellungen", "h1, h2")
        wait_for(lambda: tray_texts(self.app), lambda t: t[0] == "\u00d6ffnen" and [i["id"] for i in t[1]] == ["lang_de"],
                 what="the tray in German")

        self.app.shell("test", "trayChoose", {"id": "lang_fr"})
        self.app.find_text("Paramètres", "h1, h2")
        self.app.wait_for_js("return localStorage.getItem('i18nextLng')", "fr")
        self.app.wait_for_js("return document.querySelector('select')?.value ?? null", "fr")

        self.app.shell("test", "trayChoose", {"id": "lang_en"})
        self.app.find_text("Settings", "h1, h2")

    def test_notifications_toggle_follows_the_tray(self):
        self.app.click(self.app.find("[aria-label=Settings]"))
        toggles = "input[type=checkbox], [role=switch]"
        self.app.find(toggles)
        state = lambda: self.app.execute(
            "const t = document.querySelectorAll(arguments[0])[0];"
            "return t.getAttribute('aria-checked') ?? String(t.checked)", toggles)
        before = state()
        self.app.shell("test", "trayChoose", {"id": "notifications"})
        wait_until(lambda: state() != before, 5, what="the toggle to follow the tray")
        self.app.shell("test", "trayChoose", {"id": "notifications"})
        wait_until(lambda: state() == before, 5, what="the toggle to follow the tray back")


class SignedInFrame(unittest.TestCase):
    """A stored session is restored at start and refreshed through the page's HTTP facility."""

    def test_session_is_restored_and_refreshed(self):
        home = tempfile.mkdtemp(prefix="vh-e2e-")
        # Tokens live 302 s; the page refreshes 5 minutes before expiry, so after about 2 s.
        standin = Standin(os.path.join(home, "standin"), ["--token-lifetime", "302"])
        app = None
        try:
            req = urllib.request.Request(standin.info["community"] + "/api/authentication/login",
                                         data=json.dumps({"email": "tester@vornhold.test",
                                                          "password": "Tester-pass1"}).encode(),
                                         headers={"Content-Type": "application/json"}, method="POST")
            with urllib.request.urlopen(req, timeout=10) as r:
                tokens = json.load(r)
            app = Launcher(home=home)
            stored = {"state": {"authToken": tokens["token"], "refreshToken": tokens["refreshToken"],
                                "user": {"email": "tester@vornhold.test", "username": "Tester", "accountId": "1001"},
                                "msCookie": None, "msAccountId": None, "msPassword": None, "savedAccounts": []},
                      "version": 0}
            app.execute("localStorage.setItem('auth-store', arguments[0]); location.reload(); return null",
                        json.dumps(stored))
            app.wait_for_page()

            def refreshed():
                raw = app.execute("return localStorage.getItem('auth-store')")
                state = json.loads(raw)["state"] if raw else {}
                return state.get("refreshToken") not in (None, tokens["refreshToken"]) and state
            state = wait_until(refreshed, 20, what="the session refresh")
            self.assertEqual(state["user"]["username"], "Tester")
            self.assertNotEqual(state["authToken"], tokens["token"])
        finally:
            if app:
                app.close()
            standin.stop()
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
