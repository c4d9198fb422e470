import base64
import io
import json
import unittest
import urllib.error
import urllib.request

from standin_process import StandinProcess

from standin.accounts import AccountsApi, AccountStore, TokenSigner
from standin.server import HttpService, Router

TESTER = {"email": "tester@vornhold.test", "password": "Tester-pass1"}
START = 1_900_000_000.5
LIFETIME = 60


class FakeClock:
    def __init__(self):
        self.now = START

    def __call__(self):
        return self.now


def call(base, method, path, body=None, headers=None, raw=None):
    data = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
    request = urllib.request.Request(base + path, data=data, method=method, headers=headers or {})
    if data is not None:
        request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, timeout=30) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


def payload_of(token):
    part = token.split(".")[1]
    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))


class AccountsServer(unittest.TestCase):
    """The accounts API on a loopback service of its own; each test gets
    fresh accounts (cheaply hashed) and a clock it moves."""

    @classmethod
    def setUpClass(cls):
        cls.api = AccountsApi(AccountStore(LIFETIME, password_cost=16))
        router = Router()
        cls.api.register(router)
        cls.service = HttpService("community", 0, router, log=io.StringIO())
        cls.service.start()
        cls.base = cls.service.base_url

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        self.clock = FakeClock()
        self.api.store = AccountStore(LIFETIME, clock=self.clock, password_cost=16)

    def post(self, path, body=None, raw=None):
        return call(self.base, "POST", "/api/authentication" + path, body, raw=raw)

    def login(self, credentials=TESTER):
        status, _, body = self.post("/login", credentials)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def gold(self, authorization):
        headers = {"Authorization": authorization} if authorization is not None else {}
        return call(self.base, "GET", "/api/items/gold", headers=headers)


class LoginTest(AccountsServer):
    def test_sign_in_answers_a_signed_token_with_the_user_and_its_expiry(self):
        for email in ("tester@vornhold.test", "Tester@Vornhold.TEST"):
            with self.subTest(email=email):
                status, headers, body = self.post("/login", {"email": email, "password": TESTER["password"]})
                self.assertEqual(status, 200)
                self.assertEqual(headers["Content-Type"], "application/json")
                answer = json.loads(body)
                self.assertEqual(set(answer), {"token", "refreshToken"})
                header, _, signature = answer["token"].split(".")
                self.assertEqual(json.loads(base64.urlsafe_b64decode(header + "==")), {"alg": "HS256", "typ": "JWT"})
                self.assertTrue(signature)
                payload = payload_of(answer["token"])
                self.assertEqual(
                    {k: payload[k] for k in ("email", "username", "accountId", "exp")},
                    {"email": "tester@vornhold.test", "username": "Tester", "accountId": 1001,
                     "exp": int(START) + LIFETIME},
                )

    def test_refusals(self):
        banned_forever = {"code": "ACCOUNT_BANNED", "banReason": "Repeated abuse of other players"}
        cases = [
            ("wrong password", {"email": TESTER["email"], "password": "Tester-pass2"}, 401, None),
            ("unknown address", {"email": "nobody@vornhold.test", "password": "Tester-pass1"}, 401, None),
            ("banned, wrong password", {"email": "banned@vornhold.test", "password": "nope"}, 401, None),
            ("banned until a date", {"email": "banned@vornhold.test", "password": "Banned-pass3"}, 400,
             {"code": "ACCOUNT_BANNED", "banReason": "Cheating in ranked matches", "bannedUntil": "2099-12-31T23:59:59Z"}),
            ("banned for good", {"email": "exiled@vornhold.test", "password": "Exiled-pass4"}, 400, banned_forever),
            ("not verified", {"email": "unverified@vornhold.test", "password": "Newcomer-pass5"}, 400,
             {"code": "EMAIL_NOT_VERIFIED"}),
            ("no password", {"email": TESTER["email"]}, 400, None),
            ("password not text", {"email": TESTER["email"], "password": 12345678}, 400, None),
        ]
        for name, body, status, answer in cases:
            with self.subTest(name):
                got_status, _, got_body = self.post("/login", body)
                self.assertEqual(got_status, status)
                if answer is not None:
                    self.assertEqual(json.loads(got_body), answer)
        for raw in (b"", b"{", b"[1]", b"\xff"):
            with self.subTest(raw=raw):
                self.assertEqual(self.post("/login", raw=raw)[0], 400)


