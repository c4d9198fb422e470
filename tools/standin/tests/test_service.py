import base64
import re
import select
import threading
import hashlib
import http.client
import io
import json
import shutil
import socket
import subprocess
import tarfile
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
from email.utils import parsedate_to_datetime
from pathlib import Path

from standin_process import TOOL_DIR, StandinProcess, run_standin

from standin import keys
from standin.datadir import DataDir
from standin.server import HttpService, Pace, Router, StaticTree

HAVE_MINISIGN = shutil.which("minisign") is not None


def fetch(url, method="GET"):
    request = urllib.request.Request(url, method=method)
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def wait_until(condition, timeout=30.0, what="condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.01)


class RawGet:
    """A GET over a plain socket, so the test sees exactly the bytes the server sent."""

    def __init__(self, port, path):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while b"\r\n\r\n" not in data:
            data += self.recv()
        head, self.body = data.split(b"\r\n\r\n", 1)
        self.length = int(re.search(rb"Content-Length: (\d+)", head).group(1))

    def recv(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise AssertionError("the server closed the connection")
        return chunk

    def read_to(self, count):
        while len(self.body) < count:
            self.body += self.recv()
        return self.body

    def pending(self):
        """Whether more bytes (or the end) wait on the socket."""
        return bool(select.select([self.sock], [], [], 0)[0])

    def close(self):
        self.sock.close()


def minisign_verifies(package, signature_text, folder, public_key):
    (folder / "package").write_bytes(package)
    (folder / "package.minisig").write_text(signature_text)
    done = subprocess.run(["minisign", "-Vm", str(folder / "package"), "-x", str(folder / "package.minisig"),
                           "-p", str(public_key)], stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
    return done.returncode == 0


class ReleaseFilesTest(unittest.TestCase):
    """The master server's release tree, as the launcher reads it."""

    @classmethod
    def setUpClass(cls):
        cls.standin = StandinProcess()

    @classmethod
    def tearDownClass(cls):
        cls.standin.close()

    def master(self, path):
        return self.standin.master + path

    def manifest(self, profile):
        status, _, body = fetch(self.master(f"/lr1/x86_64/{profile}/manifest.json"))
        self.assertEqual(status, 200)
        return json.loads(body)

    def test_ready_line_and_channel_versions(self):
        self.assertEqual(self.standin.ready_line, "standin ready")
        for profile, version in (("latest", "1.0.4.2"), ("beta", "1.1.0.7"), ("legacy", "0.9.8.1")):
            with self.subTest(profile=profile):
                status, headers, body = fetch(self.master(f"/wb6/i686/{profile}/version.txt"))
                self.assertEqual((status, body), (200, f"{version}\n".encode()))
                self.assertEqual(self.manifest(profile)["version"], version)

    def test_every_listed_file_matches_its_manifest_entry(self):
        manifest = self.manifest("latest")
        self.assertEqual(set(manifest), {"version", "files"})
        self.assertIn("vornhold2", manifest["files"])
        self.assertIn("data/Read Me.txt", manifest["files"])  # served under its percent-encoded name
        for path, entry in manifest["files"].items():
            with self.subTest(path=path):
                self.assertRegex(entry["sha256"], r"^[0-9a-f]{64}$")
                status, _, body = fetch(self.master(f"/lr1/x86_64/latest/files/{urllib.parse.quote(path)}"))
                self.assertEqual(status, 200)
                self.assertEqual(hashlib.sha256(body).hexdigest(), entry["sha256"])
                self.assertEqual(len(body), entry["size"])

    def test_archive_holds_the_manifest_tree_with_an_executable_game(self):
        manifest = self.manifest("beta")
        status, _, body = fetch(self.master("/lr1/x86_64/beta/Vornhold2CE.tar.gz"))
        self.assertEqual(status, 200)
        with tarfile.open(fileobj=io.BytesIO(body), mode="r:gz") as tar:
            members = {m.name: m for m in tar.getmembers() if m.isfile()}
            self.assertEqual(set(members), set(manifest["files"]))
            for name, member in members.items():
                digest = hashlib.sha256(tar.extractfile(member).read()).hexdigest()
                self.assertEqual(digest, manifest["files"][name]["sha256"], name)
        self.assertTrue(members["vornhold2"].mode & 0o100)
        self.assertFalse(members["libs/libgame.so"].mode & 0o100)  # left for the launcher's executable-bit rule

    def test_change_logs(self):
        status, _, general = fetch(self.master("/lr1/x86_64/change_log.txt"))
        self.assertEqual(status, 200)
        self.assertIn(b"1.1.0.7", general)
        status, _, channel = fetch(self.master("/lr1/x86_64/legacy/change_log.txt"))
        self.assertEqual(status, 200)
        self.assertIn(b"0.9.8.1", channel)

    def test_head_answers_headers_with_last_modified_and_no_body(self):
        url = self.master("/lr1/x86_64/latest/Vornhold2CE.tar.gz")
        _, _, body = fetch(url)
        status, headers, head_body = fetch(url, method="HEAD")
        self.assertEqual((status, head_body), (200, b""))
        self.assertEqual(int(headers["Content-Length"]), len(body))
        self.assertIsNotNone(parsedate_to_datetime(headers["Last-Modified"]).tzinfo)

    def test_two_requests_share_one_connection(self):
        host, port = urllib.parse.urlsplit(self.standin.master).netloc.split(":")
        connection = http.client.HTTPConnection(host, int(port), timeout=30)
        try:
            connection.request("GET", "/wb6/i686/latest/version.txt")
            first = connection.getresponse()
            first.read()
            kept = connection.sock
            self.assertIsNotNone(kept)
            connection.request("GET", "/lr1/x86_64/latest/Vornhold2CEnot-there.tar.gz")
            missing = connection.getresponse()
            missing.read()  # a 404 keeps the connection too
            connection.request("HEAD", "/lr1/x86_64/latest/manifest.json")
            head = connection.getresponse()
            head.read()
            self.assertEqual((first.status, missing.status, head.status), (200, 404, 200))
            self.assertIs(connection.sock, kept)
        finally:
            connection.close()

    def test_missing_hidden_and_outside_paths_answer_404(self):
        for path in ("/wb6/i686/latest/Vornhold2CEInstall.exe", "/lr1/x86_64/latest/files/",
                     "/lr1/x86_64/latest/files/../manifest.json", "/lr1/x86_64/%2e%2e/%2e%2e/channels.json",
                     "/../channels.json", "/.lock"):
            with self.subTest(path=path):
                connection = http.client.HTTPConnection(urllib.parse.urlsplit(self.standin.master).netloc, timeout=30)
                connection.request("GET", path)
                self.assertEqual(connection.getresponse().status, 404)
                connection.close()


class BumpTest(unittest.TestCase):
    def test_bump_while_serving_changes_only_that_channel(self):
        standin = StandinProcess()
        try:
            before = json.loads(fetch(standin.master + "/lr1/x86_64/latest/manifest.json")[2])
            beta_before = fetch(standin.master + "/lr1/x86_64/beta/manifest.json")[2]
            done = run_standin("bump", "latest", "1.0.5.0", "--data", str(standin.data))
            self.assertEqual(done.returncode, 0, done.stderr)

            self.assertEqual(fetch(standin.master + "/wb6/i686/latest/version.txt")[2], b"1.0.5.0\n")
            after = json.loads(fetch(standin.master + "/lr1/x86_64/latest/manifest.json")[2])
            self.assertEqual(after["version"], "1.0.5.0")
            changed = {p for p in after["files"] if after["files"][p] != before["files"][p]}
            self.assertIn("vornhold2", changed)
            self.assertIn("data/Read Me.txt", changed)
            self.assertNotIn("libs/libgame.so", changed)  # patching has files to skip too
            body = fetch(standin.master + "/lr1/x86_64/latest/files/vornhold2")[2]
            self.assertEqual(hashlib.sha256(body).hexdigest(), after["files"]["vornhold2"]["sha256"])
            self.assertIn(b"# Vornhold 2 build 1.0.5.0", body)
            self.assertEqual(fetch(standin.master + "/lr1/x86_64/beta/manifest.json")[2], beta_before)

            for bad in (("latest", "1.0.5"), ("latest", "1.0.5.x"), ("stable", "1.0.5.1")):
                with self.subTest(args=bad):
                    self.assertNotEqual(run_standin("bump", *bad, "--data", str(standin.data)).returncode, 0)
            self.assertEqual(fetch(standin.master + "/wb6/i686/latest/version.txt")[2], b"1.0.5.0\n")
        finally:
            standin.close()


class ThrottleTest(unittest.TestCase):
    def test_throttle_slows_release_files_of_a_running_server_until_turned_off(self):
        standin = StandinProcess()
        try:
            done = run_standin("bump", "beta", "1.1.0.8", "--padding", "128K", "--data", str(standin.data))
            self.assertEqual(done.returncode, 0, done.stderr)
            url = standin.master + "/lr1/x86_64/beta/files/game/resources1.qvz"
            self.assertEqual(run_standin("throttle", "64K", "--data", str(standin.data)).returncode, 0)
            started = time.monotonic()
            status, _, body = fetch(url)
            # The server sleeps to hold the rate, so 128 KiB cannot arrive in much under two seconds.
            self.assertGreaterEqual(time.monotonic() - started, 1.5)
            self.assertEqual((status, len(body)), (200, 128 * 1024))

            self.assertEqual(run_standin("throttle", "0", "--data", str(standin.data)).returncode, 0)
            self.assertEqual(fetch(url)[2], body)
            self.assertNotEqual(run_standin("throttle", "fast", "--data", str(standin.data)).returncode, 0)

            # A held download stops after its bytes until released; the replay hold is kept beside it.
            data = str(standin.data)
            self.assertEqual(run_standin("hold", "downloads", "64K", "--data", data).returncode, 0)
            self.assertEqual(run_standin("hold", "replay", "--data", data).returncode, 0)
            self.assertEqual(DataDir(data).holds(), {"downloads": 64 * 1024, "replay": True})
            get = RawGet(int(standin.master.rsplit(":", 1)[1]), "/lr1/x86_64/beta/files/game/resources1.qvz")
            try:
                self.assertEqual(get.length, 128 * 1024)
                get.read_to(64 * 1024)
                self.assertEqual(run_standin("release", "downloads", "--data", data).returncode, 0)
                self.assertEqual(get.read_to(128 * 1024), body)
            finally:
                get.close()
            self.assertEqual(DataDir(data).holds(), {"replay": True})
            self.assertEqual(run_standin("release", "all", "--data", data).returncode, 0)
            self.assertEqual(DataDir(data).holds(), {})
            for bad in (("hold", "downloads"), ("hold", "replay", "1K"), ("hold", "downloads", "lots"),
                        ("release", "everything")):
                with self.subTest(args=bad):
                    self.assertNotEqual(run_standin(*bad, "--data", data).returncode, 0)
        finally:
            standin.close()


class HoldTest(unittest.TestCase):
    """A streamed file stops where its pace holds it, until the hold moves on or is lifted."""

    SIZE = 256 * 1024

    def setUp(self):
        root = Path(tempfile.mkdtemp(prefix="standin-hold-"))
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        self.body = hashlib.shake_256(b"held").digest(self.SIZE)
        (root / "file.bin").write_bytes(self.body)
        self.pace = Pace(hold_after=64 * 1024)
        self.asked = 0
        router = Router()
        router.mount("/", StaticTree(root, pace=self.ask))
        self.service = HttpService("master", 0, router, log=io.StringIO())
        self.service.start()
        self.addCleanup(self.service.stop)

    def ask(self):
        self.asked += 1
        return self.pace

    def get(self):
        get = RawGet(self.service.port, "/file.bin")
        self.addCleanup(get.close)
        self.assertEqual(get.length, self.SIZE)
        return get

    def test_a_held_download_stops_until_the_hold_moves_on_then_is_lifted(self):
        get = self.get()
        get.read_to(64 * 1024)
        # A held stream keeps asking whether it may go on; one that ran on would have stopped asking.
        asked = self.asked
        wait_until(lambda: self.asked >= asked + 5, what="the held stream to ask again")
        self.assertEqual(len(get.body), 64 * 1024)
        self.assertFalse(get.pending(), "bytes beyond the hold were sent")

        self.pace = Pace(hold_after=160 * 1024)
        get.read_to(160 * 1024)
        asked = self.asked
        wait_until(lambda: self.asked >= asked + 5, what="the stream held again")
        self.assertEqual(len(get.body), 160 * 1024)

        self.pace = Pace(rate=1024 * 1024)
        self.assertEqual(get.read_to(self.SIZE), self.body)

    def test_a_client_that_leaves_a_held_download_ends_its_stream(self):
        threads = threading.active_count()
        get = self.get()
        get.read_to(64 * 1024)
        get.close()
        wait_until(lambda: threading.active_count() == threads, what="the stream's thread to end")


@unittest.skipUnless(HAVE_MINISIGN, "needs the minisign program")
class LauncherUpdateTest(unittest.TestCase):
    PACKAGE = b"\x7fELF stand-in launcher 1.2.4\n" * 40

    def start(self, *extra):
        package = self.tmp / "vornhold2-launcher"
        package.write_bytes(self.PACKAGE)
        standin = StandinProcess("--update-version", "1.2.4", "--update-package", str(package),
                                 "--key-dir", str(self.keys), *extra)
        self.addCleanup(standin.close)
        return standin

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)
        self.tmp = Path(self._tmp.name)
        self.keys = self.tmp / "keys"

    def latest(self, standin):
        status, headers, body = fetch(standin.community + "/api/launcherupdates/latest")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json")
        answer = json.loads(body)
        self.assertEqual(list(answer), ["version", "notes", "pub_date", "platforms"])
        self.assertEqual(answer["version"], "1.2.4")
        self.assertRegex(answer["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        platform = answer["platforms"]["linux-x86_64"]
        self.assertEqual(platform["url"], standin.community + "/downloads/launcher/vornhold2-launcher")
        status, _, package = fetch(platform["url"])
        self.assertEqual(status, 200)
        return package, base64.b64decode(platform["signature"]).decode()

    def test_signed_package_verifies_with_the_key_pair_made_for_it(self):
        self.assertFalse(self.keys.exists())
        package, signature = self.latest(self.start())
        self.assertEqual(package, self.PACKAGE)
        self.assertTrue(signature.startswith("untrusted comment:"))
        self.assertTrue(minisign_verifies(package, signature, self.tmp, self.keys / "updater.pub"))
        # A second start signs with the same key pair.
        public = (self.keys / "updater.pub").read_bytes()
        package, signature = self.latest(self.start())
        self.assertEqual((self.keys / "updater.pub").read_bytes(), public)
        self.assertTrue(minisign_verifies(package, signature, self.tmp, self.keys / "updater.pub"))

    def test_tampered_package_fails_verification(self):
        package, signature = self.latest(self.start("--tamper-update"))
        self.assertEqual(len(package), len(self.PACKAGE))
        self.assertNotEqual(package, self.PACKAGE)
        self.assertFalse(minisign_verifies(package, signature, self.tmp, self.keys / "updater.pub"))


@unittest.skipUnless(HAVE_MINISIGN, "needs the minisign program")
class KeyPairTest(unittest.TestCase):
    """The update-signing key pair is made on demand, never kept in the repository."""

    def test_no_secret_key_is_kept_in_the_repository(self):
        repo = TOOL_DIR.parent.parent
        tracked = subprocess.run(["git", "ls-files", "-z"], cwd=repo, capture_output=True, timeout=30)
        if tracked.returncode != 0:
            self.skipTest("not a git checkout")
        for name in tracked.stdout.decode().split("\0"):
            path = repo / name
            if not name or not path.is_file():
                continue
            with open(path, "rb") as f:
                first_line = f.readline(200)
            with self.subTest(name=name):
                self.assertFalse(first_line.startswith(b"untrusted comment:") and b"secret key" in first_line)


    def test_keygen_makes_an_unencrypted_marked_pair_once(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = Path(tmp) / "nested" / "keys"
            first = run_standin("keygen", "--dir", str(folder))
            self.assertEqual(first.returncode, 0, first.stderr)
            self.assertEqual(first.stdout.strip(), str(folder.resolve()))
            public = (folder / "updater.pub").read_text()
            self.assertTrue(public.startswith(keys.MARK + "; minisign public key "), public)
            b64 = (folder / "updater.pub.b64").read_text().strip()
            self.assertEqual(base64.b64decode(b64).decode(), public)
            # A release build recognises the key by the base64 of the mark alone.
            mark = base64.b64encode(keys.MARK.encode()).decode()
            self.assertEqual(len(keys.MARK) % 3, 0)
            self.assertTrue(b64.startswith(mark))
            self.assertIn(mark, (TOOL_DIR.parent.parent / "cmake" / "updater_key.cmake").read_text())
            self.assertEqual((folder / "updater.key").stat().st_mode & 0o077, 0)
            # Unencrypted: it signs with standard input closed.
            (folder / "f").write_bytes(b"x")
            sign = subprocess.run(["minisign", "-S", "-s", str(folder / "updater.key"), "-m", str(folder / "f")],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
            self.assertEqual(sign.returncode, 0, sign.stderr)

            again = run_standin("keygen", "--dir", str(folder))
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertEqual((folder / "updater.pub").read_text(), public)

            (folder / "updater.key").unlink()
            broken = run_standin("keygen", "--dir", str(folder))
            self.assertEqual(broken.returncode, 1)
            self.assertIn("incomplete", broken.stderr)


class LifecycleTest(unittest.TestCase):
    def test_no_update_answers_204_and_sigterm_stops_cleanly(self):
        standin = StandinProcess()
        try:
            status, headers, body = fetch(standin.community + "/api/launcherupdates/latest")
            self.assertEqual((status, body), (204, b""))
            self.assertEqual(fetch(standin.community + "/api/launcherupdates/latest", method="POST")[0], 405)
            self.assertEqual(standin.stop(), 0)
            self.assertFalse(standin.ready_file_exists())
            self.assertIn("standin: stopping", standin.log())
        finally:
            standin.close()

    def test_taken_port_fails_before_the_release_data_is_made(self):
        # Making the release data takes long on a busy machine: a taken port fails the start
        # first, with the data folder left untouched.
        for service, option in (("community", "--community-port"), ("master", "--master-port")):
            with self.subTest(service), socket.socket() as taken, tempfile.TemporaryDirectory() as tmp:
                taken.bind(("127.0.0.1", 0))
                taken.listen()
                port = taken.getsockname()[1]
                data = Path(tmp) / "data"
                ports = {"--community-port": "0", "--master-port": "0", option: str(port)}
                done = run_standin("serve", "--data", str(data), *[a for item in ports.items() for a in item])
                self.assertEqual(done.returncode, 1)
                self.assertIn(f"standin: {service}: cannot listen on port {port}", done.stderr)
                self.assertFalse(data.exists(), "the release data was made before the port was tried")


if __name__ == "__main__":
    unittest.main()
