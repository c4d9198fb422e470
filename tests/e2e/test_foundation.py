"""The launcher's foundation in the real window: bridge, commands, tray, log,
single instance, window closing, HTTP scope, content policy and self-update."""
import base64
import http.server
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import (LAUNCHER, Launcher, SingleInstanceTaken, Standin, WebDriverError, serve_on_port, wait_for,
                     wait_for_value, wait_until)


def log_text(app):
    """The launcher's log file as it is now ('' before it exists)."""
    try:
        with open(app.log_path(), encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class BridgeAndCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = Launcher()

    @classmethod
    def tearDownClass(cls):
        cls.app.close()

    def test_page_is_served_from_the_embedded_assets(self):
        self.assertEqual(self.app.execute("return document.title"), "Vornhold 2 Launcher")
        # The interface then moves to its root route, so read the URL the document was loaded from.
        self.assertEqual(self.app.execute("return performance.getEntriesByType('navigation')[0].name"),
                         "vh://localhost/index.html")
        self.assertTrue(self.app.execute("return !!document.getElementById('root')"))
        # Fonts come from the asset table too.
        status = self.app.execute_async("""
            const done = arguments[0];
            fetch('/fonts/Inter/inter.css').then(r => r.text().then(t => done([r.status, t.includes('@font-face')])));
        """)
        self.assertEqual(status, [200, True])

    def test_web_view_data_is_private(self):
        for base in [".local/share", ".cache"]:
            path = os.path.join(self.app.home, base, "net.vornhold2.launcher", "webview")
            with self.subTest(path=path):
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o700)

    def test_commands_answer_exactly(self):
        cases = [
            ("get_os", {}, ("ok", "linux")),
            ("webview_healthy", {}, ("ok", None)),
            ("cancel_task", {}, ("ok", None)),
            ("set_tray_play_enabled", {"profile": "nothing", "enabled": True}, ("ok", None)),
            ("show_notification", {"title": "t", "body": "b"}, ("ok", None)),
            ("Init", {}, ("err", "command Init not found")),
            ("get_os ", {}, ("err", "command get_os  not found")),
            ("set_locale", {}, ("err", "invalid args `locale` for command `set_locale`: "
                                       "command set_locale missing required key locale")),
            ("set_tray_notifications_label", {"enabled": "yes"},
             ("err", "invalid args `enabled` for command `set_tray_notifications_label`: "
                     "invalid type: string \"yes\", expected a boolean")),
            ("decrypt_string", {"encrypted": "plain"}, ("err", "Invalid encrypted format")),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.app.invoke(command, args), expected)

    def test_stored_credentials_round_trip(self):
        kind, sealed = self.app.invoke("encrypt_string", {"plaintext": "s3cret \u00e9"})
        self.assertEqual(kind, "ok")
        self.assertRegex(sealed, r"^[0-9a-f]{24}:[0-9a-f]+$")
        self.assertEqual(self.app.invoke("decrypt_string", {"encrypted": sealed}), ("ok", "s3cret \u00e9"))

    def test_concurrent_calls_are_each_answered(self):
        results = self.app.execute_async("""
            const done = arguments[0];
            const ipc = window.__VH_IPC__;
            Promise.allSettled([
                ipc.shell('updater', 'check', {}),
                ipc.shell('http', 'fetch', {url: 'http://127.0.0.1:9/x', method: 'GET', headers: {}}),
                ipc.invoke('encrypt_string', {plaintext: 'a'}),
                ipc.invoke('get_os', {}),
            ]).then(r => done(r.map(x => x.status)));
        """)
        self.assertEqual(len(results), 4)
        self.assertEqual(results[3], "fulfilled")

    def test_tray_menu_and_events_in_order(self):
        menu = self.app.shell("test", "trayMenu")[1]
        ids = [i["id"] for i in menu["items"]]
        self.assertEqual(ids[0], "show")
        self.assertEqual(ids[-1], "quit")
        self.app.execute("""
            window.__seen = [];
            for (const name of ['tray-language-changed', 'notifications-toggled', 'tray-play'])
                window.__VH_IPC__.listen(name, (p) => window.__seen.push([name, p]));
        """)
        self.app.invoke("set_tray_play_enabled", {"profile": "stable", "enabled": True})
        for item in ["notifications", "notifications", "lang_de", "play_stable"]:
            self.app.shell("test", "trayChoose", {"id": item})
        seen = wait_until(lambda: (s := self.app.execute("return window.__seen")) and len(s) == 4 and s,
                          5, what="tray events")
        self.assertEqual(seen, [["notifications-toggled", False], ["notifications-toggled", True],
                                ["tray-language-changed", "de"], ["tray-play", "latest"]])
        menu = wait_for(lambda: self.app.shell("test", "trayMenu")[1], lambda m: m["items"][0]["text"] == "\u00d6ffnen",
                        what="the tray menu in German")
        play = menu["items"][1]["children"]
        # A rebuild keeps what set_tray_play_enabled enabled.
        self.assertEqual([p["enabled"] for p in play], [True, False, False])
        self.app.invoke("set_locale", {"locale": "en"})

    def test_page_log_lines_have_the_log_format(self):
        self.assertEqual(self.app.shell("log", "write", {"level": "error", "message": "boom from page"})[0], "ok")
        self.app.shell("log", "write", {"level": "info", "message": "located", "location": "splash"})
        lines = wait_for(lambda: log_text(self.app).splitlines(),
                         lambda lines: any(l.endswith("[INFO][splash] located") for l in lines),
                         what="the page's lines in the log")
        self.assertTrue(any(re.fullmatch(r"\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[ERROR\]\[webview\] boom from page", l)
                            for l in lines), lines)

    def test_http_scope_refuses_other_hosts(self):
        for url in ["http://127.0.0.1:9/api", "https://example.com/", "file:///etc/passwd",
                    "http://127.0.0.1:8780@evil.example/"]:
            with self.subTest(url=url):
                kind, text = self.app.shell("http", "fetch", {"url": url, "method": "GET", "headers": {}})
                self.assertEqual(kind, "err")
                self.assertIn("outside the allowed HTTP scope", text)

    def test_http_within_scope_follows_only_in_scope_redirects(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path == "/img":
                    body = bytes(range(256))
                    self.send_response(200)
                    self.send_header("Content-Type", "image/png")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                elif self.path == "/ok":
                    body = b'{"ok":true}'
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                else:
                    self.send_response(302)
                    self.send_header("Location", "/ok" if self.path == "/in" else "http://127.0.0.1:9/stolen")
                    self.send_header("Content-Length", "0")
                    self.end_headers()

            def log_message(self, *args):
                pass

        # The master server's port is inside the scope.
        server = serve_on_port(8781, Handler)
        try:
            kind, answer = self.app.shell("http", "fetch", {"url": "http://127.0.0.1:8781/in", "method": "GET",
                                                            "headers": {"Authorization": "Bearer t0ken"}})
            self.assertEqual(kind, "ok", answer)
            self.assertEqual((answer["status"], answer["body"], answer["url"]),
                             (200, '{"ok":true}', "http://127.0.0.1:8781/ok"))
            kind, answer = self.app.shell("http", "fetch", {"url": "http://127.0.0.1:8781/img", "method": "GET",
                                                            "headers": {}, "responseType": "binary"})
            self.assertEqual(base64.b64decode(answer["body"]), bytes(range(256)))
            kind, text = self.app.shell("http", "fetch", {"url": "http://127.0.0.1:8781/out", "method": "GET",
                                                          "headers": {"Authorization": "Bearer t0ken"}})
            self.assertEqual(kind, "err")
            self.assertIn("http://127.0.0.1:9/stolen", text)
            self.assertNotIn("t0ken", text)
        finally:
            server.shutdown()
            server.server_close()

    def test_content_policy_blocks_inline_script_and_eval(self):
        result = self.app.execute_async("""
            const done = arguments[0];
            window.__inline = false;
            const s = document.createElement('script');
            s.textContent = 'window.__inline = true';
            document.body.appendChild(s);
            let evaluated = 'blocked';
            try { window.eval('1'); evaluated = 'ran'; } catch (e) {}
            // An inserted inline script runs as it is inserted, when it runs at all.
            done([window.__inline, evaluated]);
        """)
        self.assertEqual(result, [False, "blocked"])

    def test_view_never_leaves_the_page_origin(self):
        self.app.execute("window.__before = true; location.href = 'https://example.com/?token=x'; return null")
        # The launcher logs the navigation it refused: once it has, the page is where it stays.
        wait_for(lambda: log_text(self.app), lambda t: "instead of loading `https://example.com/`." in t,
                 what="the refused navigation in the log")
        self.assertEqual(self.app.execute("return [location.origin, window.__before === true]"), ["vh://localhost", True])
        self.assertNotIn("token=x", log_text(self.app))


class CleanOutput(unittest.TestCase):
    def test_start_reload_and_tray_rebuilds_raise_no_gtk_criticals(self):
        app = Launcher()
        try:
            # The page rebuilds the tray menu as it starts; a reload starts it again.
            app.execute("window.__beforeReload = true; location.reload(); return null")
            wait_until(lambda: app.execute("return !window.__beforeReload && !!window.__VH_IPC__ && "
                                           "document.readyState === 'complete'"), 30, what="the reloaded page")
            for locale in ("de", "en"):
                self.assertEqual(app.invoke("set_locale", {"locale": locale}), ("ok", None))
            self.assertEqual(app.invoke("set_tray_notifications_label", {"enabled": False}), ("ok", None))
            # The launcher's standard streams go to WebKitWebDriver's log; a line of its own shows it.
            app.shell("log", "write", {"level": "info", "message": "output check"})
            log = os.path.join(app.home, "webdriver.log")
            def read_log():
                with open(log, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                return text if "output check" in text else None
            output = wait_until(read_log, 10, what="the launcher's output")
            self.assertNotIn("-CRITICAL", output)
        finally:
            app.close()


class WindowLifecycle(unittest.TestCase):
    def test_second_start_raises_the_first_and_exits_zero(self):
        app = Launcher()
        try:
            app.shell("window", "hide")
            wait_for_value(lambda: app.shell("window", "isVisible"), ("ok", False), what="the window hidden")
            # The second start hands over and ends by itself (a hang fails at the time-out).
            second = subprocess.run([LAUNCHER], env=app.env, timeout=120, capture_output=True)
            self.assertEqual(second.returncode, 0)
            wait_until(lambda: app.shell("window", "isVisible") == ("ok", True), 5, what="the window to show")
            # A test start on a bus where the launcher already runs fails at once, leaving nothing behind.
            with self.assertRaises(SingleInstanceTaken) as taken:
                Launcher(env={"DBUS_SESSION_BUS_ADDRESS": app.env["DBUS_SESSION_BUS_ADDRESS"]})
            self.assertIn(f"by process {app.processes[0][0]}", str(taken.exception))
        finally:
            app.close()

    def test_close_hides_until_a_self_update_begins(self):
        home = tempfile.mkdtemp(prefix="vh-e2e-")
        wrapper = os.path.join(home, "launcher.sh")
        with open(wrapper, "w") as f:
            f.write(f'#!/bin/sh\n"{LAUNCHER}" "$@"\necho $? > "{home}/exit-status"\n')
        os.chmod(wrapper, 0o755)
        app = Launcher(home=home, binary=wrapper)
        try:
            self.assertEqual(app.shell("window", "close"), ("ok", None))
            wait_until(lambda: app.shell("window", "isVisible") == ("ok", False), 5, what="hide")
            self.assertEqual(app.invoke("get_os"), ("ok", "linux"))  # still running
            app.shell("window", "show")
            self.assertEqual(app.invoke("set_updating_launcher"), ("ok", None))
            self.assertEqual(app.invoke("set_updating_launcher"), ("ok", None))
            try:
                app.shell("window", "close", timeout=5)
            except Exception:
                pass
            def exit_status():
                try:
                    with open(f"{home}/exit-status") as f:
                        return f.read()
                except FileNotFoundError:
                    return None
            status = wait_until(exit_status, 10, what="the process to end")
            self.assertEqual(status.strip(), "0")
        finally:
            app.close()
            shutil.rmtree(home, ignore_errors=True)


class SelfUpdate(unittest.TestCase):
    def run_update(self, tamper, package_text='#!/bin/sh\necho relaunched > "$HOME/relaunched"\n'):
        home = tempfile.mkdtemp(prefix="vh-e2e-")
        program = os.path.join(home, "vornhold2-launcher")
        shutil.copy2(LAUNCHER, program)
        package = os.path.join(home, "package.sh")
        with open(package, "w") as f:
            f.write(package_text)
        standin = Standin(os.path.join(home, "standin"),
                          ["--update-version", "1.2.4", "--update-package", package] +
                          (["--tamper-update"] if tamper else []))
        try:
            app = Launcher(home=home, binary=program)
        except Exception:
            standin.stop()  # the fixed ports are free again for the next test
            raise
        try:
            kind, check = app.shell("updater", "check")
            self.assertEqual(kind, "ok", check)
            self.assertTrue(check["shouldUpdate"])
            self.assertEqual(check["manifest"]["version"], "1.2.4")
            return home, program, package, app, app.shell("updater", "install")
        except Exception:
            app.close()
            raise
        finally:
            standin.stop()

    def test_signed_update_installs_and_relaunches(self):
        home, program, package, app, result = self.run_update(tamper=False)
        try:
            self.assertEqual(result, ("ok", None))
            with open(program, "rb") as a, open(package, "rb") as b:
                self.assertEqual(a.read(), b.read())
            self.assertTrue(os.access(program, os.X_OK))
            try:
                app.shell("process", "relaunch", timeout=5)
            except Exception:
                pass
            wait_until(lambda: os.path.exists(os.path.join(home, "relaunched")), 10, what="the relaunch")
        finally:
            app.close()
            shutil.rmtree(home, ignore_errors=True)

    def test_a_relaunch_that_fails_keeps_this_launcher_findable(self):
        # Signed, but not a program: the new process cannot start.
        home, program, package, app, result = self.run_update(tamper=False, package_text="not a program\n")
        try:
            self.assertEqual(result, ("ok", None))
            kind, text = app.shell("process", "relaunch")
            self.assertEqual((kind, text), ("err", f"Failed to start the updated launcher `{program}`.\n"
                                                   "Exec format error (os error 8)"))
            # The name was taken back: a later start shows this window instead of opening another.
            app.shell("window", "hide")
            second = subprocess.run([LAUNCHER], env=app.env, timeout=60, capture_output=True)
            self.assertEqual(second.returncode, 0)
            wait_until(lambda: app.shell("window", "isVisible") == ("ok", True), 20, what="the window to show")
            wait_for(lambda: log_text(app), lambda text: "[ERROR][updater] Failed to start the updated launcher" in text,
                     what="the failed relaunch in the log")
        finally:
            app.close()
            shutil.rmtree(home, ignore_errors=True)

    def test_tampered_update_is_refused(self):
        home, program, package, app, result = self.run_update(tamper=True)
        try:
            self.assertEqual(result[0], "err")
            self.assertIn("signature", result[1])
            with open(program, "rb") as a, open(LAUNCHER, "rb") as b:
                self.assertEqual(a.read(), b.read())
            self.assertEqual([n for n in os.listdir(home) if ".update-" in n], [])
        finally:
            app.close()
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
