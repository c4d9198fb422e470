"""Player accounts of the community web service: sign-in, session refresh,
registration and the gold balance.

Everything lives in memory and starts afresh with each run. Passwords are
kept only as scrypt hashes. Access tokens are HS256 JWTs signed with a
secret drawn at start-up, so tokens of an earlier run are refused. Refresh
tokens are random, single-use (each refresh answers a new pair) and kept
only as their SHA-256.

    POST /api/authentication/login                {email, password} -> {token, refreshToken}
    POST /api/authentication/refresh-token        {refreshToken}    -> {token, refreshToken}
    POST /api/authentication/register             {username, email, password, referralCode?} -> text
    POST /api/authentication/check-exists         {username}        -> {usernameExists}
    POST /api/authentication/resend-verification  {email}           -> text
    GET  /api/items/gold   (Authorization: Bearer <token>)          -> the balance, a bare number
"""

from __future__ import annotations

import base64
import hashlib
import hmac
import json
import re
import secrets
import threading
import time
from dataclasses import dataclass
from typing import Callable, Optional

from .server import Request, Response, Router, error_response, json_response, text_response

AUTH_PATH = "/api/authentication"
GOLD_PATH = "/api/items/gold"

DEFAULT_TOKEN_LIFETIME = 15 * 60
REFRESH_TOKEN_LIFETIME = 30 * 24 * 3600
# The web interface refreshes this many seconds before the access token expires.
REFRESH_LEAD = 5 * 60

# scrypt cost N: about 40 ms a hash at r=8, p=1.
PASSWORD_COST = 2**14

USERNAME_RULE = re.compile(r"[A-Za-z0-9_-]{1,25}")
PASSWORD_RULE = re.compile(r"(?=.*[A-Z])(?=.*\d)(?=.*[^A-Za-z0-9]).{8,}", re.DOTALL)
EMAIL_RULE = re.compile(r"[^@\s]+@[^@\s]+")

Clock = Callable[[], float]


@dataclass(frozen=True)
class Seed:
    username: str
    email: str
    password: str
    gold: int
    verified: bool = True
    ban_reason: Optional[str] = None
    banned_until: Optional[str] = None


# Test accounts, listed in the README. Every password meets the web
# interface's registration rule.
SEED_ACCOUNTS = (
    Seed("Tester", "tester@vornhold.test", "Tester-pass1", 1250),
    Seed("Rival", "rival@vornhold.test", "Rival-pass2", 300),
    Seed("Cheater", "banned@vornhold.test", "Banned-pass3", 50,
         ban_reason="Cheating in ranked matches", banned_until="2099-12-31T23:59:59Z"),
    Seed("Exile", "exiled@vornhold.test", "Exiled-pass4", 0, ban_reason="Repeated abuse of other players"),
    Seed("Newcomer", "unverified@vornhold.test", "Newcomer-pass5", 0, verified=False),
)
FIRST_ACCOUNT_ID = 1001


@dataclass
class Account:
    account_id: int
    username: str
    email: str
    salt: bytes
    password_hash: bytes
    gold: int
    verified: bool
    ban_reason: Optional[str] = None
    banned_until: Optional[str] = None


def hash_password(password: str, salt: bytes, cost: int = PASSWORD_COST) -> bytes:
    return hashlib.scrypt(password.encode("utf-8"), salt=salt, n=cost, r=8, p=1, dklen=32)