class RefreshTest(AccountsServer):
    def test_a_refresh_token_is_used_up_and_its_successor_works(self):
        first = self.login()
        self.clock.now += 10
        status, _, body = self.post("/refresh-token", {"refreshToken": first["refreshToken"]})
        self.assertEqual(status, 200)
        second = json.loads(body)
        self.assertNotEqual(second["refreshToken"], first["refreshToken"])
        self.assertEqual(payload_of(second["token"])["exp"], int(START) + 10 + LIFETIME)
        self.assertEqual(payload_of(second["token"])["username"], "Tester")

        self.assertEqual(self.post("/refresh-token", {"refreshToken": first["refreshToken"]})[0], 401)
        status, _, body = self.post("/refresh-token", {"refreshToken": second["refreshToken"]})
        self.assertEqual(status, 200)
        self.assertEqual(self.gold("Bearer " + json.loads(body)["token"])[0], 200)

    def test_refreshing_after_the_access_token_expired(self):
        tokens = self.login()
        self.clock.now += LIFETIME + 5
        self.assertEqual(self.gold("Bearer " + tokens["token"])[0], 401)
        status, _, body = self.post("/refresh-token", {"refreshToken": tokens["refreshToken"]})
        self.assertEqual(status, 200)
        self.assertEqual(self.gold("Bearer " + json.loads(body)["token"])[2], b"1250")

    def test_unknown_and_malformed_refresh_requests(self):
        tokens = self.login()
        for name, body, status in [
            ("access token in its place", {"refreshToken": tokens["token"]}, 401),
            ("made up", {"refreshToken": "x" * 43}, 401),
            ("empty", {"refreshToken": ""}, 401),
            ("missing", {}, 400),
            ("not text", {"refreshToken": None}, 400),
        ]:
            with self.subTest(name):
                self.assertEqual(self.post("/refresh-token", body)[0], status)
        # A refused attempt used nothing up.
        self.assertEqual(self.post("/refresh-token", {"refreshToken": tokens["refreshToken"]})[0], 200)


class GoldTest(AccountsServer):
    def test_balance_is_a_bare_number_per_account(self):
        for credentials, balance in ((TESTER, b"1250"), ({"email": "rival@vornhold.test", "password": "Rival-pass2"}, b"300")):
            with self.subTest(email=credentials["email"]):
                status, headers, body = self.gold("Bearer " + self.login(credentials)["token"])
                self.assertEqual((status, body), (200, balance))
                self.assertEqual(headers["Content-Type"], "application/json")

    def test_requests_without_a_valid_token_are_refused(self):
        token = self.login()["token"]
        header, payload, signature = token.split(".")
        forged_payload = base64.urlsafe_b64encode(
            json.dumps({**payload_of(token), "accountId": 1002}).encode()).rstrip(b"=").decode()
        none_header = base64.urlsafe_b64encode(b'{"alg":"none","typ":"JWT"}').rstrip(b"=").decode()
        other_process = TokenSigner().sign(payload_of(token))
        cases = [
            ("no header", None),
            ("no scheme", token),
            ("basic scheme", "Basic " + token),
            ("empty bearer", "Bearer "),
            ("two parts", f"Bearer {header}.{payload}"),
            ("payload swapped", f"Bearer {header}.{forged_payload}.{signature}"),
            ("unsigned", f"Bearer {none_header}.{payload}."),
            ("signed by another run", "Bearer " + other_process),
        ]
        for name, authorization in cases:
            with self.subTest(name):
                status, headers, _ = self.gold(authorization)
                self.assertEqual(status, 401)
                self.assertEqual(headers["WWW-Authenticate"], "Bearer")
        self.assertEqual(self.gold("bearer  " + token)[0], 200)

    def test_token_is_refused_from_its_expiry_second_on(self):
        token = self.login()["token"]
        exp = payload_of(token)["exp"]
        self.clock.now = exp - 0.01
        self.assertEqual(self.gold("Bearer " + token)[0], 200)
        self.clock.now = exp
        self.assertEqual(self.gold("Bearer " + token)[0], 401)


