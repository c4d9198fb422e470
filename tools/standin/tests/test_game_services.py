"""The master server's form endpoints, the UDP game servers and the replays."""

import io
import json
import re
import shutil
import socket
import subprocess
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from standin_process import StandinProcess

from standin.game_servers import STATUS_REQUEST, GameServers, GameServerSpec
from standin.master_forms import AUTH_PATH, SERVER_LIST_PATH, UNKNOWN_REQUEST, WRONG_CREDENTIALS, MasterForms
from standin.php_serialize import dumps
from standin.replays import REPLAY_SIZE, ReplaysApi
from standin.server import HttpService, Router

HAVE_PHP = shutil.which("php") is not None


def call(url, method="GET", body=None):
    request = urllib.request.Request(url, data=body, method=method)
    if body is not None:
        request.add_header("Content-Type", "application/x-www-form-urlencoded")
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def form(**fields):
    # Encoded as the launcher encodes: every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
    return "&".join(f"{k}={urllib.parse.quote(v, safe='-._~')}" for k, v in fields.items()).encode()


def php_unserialize(data):
    """What real PHP reads from the bytes, as JSON."""
    done = subprocess.run(["php", "-n", "-r", 'echo json_encode(unserialize(stream_get_contents(STDIN)));'],
                          input=data, capture_output=True, timeout=10, check=True)
    return json.loads(done.stdout)


