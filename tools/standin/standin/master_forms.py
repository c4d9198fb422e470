"""The master server's two form endpoints, answered in PHP serialize text.

    POST /irc_updater/irc_requester.php   f=auth&email=<name or e-mail>&password=<password>
        -> {"account_id": "1001", "nickname": "Tester", "cookie": "<32 hex>", "infos": {...}}
           or {"error": "<text>"}
    POST /irc_updater/svr_request_pub.php f=get_online
        -> [{"id", "ip", "port", "official", "minlevel", "maxlevel"}, ...] (the UDP game servers)

The game accounts are the community stand-in's seeded accounts: same e-mail
addresses, user names and passwords, signed in by e-mail or user name (either
without regard to case). Every status is 200, as the real server answers;
request bodies are never logged.
"""

from __future__ import annotations

import hmac
import secrets
import threading
import urllib.parse
from typing import Optional

from .accounts import FIRST_ACCOUNT_ID, SEED_ACCOUNTS, Seed
from .game_servers import GameServers
from .php_serialize import dumps
from .server import Request, Response, Router

AUTH_PATH = "/irc_updater/irc_requester.php"
SERVER_LIST_PATH = "/irc_updater/svr_request_pub.php"

WRONG_CREDENTIALS = "Invalid e-mail address or password."
UNKNOWN_REQUEST = "Unknown request."


def php_response(value) -> Response:
    return Response(200, [("Content-Type", "text/html; charset=UTF-8")], dumps(value))


def form_fields(request: Request) -> dict[str, str]:
    """The form's fields (the first of a name that occurs twice)."""
    try:
        text = request.body.decode("utf-8")
    except UnicodeDecodeError:
        return {}
    fields: dict[str, str] = {}
    for name, value in urllib.parse.parse_qsl(text, keep_blank_values=True):
        fields.setdefault(name, value)
    return fields


class MasterForms:
    def __init__(self, game_servers: Optional[GameServers] = None, seeds: tuple[Seed, ...] = SEED_ACCOUNTS):
        self.game_servers = game_servers
        self._accounts = [(FIRST_ACCOUNT_ID + index, seed) for index, seed in enumerate(seeds)]
        self._lock = threading.Lock()
        self.sessions: dict[str, int] = {}  # cookie -> account id

    def register(self, router: Router) -> None:
        router.route("POST", AUTH_PATH, self.auth)
        router.route("POST", SERVER_LIST_PATH, self.server_list)

    def _find(self, login: str, password: str) -> Optional[tuple[int, Seed]]:
        key = login.casefold()
        for account_id, seed in self._accounts:
            if key in (seed.email.casefold(), seed.username.casefold()):
                if hmac.compare_digest(password.encode("utf-8"), seed.password.encode("utf-8")):
                    return account_id, seed
                return None
        return None

    def auth(self, request: Request) -> Response:
        fields = form_fields(request)
        if fields.get("f") != "auth":
            return php_response({"error": UNKNOWN_REQUEST})
        found = self._find(fields.get("email", ""), fields.get("password", ""))
        if found is None:
            return php_response({"error": WRONG_CREDENTIALS})
        account_id, seed = found
        cookie = secrets.token_hex(16)
        with self._lock:
            self.sessions[cookie] = account_id
        # The id travels as text, as the real server writes it; "infos" is a nested
        # array the launcher passes over.
        return php_response({
            "account_id": str(account_id),
            "nickname": seed.username,
            "cookie": cookie,
            "infos": {"level": 12, "clan": ""},
        })

    def server_list(self, request: Request) -> Response:
        if form_fields(request).get("f") != "get_online":
            return php_response({"error": UNKNOWN_REQUEST})
        entries = []
        for spec, port in (self.game_servers.listing() if self.game_servers else []):
            entries.append({
                "id": spec.id,
                "ip": "127.0.0.1",
                "port": str(port),
                "official": "1" if spec.official else "0",
                "minlevel": str(spec.min_level),
                "maxlevel": spec.max_level,  # an integer token: the launcher reads both kinds
            })
        return php_response(entries)
