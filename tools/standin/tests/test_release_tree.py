import hashlib
import json
import os
import re
import tempfile
import unittest
from pathlib import Path

import standin_process  # noqa: F401  (puts the tool on the import path)
from standin import release_tree
from standin.datadir import DataDir


class ReleaseTreeTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.data = DataDir(Path(self._tmp.name) / "data")

    def paths(self, profile):
        return release_tree.channel_paths(self.data.master_root, profile)

    def test_same_version_gives_identical_bytes(self):
        tree = release_tree.render_tree("1.0.4.2")
        self.assertEqual(release_tree.archive_bytes(tree), release_tree.archive_bytes(release_tree.render_tree("1.0.4.2")))
        self.assertNotEqual(release_tree.manifest_bytes("1.0.4.2", tree),
                            release_tree.manifest_bytes("1.0.4.3", release_tree.render_tree("1.0.4.3")))

    def test_start_up_rebuilds_only_what_changed(self):
        release_tree.ensure_release_trees(self.data)
        archive = self.paths("latest")["archive"]
        first = os.stat(archive)
        release_tree.ensure_release_trees(self.data)
        self.assertEqual(os.stat(archive).st_ino, first.st_ino)  # untouched, Last-Modified kept

        self.paths("beta")["manifest"].unlink()  # an incomplete channel is rebuilt
        release_tree.ensure_release_trees(self.data)
        self.assertTrue(self.paths("beta")["manifest"].exists())
        self.assertEqual(os.stat(archive).st_ino, first.st_ino)

    def test_bump_is_kept_and_removes_nothing_listed(self):
        release_tree.ensure_release_trees(self.data)
        release_tree.bump(self.data, "legacy", "2.1.1.1")
        self.assertEqual(release_tree.ensure_release_trees(self.data)["legacy"], "2.1.1.1")
        manifest = json.loads(self.paths("legacy")["manifest"].read_text())
        files_root = self.paths("legacy")["files"]
        on_disk = {p.relative_to(files_root).as_posix() for p in files_root.rglob("*") if p.is_file()}
        self.assertEqual(on_disk, set(manifest["files"]))
        for path, entry in manifest["files"].items():
            self.assertEqual(hashlib.sha256((files_root / path).read_bytes()).hexdigest(), entry["sha256"])

    def test_padding_makes_a_large_file_that_bumps_keep(self):
        release_tree.ensure_release_trees(self.data)
        size = 3 * 1024 * 1024 + 7
        release_tree.bump(self.data, "latest", "1.0.4.3", padding=size)
        padded = self.paths("latest")["files"] / release_tree.PADDING_PATH
        self.assertEqual(padded.stat().st_size, size)
        self.assertGreater(self.paths("latest")["archive"].stat().st_size, size)  # incompressible
        first = padded.read_bytes()

        release_tree.bump(self.data, "latest", "1.0.4.4")  # no size given: the padding stays, unchanged
        self.assertEqual(padded.read_bytes(), first)
        manifest = json.loads(self.paths("latest")["manifest"].read_text())
        self.assertEqual(manifest["files"][release_tree.PADDING_PATH]["size"], size)
        stamp_before = json.loads(self.data.stamps_file.read_text())["latest"]
        release_tree.ensure_release_trees(self.data)  # a restart keeps it and rebuilds nothing
        self.assertEqual(json.loads(self.data.stamps_file.read_text())["latest"], stamp_before)
        self.assertFalse((self.paths("beta")["files"] / release_tree.PADDING_PATH).exists())

        release_tree.bump(self.data, "latest", "1.0.4.5", padding=0)
        self.assertFalse(padded.exists())
        self.assertNotIn(release_tree.PADDING_PATH, json.loads(self.paths("latest")["manifest"].read_text())["files"])

    def test_sizes(self):
        for text, size in (("0", 0), ("300M", 300 << 20), ("64k", 64 << 10), ("2G", 2 << 30), ("12", 12)):
            with self.subTest(text=text):
                self.assertEqual(release_tree.parse_size(text), size)
        for bad in ("", "-1", "1.5M", "3T", "M"):
            with self.subTest(bad=bad), self.assertRaises(release_tree.ReleaseError):
                release_tree.parse_size(bad)

    def test_game_script_names_only_its_own_version(self):
        # The launcher's binary scan takes the last dotted four-number text
        # of the executable; nothing else of that shape may appear in it.
        script = next(f for f in release_tree.render_tree("1.1.0.7") if f.path == "vornhold2").data.decode()
        self.assertIn("# Vornhold 2 build 1.1.0.7", script)
        self.assertEqual(set(re.findall(r"\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b", script)), {"1.1.0.7"})


if __name__ == "__main__":
    unittest.main()
