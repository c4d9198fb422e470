"""Players of the community web service: public profiles with the gold log,
statistics, and the runes (items) a signed-in player owns.

    GET  /api/players/<name>/profile?goldLogPage=P&goldLogPageSize=N
                                       -> {username, accountId, goldLog: {transactions, totalCount, page, pageSize}}
    GET  /api/stats/<name>             -> {username, exp?, achievementPoints?}
    GET  /api/items/active             (Bearer) -> [item]
    GET  /api/items/stored             (Bearer) -> [item]
    POST /api/items/generate           (Bearer) {type, color, passive, active, isRandom} -> item
    POST /api/items/activate/<id>      (Bearer) {} -> item
    POST /api/items/salvage/<id>       (Bearer) {} -> {gold}
    POST /api/items/delete-active/<id> (Bearer) {} -> {deleted}

Item: {id, type, color, passive, active, createdAt, expiresAt (active runes only)}.
Gold transaction: {id, totalAmount, boostAmount, sourceType, sourceName, eventName, createdAt},
newest first. Names compare without regard to case. Everything lives in
memory: each run starts with the seeded players below (the accounts of
`accounts.py`); accounts registered later start with nothing.
"""

from __future__ import annotations

import json
import random
import threading
import time
from dataclasses import dataclass, field
from datetime import datetime, timezone
from typing import Callable, Optional

from .accounts import Account, AccountStore, bearer_account, unauthorized
from .server import Request, Response, Router, error_response, json_response

PLAYERS_PREFIX = "/api/players/"
STATS_PREFIX = "/api/stats/"
ITEMS_PATH = "/api/items"

DEFAULT_PAGE_SIZE = 15
MAX_PAGE_SIZE = 100

# Affix ids and their point costs; a rune may cost at most RUNE_BUDGET points.
TYPE_COSTS = {1: 0, 2: 2, 3: 7, 4: 11}
COLOR_COSTS = {1: 0, 3: 1, 4: 5}
PASSIVE_COSTS = {1: 1, 2: 0, 4: 3, 5: 5, 7: 0}
ACTIVE_COSTS = {1: 0, 2: 2, 3: 2, 4: 5, 5: 1, 6: 5}
AFFIXES = (("type", TYPE_COSTS), ("color", COLOR_COSTS), ("passive", PASSIVE_COSTS), ("active", ACTIVE_COSTS))
RUNE_BUDGET = 15
CRAFT_PRICE = 100
RANDOM_PRICE = 50
SALVAGE_VALUE = 40
ACTIVE_SLOTS = 5
ACTIVE_DAYS = 30

# Gold sources of the log (any other number is possible; the launcher shows it as "Other").
MATCH, ACHIEVEMENT, DAILY_QUEST, WEEKLY_REWARD, REFERRAL, ADMIN, RUNE_FORGE = 1, 2, 3, 4, 5, 6, 9

Clock = Callable[[], float]


