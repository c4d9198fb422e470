"""Shared steps of the end-to-end tests that drive the game screens: the stand-in
on its fixed ports and its commands, the play button, the first-run install of
the stable channel through the interface, and the fake game's run records and end."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from harness import STANDIN, Launcher, Standin, wait_until

PLAY_BUTTON = "[data-testid=play-button]"
MAIN_BUTTON = PLAY_BUTTON + " button"


def standin_command(data, *args):
    subprocess.run([sys.executable, STANDIN, *args, "--data", data], check=True, timeout=180,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_standin(data, timeout=180):
    """The stand-in on its default ports, waiting while another test still holds them."""
    return Standin(data, port_wait=timeout)


class WindowTest(unittest.TestCase):
    """One stand-in with a data folder of its own and one launcher for the whole class.

    A class publishes its releases in `prepare_standin` and sets `launcher_env` for the
    launcher's extra environment. Pictures go to VH_SCREENSHOTS (docs/screenshots) when
    it is set, otherwise to the launcher's temporary home."""
    launcher_env = None
    settle = 0.4  # seconds for transitions before a picture; pictures only, never a check

    @classmethod
    def prepare_standin(cls, data):
        pass

    @classmethod
    def setUpClass(cls):
        cls.data = tempfile.mkdtemp(prefix="vh-standin-")
        try:
            cls.prepare_standin(cls.data)
            cls.standin = start_standin(cls.data)
        except Exception:
            shutil.rmtree(cls.data, ignore_errors=True)
            raise
        try:
            cls.app = Launcher(env=cls.launcher_env)
        except Exception:
            cls.standin.stop()  # the fixed ports are free again for the next test
            shutil.rmtree(cls.data, ignore_errors=True)
            raise
        cls.shots = os.environ.get("VH_SCREENSHOTS") or os.path.join(cls.app.home, "screenshots")
        os.makedirs(cls.shots, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        cls.app.close()
        cls.standin.stop()
        shutil.rmtree(cls.data, ignore_errors=True)

    def js(self, script, *args):
        return self.app.execute(script, *args)

    def text(self, css):
        return self.js("return document.querySelector(arguments[0])?.textContent ?? null", css)

    def shot(self, name):
        time.sleep(self.settle)
        self.app.screenshot(os.path.join(self.shots, f"{name}.png"))

    def wait_splash_gone(self):
        self.app.wait_for_script("return !document.querySelector('[data-testid=splash]')", timeout=20,
                                 what="splash gone")


def labelled(text, within=""):
    """XPath of a button whose visible label is exactly `text`."""
    return f"{within}//button[.//*[@data-testid='button-colour'][normalize-space()='{text}']]"


def type_into(app, css, value):
    """Types into a field the way the page sees typing: the value changes, then an input event."""
    app.click(css=css)
    app.execute("""
        const [css, value] = arguments;
        const field = document.querySelector(css);
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, value);
        field.dispatchEvent(new Event('input', {bubbles: true}));
        return null;
    """, css, value)


def play_button_row(app):
    return app.execute(f"return document.querySelector('{PLAY_BUTTON}')?.dataset.row ?? null")


def play_button_label(app):
    return app.execute(f"return document.querySelector('{PLAY_BUTTON} [data-testid=button-colour]')?.textContent ?? null")


def wait_row(app, *rows, timeout=30):
    """Waits until the play button shows one of the rows; answers it."""
    return wait_until(lambda: play_button_row(app) in rows and play_button_row(app), timeout, 0.1,
                      what=f"play button {rows}")


def dismiss_start_tips(app):
    """The mods-tab tip and, once it shows, the settings tip (the first-run tips take turns)."""
    app.click(css="[data-testid=mods-tab-tip] button")
    app.click(xpath="//*[@role='status']//button[normalize-space()='Got it']", timeout=15)


def install_stable(app, timeout=120):
    """Installs the stable channel from the page, taking the first-run dialog's folder."""
    wait_row(app, "install")
    app.click(css=MAIN_BUTTON)
    app.find(xpath="//*[@role='dialog'][.//*[normalize-space()='Install Folder']]")
    wait_until(lambda: app.execute("return document.querySelector('[data-testid=install-folder-path]')"
                                   "?.textContent ?? ''") not in ("", "Loading..."), 10, what="the offered folder")
    app.click(xpath=labelled("Okay", "//*[@role='dialog']"))
    wait_row(app, "play", timeout=timeout)


def fake_game_run(home, timeout=10):
    """The fake game's record of its latest start."""
    path = os.path.join(home, ".vornhold2", "fake_game_run.json")

    def read():
        try:
            with open(path) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    return wait_until(read, timeout, what="the fake game's run record")


def fake_game_runs(home):
    """How many times the fake game started in this home (each start leaves its own record)."""
    folder = os.path.join(home, ".vornhold2", "fake_game_runs")
    return len([n for n in os.listdir(folder) if n.endswith(".json")]) if os.path.isdir(folder) else 0


def end_fake_game(home):
    """Makes the running fake game end by itself, as a player quitting it would."""
    path = os.path.join(home, ".vornhold2", "fake_game_end")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w"):
        pass


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie that nobody reaped yet counts as ended.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False