class RegistrationTest(AccountsServer):
    NEW = {"username": "Fresh_one-2", "email": "fresh@vornhold.test", "password": "Fresh-pass6"}

    def exists(self, username):
        status, _, body = self.post("/check-exists", {"username": username})
        self.assertEqual(status, 200)
        return json.loads(body)

    def test_register_makes_an_unverified_account_and_takes_the_name(self):
        self.assertEqual(self.exists("Fresh_one-2"), {"usernameExists": False})
        status, headers, body = self.post("/register", {**self.NEW, "referralCode": "FRIEND"})
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/plain"))
        self.assertTrue(body)
        self.assertEqual(self.exists("Fresh_one-2"), {"usernameExists": True})
        self.assertEqual(self.exists("FRESH_ONE-2"), {"usernameExists": True})

        status, _, body = self.post("/login", {"email": self.NEW["email"], "password": self.NEW["password"]})
        self.assertEqual((status, json.loads(body)), (400, {"code": "EMAIL_NOT_VERIFIED"}))
        status, _, body = self.post("/resend-verification", {"email": self.NEW["email"]})
        self.assertEqual(status, 200)
        self.assertTrue(body)

    def test_taken_names_and_addresses_answer_409(self):
        for name, body in [
            ("seeded name", {**self.NEW, "username": "Tester"}),
            ("name in other case", {**self.NEW, "username": "tESTER"}),
            ("seeded address", {**self.NEW, "email": "Rival@vornhold.test"}),
        ]:
            with self.subTest(name):
                self.assertEqual(self.post("/register", body)[0], 409)
        self.assertEqual(self.post("/register", self.NEW)[0], 200)
        self.assertEqual(self.post("/register", self.NEW)[0], 409)

    def test_malformed_registrations_answer_400_and_create_nothing(self):
        for name, body in [
            ("name with a space", {**self.NEW, "username": "a b"}),
            ("name of 26", {**self.NEW, "username": "a" * 26}),
            ("empty name", {**self.NEW, "username": ""}),
            ("no at sign", {**self.NEW, "email": "fresh.vornhold.test"}),
            ("no special character", {**self.NEW, "password": "Fresh1234"}),
            ("seven characters", {**self.NEW, "password": "Fr-ss6x"}),
            ("no upper case", {**self.NEW, "password": "fresh-pass6"}),
            ("referral code not text", {**self.NEW, "referralCode": 7}),
            ("password missing", {"username": "Fresh_one-2", "email": "fresh@vornhold.test"}),
        ]:
            with self.subTest(name):
                self.assertEqual(self.post("/register", body)[0], 400)
        self.assertEqual(self.exists("Fresh_one-2"), {"usernameExists": False})
        for path in ("/check-exists", "/resend-verification"):
            with self.subTest(path=path):
                self.assertEqual(self.post(path, {})[0], 400)

    def test_check_exists_for_seeded_names(self):
        self.assertEqual(self.exists("Tester"), {"usernameExists": True})
        self.assertEqual(self.exists("newcomer"), {"usernameExists": True})
        self.assertEqual(self.exists("Nobody"), {"usernameExists": False})


class ServedAccountsTest(unittest.TestCase):
    def test_token_lifetime_option_and_no_password_in_the_log(self):
        standin = StandinProcess("--token-lifetime", "302")
        try:
            status, _, body = call(standin.community, "POST", "/api/authentication/login", TESTER)
            self.assertEqual(status, 200)
            payload = payload_of(json.loads(body)["token"])
            self.assertEqual(payload["exp"] - payload["iat"], 302)
            self.assertEqual(standin.stop(), 0)
            log = standin.log()
            self.assertIn("POST /api/authentication/login", log)
            self.assertNotIn(TESTER["password"], log)
        finally:
            standin.close()


if __name__ == "__main__":
    unittest.main()
