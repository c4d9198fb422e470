import json
import os
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import standin_process  # noqa: F401  (puts the tool on the import path)
from standin import release_tree

AUTOEXEC = 'set upd_checkForUpdates false\nSetUsername a "b"\\c\tx\nSetPassword p w\nLogin\n'


class FakeGameTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        root = Path(self._tmp.name)
        self.home = root / "home"
        self.game = root / "Vornhold 2 CE"
        for f in release_tree.render_tree("1.0.4.2"):
            (self.game / f.path).parent.mkdir(parents=True, exist_ok=True)
            (self.game / f.path).write_bytes(f.data)
            os.chmod(self.game / f.path, f.mode)
        self.run_file = self.home / ".vornhold2" / "fake_game_run.json"

    def start(self, **env):
        environment = {"PATH": os.environ["PATH"], "HOME": str(self.home), **env}
        game = subprocess.Popen([str(self.game / "vornhold2")], cwd=self.game, env=environment)
        self.addCleanup(lambda: game.poll() is None and (game.kill(), game.wait()))
        return game

    def wait_for_run_file(self, game):
        deadline = time.monotonic() + 60
        while not self.run_file.exists():
            # The record is written before the game can end, so an end without one is a failure.
            ended = game.poll() is not None
            if self.run_file.exists():
                break
            self.assertFalse(ended, "the game ended without a run record")
            self.assertLess(time.monotonic(), deadline, "no run record")
            time.sleep(0.02)
        return json.loads(self.run_file.read_text())

    def test_records_its_start_and_stops_on_sigterm(self):
        (self.game / "game").mkdir(exist_ok=True)
        (self.game / "game" / "autoexec.cfg").write_text(AUTOEXEC)
        game = self.start(WEBKIT_DISABLE_DMABUF_RENDERER="1", LD_LIBRARY_PATH="/usr/lib:")
        record = self.wait_for_run_file(game)

        self.assertEqual(record["pid"], game.pid)
        self.assertEqual(record["cwd"], str(self.game.resolve()))
        self.assertEqual(record["autoexec_cfg"], AUTOEXEC)
        self.assertEqual(record["env"], {"HOME": str(self.home), "LD_LIBRARY_PATH": "/usr/lib:",
                                         "WEBKIT_DISABLE_DMABUF_RENDERER": "1", "APPIMAGE": None})
        self.assertTrue((self.home / ".vornhold2" / "fake_game_runs" / f"{game.pid}.json").exists())
        console = (self.home / ".vornhold2" / "game" / "console.log").read_text().splitlines()
        self.assertIn("[1.0.4.2]", console[0])

        time.sleep(0.2)
        self.assertIsNone(game.poll(), "the game must keep running until stopped")
        game.send_signal(signal.SIGTERM)
        self.assertEqual(game.wait(timeout=30), 0)

    def test_without_autoexec_and_with_timed_exit(self):
        game = self.start(VH_FAKE_GAME_EXIT_AFTER="0.3")
        self.assertIsNone(self.wait_for_run_file(game)["autoexec_cfg"])
        self.assertEqual(game.wait(timeout=30), 0)
        self.assertFalse((self.game / "game" / "settings.cfg").exists())

    def test_saves_its_settings_in_its_folder_when_asked(self):
        game = self.start(VH_FAKE_GAME_EXIT_AFTER="0.3", VH_FAKE_GAME_SAVE_SETTINGS="1")
        self.assertEqual(game.wait(timeout=30), 0)
        self.assertEqual((self.game / "game" / "settings.cfg").read_text(), 'seta name "Player"\n')

    def test_ends_by_itself_once_the_end_file_appears_and_takes_it(self):
        game = self.start(VH_FAKE_GAME_EXIT_AFTER="3600")
        self.wait_for_run_file(game)
        end = self.home / ".vornhold2" / "fake_game_end"
        end.touch()
        self.assertEqual(game.wait(timeout=30), 0)
        self.assertFalse(end.exists(), "the end file is left for the next run")


if __name__ == "__main__":
    unittest.main()