def iso(seconds: float) -> str:
    return datetime.fromtimestamp(int(seconds), timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


@dataclass
class Item:
    id: int
    type: int
    color: int
    passive: int
    active: int
    created_at: float
    expires_at: Optional[float] = None

    def to_json(self) -> dict:
        answer = {"id": self.id, "type": self.type, "color": self.color, "passive": self.passive,
                  "active": self.active, "createdAt": iso(self.created_at)}
        if self.expires_at is not None:
            answer["expiresAt"] = iso(self.expires_at)
        return answer


@dataclass
class Transaction:
    id: int
    total: int
    boost: int
    source_type: int
    source_name: Optional[str]
    event_name: Optional[str]
    created_at: float

    def to_json(self) -> dict:
        return {"id": self.id, "totalAmount": self.total, "boostAmount": self.boost, "sourceType": self.source_type,
                "sourceName": self.source_name, "eventName": self.event_name, "createdAt": iso(self.created_at)}


@dataclass
class Player:
    exp: Optional[int] = None
    achievement_points: Optional[int] = None
    active: list[Item] = field(default_factory=list)
    stored: list[Item] = field(default_factory=list)
    gold_log: list[Transaction] = field(default_factory=list)  # newest first


# Seeded players by user name: experience, achievement points, runes (type, colour, passive, active) and
# the gold log as (amount, bonus, source, source name, event name, hours ago).
@dataclass(frozen=True)
class PlayerSeed:
    exp: Optional[int]
    achievement_points: Optional[int]
    active: tuple[tuple[int, int, int, int], ...] = ()
    stored: tuple[tuple[int, int, int, int], ...] = ()
    gold_log: tuple[tuple[int, int, int, Optional[str], Optional[str], float], ...] = ()


TESTER_LOG = (
    (35, 10, MATCH, "Match #4711", None, 2),
    (25, 0, MATCH, "Match #4709", None, 5),
    (100, 0, DAILY_QUEST, "Win 3 matches", None, 9),
    (-100, 0, RUNE_FORGE, "Rune Builder", None, 20),
    (250, 50, WEEKLY_REWARD, None, "Frostfall Week", 30),
    (40, 0, ACHIEVEMENT, "First Blood", None, 33),
    (30, 0, MATCH, "Match #4702", None, 48),
    (500, 0, ADMIN, "Tournament prize", None, 60),
    (100, 0, REFERRAL, "Rival", None, 75),
    (20, 0, MATCH, "Match #4698", None, 90),
    (15, 5, MATCH, "Match #4690", "Double Gold Weekend", 110),
    (60, 0, ACHIEVEMENT, "Siege Breaker", None, 130),
    (100, 0, DAILY_QUEST, "Play 5 matches", None, 150),
    (-50, 0, RUNE_FORGE, "Random rune", None, 170),
    (25, 0, MATCH, "Match #4671", None, 190),
    (40, 0, 11, None, "Launch Celebration", 240),
    (50, 0, MATCH, "Match #4655", None, 300),
    (10, 0, MATCH, None, None, 340),
)

SEED_PLAYERS = {
    "Tester": PlayerSeed(exp=500, achievement_points=340,
                         active=((3, 1, 4, 1), (1, 1, 1, 1)),
                         stored=((2, 3, 5, 6), (4, 1, 2, 2), (1, 4, 7, 4)),
                         gold_log=TESTER_LOG),
    "Rival": PlayerSeed(exp=20, achievement_points=15, stored=((1, 3, 2, 5),),
                        gold_log=((300, 0, ADMIN, "Welcome gift", None, 12),)),
    "Cheater": PlayerSeed(exp=90_000, achievement_points=5),
    "Exile": PlayerSeed(exp=None, achievement_points=None),
}


def rune_cost(type_: int, color: int, passive: int, active: int) -> Optional[int]:
    """The points of a rune, or None when an id names no affix."""
    total = 0
    for value, (_, costs) in zip((type_, color, passive, active), AFFIXES):
        if value not in costs:
            return None
        total += costs[value]
    return total


def random_affixes(rng: random.Random) -> tuple[int, int, int, int]:
    """Four affixes within the point budget, each column picked in turn from what still fits."""
    picks: list[int] = []
    left = RUNE_BUDGET
    for index, (_, costs) in enumerate(AFFIXES):
        # Keep enough for the cheapest pick of every later column.
        reserve = sum(min(c.values()) for _, c in AFFIXES[index + 1:])
        choice = rng.choice([k for k, cost in costs.items() if cost <= left - reserve])
        picks.append(choice)
        left -= costs[choice]
    return picks[0], picks[1], picks[2], picks[3]


class ItemError(Exception):
    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status = status


class PlayerStore:
    """Statistics, runes and gold logs per account id; gold balances stay in the AccountStore."""

    def __init__(self, accounts: AccountStore, clock: Clock = time.time, rng: Optional[random.Random] = None,
                 seeds: dict[str, PlayerSeed] = SEED_PLAYERS):
        self.accounts = accounts
        self._clock = clock
        self._rng = rng or random.Random()
        self._lock = threading.Lock()
        self._players: dict[int, Player] = {}
        self._next_item = 5001
        self._next_transaction = 90001
        now = clock()
        for username, seed in seeds.items():
            account = accounts.account_by_username(username)
            if account is None:
                continue
            player = self._player(account.account_id)
            player.exp, player.achievement_points = seed.exp, seed.achievement_points
            for days, affixes in enumerate(seed.stored):
                player.stored.append(self._new_item(affixes, now - (days + 1) * 86400))
            for days, affixes in enumerate(seed.active):
                item = self._new_item(affixes, now - (days + 10) * 86400)
                item.expires_at = item.created_at + ACTIVE_DAYS * 86400
                player.active.append(item)
            for total, boost, source, name, event, hours in seed.gold_log:
                player.gold_log.append(self._new_transaction(total, boost, source, name, event, now - hours * 3600))

    def _player(self, account_id: int) -> Player:
        return self._players.setdefault(account_id, Player())

    def _new_item(self, affixes: tuple[int, int, int, int], created_at: float) -> Item:
        item = Item(self._next_item, *affixes, created_at=created_at)
        self._next_item += 1
        return item

    def _new_transaction(self, total: int, boost: int, source: int, name: Optional[str], event: Optional[str],
                         created_at: float) -> Transaction:
        transaction = Transaction(self._next_transaction, total, boost, source, name, event, created_at)
        self._next_transaction += 1
        return transaction

    def _log_gold(self, account_id: int, amount: int, name: str) -> None:
        self._player(account_id).gold_log.insert(
            0, self._new_transaction(amount, 0, RUNE_FORGE, name, None, self._clock()))

    # --- Public reads ---------------------------------------------------------
    def stats(self, account: Account) -> dict:
        with self._lock:
            player = self._player(account.account_id)
            answer: dict = {"username": account.username}
            if player.exp is not None:
                answer["exp"] = player.exp
            if player.achievement_points is not None:
                answer["achievementPoints"] = player.achievement_points
            return answer

    def gold_log(self, account: Account, page: int, page_size: int) -> dict:
        with self._lock:
            log = self._player(account.account_id).gold_log
            start = (page - 1) * page_size
            return {"transactions": [t.to_json() for t in log[start:start + page_size]],
                    "totalCount": len(log), "page": page, "pageSize": page_size}

    def items(self, account: Account, which: str) -> list[dict]:
        with self._lock:
            player = self._player(account.account_id)
            return [item.to_json() for item in (player.active if which == "active" else player.stored)]

    # --- Item actions ------------------------------------------------------------
    def generate(self, account: Account, affixes: tuple[int, int, int, int], is_random: bool) -> Item:
        if is_random:
            with self._lock:
                affixes = random_affixes(self._rng)
        else:
            cost = rune_cost(*affixes)
            if cost is None:
                raise ItemError(400, "Unknown affix.")
            if cost > RUNE_BUDGET:
                raise ItemError(400, f"A rune may cost at most {RUNE_BUDGET} points.")
        price = RANDOM_PRICE if is_random else CRAFT_PRICE
        if self.accounts.adjust_gold(account.account_id, -price) is None:
            raise ItemError(400, "Not enough gold.")
        with self._lock:
            item = self._new_item(affixes, self._clock())
            self._player(account.account_id).stored.append(item)
            self._log_gold(account.account_id, -price, "Random rune" if is_random else "Rune Builder")
            return item

    def activate(self, account: Account, item_id: int) -> Item:
        with self._lock:
            player = self._player(account.account_id)
            item = next((i for i in player.stored if i.id == item_id), None)
            if item is None:
                raise ItemError(404, "No such stored item.")
            if len(player.active) >= ACTIVE_SLOTS:
                raise ItemError(400, "Every active slot is taken.")
            player.stored.remove(item)
            item.expires_at = self._clock() + ACTIVE_DAYS * 86400
            player.active.append(item)
            return item

    def salvage(self, account: Account, item_id: int) -> int:
        with self._lock:
            player = self._player(account.account_id)
            item = next((i for i in player.stored if i.id == item_id), None)
            if item is None:
                raise ItemError(404, "No such stored item.")
            player.stored.remove(item)
            self._log_gold(account.account_id, SALVAGE_VALUE, "Rune salvage")
        gold = self.accounts.adjust_gold(account.account_id, SALVAGE_VALUE)
        return gold if gold is not None else 0

    def delete_active(self, account: Account, item_id: int) -> None:
        with self._lock:
            player = self._player(account.account_id)
            item = next((i for i in player.active if i.id == item_id), None)
            if item is None:
                raise ItemError(404, "No such active item.")
            player.active.remove(item)


def _message(status: int, text: str) -> Response:
    return json_response({"message": text}, status)


def _query_int(request: Request, name: str, default: int, high: int) -> Optional[int]:
    values = request.query.get(name)
    if not values:
        return default
    text = values[-1]
    if not text.isascii() or not text.isdigit() or len(text) > 9 or not 1 <= int(text) <= high:
        return None
    return int(text)


def _json_object(request: Request) -> Optional[dict]:
    if not request.body.strip():
        return {}
    try:
        value = json.loads(request.body)
    except (ValueError, UnicodeDecodeError):
        return None
    return value if isinstance(value, dict) else None


def _is_int(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


class PlayersApi:
    def __init__(self, store: PlayerStore):
        self.store = store

    def register(self, router: Router) -> None:
        router.mount(PLAYERS_PREFIX, self.profile)
        router.mount(STATS_PREFIX, self.stats)
        router.route("GET", f"{ITEMS_PATH}/active", lambda r: self.list_items(r, "active"))
        router.route("GET", f"{ITEMS_PATH}/stored", lambda r: self.list_items(r, "stored"))
        router.route("POST", f"{ITEMS_PATH}/generate", self.generate)
        for action, handler in (("activate", self.activate), ("salvage", self.salvage),
                                ("delete-active", self.delete_active)):
            router.mount(f"{ITEMS_PATH}/{action}/", self._item_action(handler))

    # --- Profiles and statistics -------------------------------------------------
    def profile(self, request: Request, rest: str) -> Optional[Response]:
        name, slash, tail = rest.partition("/")
        if not name or slash != "/" or tail != "profile" or request.method not in ("GET", "HEAD"):
            return None
        account = self.store.accounts.account_by_username(name)
        if account is None:
            return _message(404, "No such player.")
        page = _query_int(request, "goldLogPage", 1, 1_000_000)
        size = _query_int(request, "goldLogPageSize", DEFAULT_PAGE_SIZE, MAX_PAGE_SIZE)
        if page is None or size is None:
            return _message(400, "Bad page or page size.")
        return json_response({"username": account.username, "accountId": account.account_id,
                              "goldLog": self.store.gold_log(account, page, size)})

    def stats(self, request: Request, rest: str) -> Optional[Response]:
        if not rest or "/" in rest or request.method not in ("GET", "HEAD"):
            return None
        account = self.store.accounts.account_by_username(rest)
        if account is None:
            return _message(404, "No such player.")
        return json_response(self.store.stats(account))

    # --- Items -------------------------------------------------------------------
    def list_items(self, request: Request, which: str) -> Response:
        account = bearer_account(self.store.accounts, request)
        if account is None:
            return unauthorized()
        return json_response(self.store.items(account, which))

    def generate(self, request: Request) -> Response:
        account = bearer_account(self.store.accounts, request)
        if account is None:
            return unauthorized()
        body = _json_object(request)
        names = ("type", "color", "passive", "active")
        if body is None or not all(_is_int(body.get(n)) for n in names) or not isinstance(body.get("isRandom"), bool):
            return _message(400, "Bad Request")
        try:
            item = self.store.generate(account, tuple(body[n] for n in names), body["isRandom"])  # type: ignore[arg-type]
        except ItemError as refused:
            return _message(refused.status, str(refused))
        return json_response(item.to_json())

    def _item_action(self, handler: Callable[[Account, int], Response]):
        def mounted(request: Request, rest: str) -> Optional[Response]:
            if not rest.isascii() or not rest.isdigit() or len(rest) > 9:
                return None
            if request.method != "POST":
                response = error_response(405, "Method Not Allowed")
                response.headers.append(("Allow", "POST"))
                return response
            account = bearer_account(self.store.accounts, request)
            if account is None:
                return unauthorized()
            if _json_object(request) is None:
                return _message(400, "Bad Request")
            try:
                return handler(account, int(rest))
            except ItemError as refused:
                return _message(refused.status, str(refused))
        return mounted

    def activate(self, account: Account, item_id: int) -> Response:
        return json_response(self.store.activate(account, item_id).to_json())

    def salvage(self, account: Account, item_id: int) -> Response:
        return json_response({"gold": self.store.salvage(account, item_id)})

    def delete_active(self, account: Account, item_id: int) -> Response:
        self.store.delete_active(account, item_id)
        return json_response({"deleted": item_id})