def query(port, timeout=30.0):
    """One status query as the launcher sends it: (reply, seconds) or (None, seconds).
    The bound is generous where an answer is due; a server that must stay silent is
    asked with a short one."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        sock.settimeout(timeout)
        start = time.monotonic()
        sock.sendto(STATUS_REQUEST, ("127.0.0.1", port))
        try:
            reply, _ = sock.recvfrom(4096)
        except socket.timeout:
            return None, time.monotonic() - start
        return reply, time.monotonic() - start


def decode(reply):
    """The name, the two counts and the texts after them, as the launcher reads them."""
    assert reply[7] == 2
    pos = 12

    def text():
        nonlocal pos
        end = reply.index(b"\0", pos)
        value, pos = reply[pos:end].decode(), end + 1
        return value

    name = text()
    players, max_players = reply[pos], reply[pos + 1]
    pos += 2
    texts = [text() for _ in range(4)]
    min_players = reply[pos]
    pos += 2
    text()
    version = text()
    return {"name": name, "players": players, "max": max_players, "game_time": texts[0], "map": texts[1],
            "next_map": texts[2], "location": texts[3], "min": min_players, "version": version,
            "passworded": reply[pos] != 0, "rest": reply[pos + 1:]}


SPECS = (
    GameServerSpec("1", "^1Fast", 3, 12, "4:00", "frostvale", "dunes", "EU", 2, "1.0.4.2", official=True,
                   min_level=5, max_level=50, delay=0.0),
    GameServerSpec("2", "Slow", 0, 8, "Waiting", "dunes", "crater", "US", 4, "1.0.4.2", passworded=True,
                   delay=0.25),
    GameServerSpec("3", "Mute", 0, 8, "0:00", "crater", "crater", "Asia", 4, "1.0.4.2", silent=True),
)


class MasterFormsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.servers = GameServers(SPECS)
        cls.servers.start()
        router = Router()
        MasterForms(cls.servers).register(router)
        cls.service = HttpService("master", 0, router, log=io.StringIO())
        cls.service.start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.servers.stop()

    def post(self, path, body):
        status, headers, data = call(self.service.base_url + path, "POST", body)
        self.assertEqual(status, 200)
        return data

    def test_sign_in_by_address_or_name_with_the_seeded_passwords(self):
        cookies = set()
        for login, password, account_id, nickname in (
            ("tester@vornhold.test", "Tester-pass1", "1001", "Tester"),
            ("TESTER@Vornhold.Test", "Tester-pass1", "1001", "Tester"),
            ("rival", "Rival-pass2", "1002", "Rival"),
            ("Newcomer", "Newcomer-pass5", "1005", "Newcomer"),
        ):
            with self.subTest(login=login):
                reply = self.post(AUTH_PATH, form(f="auth", email=login, password=password))
                self.assertTrue(reply.startswith(b'a:4:{s:10:"account_id";s:4:"' + account_id.encode()))
                if HAVE_PHP:
                    value = php_unserialize(reply)
                    self.assertEqual(value["account_id"], account_id)
                    self.assertEqual(value["nickname"], nickname)
                    self.assertRegex(value["cookie"], r"^[0-9a-f]{32}$")
                    cookies.add(value["cookie"])
        if HAVE_PHP:
            self.assertEqual(len(cookies), 4)  # a new session each time

    def test_refusals_are_error_replies(self):
        wrong = dumps({"error": WRONG_CREDENTIALS})
        unknown = dumps({"error": UNKNOWN_REQUEST})
        for body, answer in (
            (form(f="auth", email="tester@vornhold.test", password="tester-pass1"), wrong),
            (form(f="auth", email="nobody@vornhold.test", password="Tester-pass1"), wrong),
            (form(f="auth", email="tester@vornhold.test"), wrong),
            (form(f="login", email="tester@vornhold.test", password="Tester-pass1"), unknown),
            (b"\xff\xfe", unknown),
        ):
            with self.subTest(body=body):
                self.assertEqual(self.post(AUTH_PATH, body), answer)
        self.assertEqual(call(self.service.base_url + AUTH_PATH)[0], 405)

    def test_the_list_names_every_game_server_with_its_port(self):
        reply = self.post(SERVER_LIST_PATH, b"f=get_online")
        ports = self.servers.ports
        self.assertEqual(reply, dumps([
            {"id": "1", "ip": "127.0.0.1", "port": str(ports[0]), "official": "1", "minlevel": "5", "maxlevel": 50},
            {"id": "2", "ip": "127.0.0.1", "port": str(ports[1]), "official": "0", "minlevel": "0", "maxlevel": 0},
            {"id": "3", "ip": "127.0.0.1", "port": str(ports[2]), "official": "0", "minlevel": "0", "maxlevel": 0},
        ]))
        self.assertEqual(self.post(SERVER_LIST_PATH, b"f=get_all"), dumps({"error": UNKNOWN_REQUEST}))

    def test_game_servers_answer_the_status_query_after_their_delay(self):
        fast, slow, mute = self.servers.ports
        reply, fast_seconds = query(fast)
        self.assertEqual(reply[:12], bytes.fromhex("9A A2 B4 F1 01 00 00 02 01 00 00 00"))
        self.assertEqual(decode(reply), {"name": "^1Fast", "players": 3, "max": 12, "game_time": "4:00",
                                         "map": "frostvale", "next_map": "dunes", "location": "EU", "min": 2,
                                         "version": "1.0.4.2", "passworded": False, "rest": b""})
        reply, slow_seconds = query(slow)
        self.assertTrue(decode(reply)["passworded"])
        self.assertGreaterEqual(slow_seconds, 0.25)
        self.assertIsNone(query(mute, timeout=0.3)[0])
        # Anything but the status request is not answered.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
            sock.settimeout(0.3)
            sock.sendto(b"hello", ("127.0.0.1", fast))
            with self.assertRaises(socket.timeout):
                sock.recvfrom(4096)


class FakeClock:
    def __init__(self):
        self.now = 100.0

    def __call__(self):
        return self.now


class ReplaysTest(unittest.TestCase):
    def setUp(self):
        self.clock = FakeClock()
        self.held = False
        router = Router()
        ReplaysApi(self.clock, held=lambda: self.held).register(router)
        self.service = HttpService("community", 0, router, log=io.StringIO())
        self.service.start()

    def tearDown(self):
        self.service.stop()

    def get(self, match, method="GET"):
        return call(f"{self.service.base_url}/api/replays/{match}", method)

    def test_available_pending_and_missing_replays(self):
        status, headers, body = self.get(4711)
        self.assertEqual(status, 200)
        self.assertEqual(len(body), REPLAY_SIZE)
        self.assertTrue(body.startswith(b"QVR14711\n"))
        self.assertEqual(headers["Content-Type"], "application/octet-stream")

        self.assertEqual(self.get(4712)[0], 500)  # the first request starts its wait
        self.clock.now += 4.9
        self.assertEqual(self.get(4712)[0], 500)
        self.clock.now += 0.1
        status, _, body = self.get(4712)
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b"QVR14712\n"))
        self.assertEqual(self.get(4712)[0], 200)

        for match in (4713, 1, "-4711", "4711.qvr", "abc", "%2e%2e"):
            with self.subTest(match=match):
                self.assertEqual(self.get(match)[0], 404)
        status, headers, body = self.get(4711, "HEAD")
        self.assertEqual((status, body, headers["Content-Length"]), (200, b"", str(REPLAY_SIZE)))
        self.assertEqual(self.get(4711, "POST")[0], 405)

    def test_a_held_replay_stays_pending_until_released(self):
        self.held = True
        self.assertEqual(self.get(4712)[0], 500)
        self.clock.now += 60
        self.assertEqual(self.get(4712)[0], 500)
        self.assertEqual(self.get(4711)[0], 200)  # only the pending one is held
        self.held = False
        self.assertEqual(self.get(4712)[0], 200)


class ServedGameServicesTest(unittest.TestCase):
    def test_the_served_master_lists_answering_game_servers(self):
        standin = StandinProcess()
        try:
            status, _, reply = call(standin.master + SERVER_LIST_PATH, "POST", b"f=get_online")
            self.assertEqual(status, 200)
            self.assertTrue(reply.startswith(b"a:4:{"))
            ports = [int(p) for p in re.findall(rb's:4:"port";s:\d+:"(\d+)";', reply)]
            self.assertEqual(len(ports), 4)
            answered = [query(port, timeout=0.5 if n == 3 else 30)[0] is not None for n, port in enumerate(ports)]
            self.assertEqual(answered, [True, True, True, False])
            status, _, reply = call(standin.master + AUTH_PATH, "POST",
                                    form(f="auth", email="Tester", password="Tester-pass1"))
            self.assertIn(b's:10:"account_id";s:4:"1001";', reply)
            self.assertEqual(call(standin.community + "/api/replays/4711")[0], 200)
            self.assertEqual(standin.stop(), 0)
            log = standin.log()
            self.assertIn("POST /irc_updater/irc_requester.php", log)
            self.assertNotIn("Tester-pass1", log)
            self.assertIn("game_servers on udp://127.0.0.1 ports", log)
        finally:
            standin.close()


if __name__ == "__main__":
    unittest.main()