def _b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def _b64url_decode(text: str) -> bytes:
    if not re.fullmatch(r"[A-Za-z0-9_-]*", text):
        raise ValueError("not base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class TokenSigner:
    """HS256 JSON Web Tokens with one secret per process."""

    HEADER = _b64url(json.dumps({"alg": "HS256", "typ": "JWT"}, separators=(",", ":")).encode())

    def __init__(self, secret: Optional[bytes] = None):
        self._secret = secret if secret is not None else secrets.token_bytes(32)

    def _mac(self, signing_input: str) -> bytes:
        return hmac.new(self._secret, signing_input.encode("ascii"), hashlib.sha256).digest()

    def sign(self, payload: dict) -> str:
        # ASCII JSON: the payload reads the same whether a client decodes it as UTF-8 or byte by byte.
        signing_input = f"{self.HEADER}.{_b64url(json.dumps(payload, separators=(',', ':')).encode('ascii'))}"
        return f"{signing_input}.{_b64url(self._mac(signing_input))}"

    def verify(self, token: str) -> Optional[dict]:
        """The payload of a token this signer made, or None. Only the exact
        HS256 header is taken, so "alg": "none" and friends never pass."""
        parts = token.split(".")
        if len(parts) != 3 or parts[0] != self.HEADER:
            return None
        try:
            signature = _b64url_decode(parts[2])
        except ValueError:
            return None
        if not hmac.compare_digest(signature, self._mac(f"{parts[0]}.{parts[1]}")):
            return None
        try:
            payload = json.loads(_b64url_decode(parts[1]))
        except ValueError:
            return None
        return payload if isinstance(payload, dict) else None


class RegistrationError(Exception):
    """A registration the service refuses; `status` is the HTTP answer."""

    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status = status


class AccountStore:
    """The accounts and live refresh tokens. Thread-safe: the HTTP server
    answers each connection on its own thread."""

    def __init__(self, token_lifetime: int = DEFAULT_TOKEN_LIFETIME, clock: Clock = time.time,
                 seeds: tuple[Seed, ...] = SEED_ACCOUNTS, password_cost: int = PASSWORD_COST):
        if token_lifetime <= 0:
            raise ValueError("the token lifetime must be positive")
        self.token_lifetime = token_lifetime
        self._clock = clock
        self._cost = password_cost
        self._signer = TokenSigner()
        self._lock = threading.Lock()
        self._by_id: dict[int, Account] = {}
        self._refresh: dict[str, tuple[int, float]] = {}  # SHA-256 of the token -> (account id, expiry)
        self._dummy_salt = secrets.token_bytes(16)
        for seed in seeds:
            account = self._add(seed.username, seed.email, seed.password, verified=seed.verified)
            account.gold = seed.gold
            account.ban_reason = seed.ban_reason
            account.banned_until = seed.banned_until

    def _hash(self, password: str, salt: bytes) -> bytes:
        return hash_password(password, salt, self._cost)

    # Names and addresses compare without regard to case, as players type them.
    @staticmethod
    def _key(text: str) -> str:
        return text.casefold()

    def _find(self, *, email: Optional[str] = None, username: Optional[str] = None) -> Optional[Account]:
        for account in self._by_id.values():
            if email is not None and self._key(account.email) == self._key(email):
                return account
            if username is not None and self._key(account.username) == self._key(username):
                return account
        return None

    def _add(self, username: str, email: str, password: str, *, verified: bool) -> Account:
        salt = secrets.token_bytes(16)
        account = Account(
            account_id=max(self._by_id, default=FIRST_ACCOUNT_ID - 1) + 1,
            username=username,
            email=email,
            salt=salt,
            password_hash=self._hash(password, salt),
            gold=0,
            verified=verified,
        )
        self._by_id[account.account_id] = account
        return account

    def check_password(self, email: str, password: str) -> Optional[Account]:
        """The account whose address and password match, or None."""
        with self._lock:
            account = self._find(email=email)
        if account is None:
            # Same work as for a known address, so timing does not tell which addresses exist.
            self._hash(password, self._dummy_salt)
            return None
        return account if hmac.compare_digest(self._hash(password, account.salt), account.password_hash) else None

    def issue_tokens(self, account: Account) -> dict:
        now = self._clock()
        token = self._signer.sign({
            "accountId": account.account_id,
            "username": account.username,
            "email": account.email,
            "iat": int(now),
            "exp": int(now) + self.token_lifetime,
        })
        refresh = secrets.token_urlsafe(32)
        with self._lock:
            self._refresh[_digest(refresh)] = (account.account_id, now + REFRESH_TOKEN_LIFETIME)
        return {"token": token, "refreshToken": refresh}

    def rotate(self, refresh_token: str) -> Optional[dict]:
        """A new token pair for a live refresh token, which is used up; None
        for an unknown, used or expired one."""
        with self._lock:
            entry = self._refresh.pop(_digest(refresh_token), None)
            account = self._by_id.get(entry[0]) if entry else None
        if entry is None or account is None or entry[1] <= self._clock():
            return None
        return self.issue_tokens(account)

    def account_for_token(self, token: str) -> Optional[Account]:
        """The account of a valid, unexpired access token."""
        payload = self._signer.verify(token)
        if payload is None:
            return None
        exp, account_id = payload.get("exp"), payload.get("accountId")
        if not isinstance(exp, int) or isinstance(exp, bool) or self._clock() >= exp:
            return None
        with self._lock:
            return self._by_id.get(account_id) if isinstance(account_id, int) else None

    def account_by_username(self, username: str) -> Optional[Account]:
        with self._lock:
            return self._find(username=username)

    def adjust_gold(self, account_id: int, delta: int) -> Optional[int]:
        """Adds `delta` to an account's balance and answers the new one; None
        (and no change) when the account is unknown or the balance would drop below 0."""
        with self._lock:
            account = self._by_id.get(account_id)
            if account is None or account.gold + delta < 0:
                return None
            account.gold += delta
            return account.gold

    def username_exists(self, username: str) -> bool:
        with self._lock:
            return self._find(username=username) is not None

    def register(self, username: str, email: str, password: str) -> Account:
        """Creates an unverified account with no gold; raises RegistrationError."""
        if not USERNAME_RULE.fullmatch(username):
            raise RegistrationError(400, "User names have 1-25 letters, digits, hyphens or underscores.")
        if len(email) > 254 or not EMAIL_RULE.fullmatch(email):
            raise RegistrationError(400, "That is not an e-mail address.")
        if not PASSWORD_RULE.fullmatch(password):
            raise RegistrationError(400, "The password does not meet the requirements.")
        with self._lock:
            if self._find(username=username) is not None or self._find(email=email) is not None:
                raise RegistrationError(409, "Username or email is already taken.")
            return self._add(username, email, password, verified=False)


def _digest(token: str) -> str:
    return hashlib.sha256(token.encode("utf-8")).hexdigest()


def _json_object(request: Request) -> Optional[dict]:
    try:
        value = json.loads(request.body)
    except (ValueError, UnicodeDecodeError):
        return None
    return value if isinstance(value, dict) else None


def _text_fields(request: Request, *names: str) -> Optional[tuple[str, ...]]:
    """The named text fields of a JSON object body, or None when one is missing or not text."""
    body = _json_object(request)
    if body is None or not all(isinstance(body.get(name), str) for name in names):
        return None
    return tuple(body[name] for name in names)


def _bad_request() -> Response:
    return error_response(400, "Bad Request")


def unauthorized() -> Response:
    response = error_response(401, "Unauthorized")
    response.headers.append(("WWW-Authenticate", "Bearer"))
    return response


def bearer_account(store: AccountStore, request: Request) -> Optional[Account]:
    """The account of the request's "Authorization: Bearer <token>", when the token is valid."""
    scheme, _, token = (request.headers.get("Authorization") or "").strip().partition(" ")
    if scheme.lower() != "bearer":
        return None
    return store.account_for_token(token.strip())


class AccountsApi:
    def __init__(self, store: AccountStore):
        self.store = store

    def register(self, router: Router) -> None:
        router.route("POST", f"{AUTH_PATH}/login", self.login)
        router.route("POST", f"{AUTH_PATH}/refresh-token", self.refresh_token)
        router.route("POST", f"{AUTH_PATH}/register", self.register_account)
        router.route("POST", f"{AUTH_PATH}/check-exists", self.check_exists)
        router.route("POST", f"{AUTH_PATH}/resend-verification", self.resend_verification)
        router.route("GET", GOLD_PATH, self.gold)

    def login(self, request: Request) -> Response:
        fields = _text_fields(request, "email", "password")
        if fields is None:
            return _bad_request()
        account = self.store.check_password(*fields)
        # Ban and verification state are told only to someone who knows the password.
        if account is None:
            return unauthorized()
        if account.ban_reason is not None:
            answer = {"code": "ACCOUNT_BANNED", "banReason": account.ban_reason}
            if account.banned_until is not None:
                answer["bannedUntil"] = account.banned_until
            return json_response(answer, 400)
        if not account.verified:
            return json_response({"code": "EMAIL_NOT_VERIFIED"}, 400)
        return json_response(self.store.issue_tokens(account))

    def refresh_token(self, request: Request) -> Response:
        fields = _text_fields(request, "refreshToken")
        if fields is None:
            return _bad_request()
        tokens = self.store.rotate(fields[0])
        return json_response(tokens) if tokens is not None else unauthorized()

    def register_account(self, request: Request) -> Response:
        body = _json_object(request)
        fields = _text_fields(request, "username", "email", "password")
        if body is None or fields is None or not isinstance(body.get("referralCode", ""), str):
            return _bad_request()
        try:
            self.store.register(*fields)
        except RegistrationError as refused:
            return text_response(f"{refused}\n", refused.status)
        return text_response("Registration successful. Please check your email to verify your account.\n")

    def check_exists(self, request: Request) -> Response:
        fields = _text_fields(request, "username")
        if fields is None:
            return _bad_request()
        return json_response({"usernameExists": self.store.username_exists(fields[0])})

    def resend_verification(self, request: Request) -> Response:
        # Same answer for every address, so the endpoint does not tell which are registered.
        if _text_fields(request, "email") is None:
            return _bad_request()
        return text_response("If the address belongs to an unverified account, a verification email is on its way.\n")

    def gold(self, request: Request) -> Response:
        account = bearer_account(self.store, request)
        if account is None:
            return unauthorized()
        return json_response(account.gold)
