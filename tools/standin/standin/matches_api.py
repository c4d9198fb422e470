"""The community web API's played matches and its player search.

    GET /api/matches?page&pageSize&sortBy&isAscending&filter&matchId&maps...&players...
                                   -> {"matches": [match], "totalCount"}
    GET /api/matches/<id>          -> match; 404 for an unknown id
    GET /api/matches/stats/<id>    -> {"matchId", "commanders", "actionPlayers", "teams"}; 404 likewise
    GET /api/players/search?query  -> ["user name", ...]

A match: {"id", "winner" (1 humans, 2 beasts, null unknown), "createdAt", "duration" ("HH:MM:SS"),
"map"}. The list filters, each without regard to case:
    filter    a user name: matches that player took part in (the "My Games" list)
    matchId   that match only
    maps      repeated: matches on any of these maps
    players   repeated: matches that every one of these players took part in
sortBy is "createdAt" (default), "id", "duration" or "map"; isAscending "true"/"false" (default false);
page from 1, pageSize 1 to 100 (default 25). Bad values answer 400.

The seeded matches are made by a fixed formula, the same on every run. The newest
three are the matches of the replays (replays.py): 4711 available, 4712 pending,
4713 missing; the seeded account "Tester" won 4711 and lost 4712.
"""

from __future__ import annotations

from dataclasses import dataclass
from datetime import datetime, timedelta, timezone
from typing import Optional

from .server import Request, Response, Router, error_response, json_response

MATCHES_PATH = "/api/matches"
STATS_PREFIX = "/api/matches/stats/"
MATCH_PREFIX = "/api/matches/"
PLAYER_SEARCH_PATH = "/api/players/search"

FIRST_ID = 4660
LAST_ID = 4713
HUMANS, BEASTS = 1, 2
SORT_FIELDS = ("createdAt", "id", "duration", "map")
DEFAULT_PAGE_SIZE = 25
MAX_PAGE_SIZE = 100
MAX_SEARCH_RESULTS = 50

MAPS = ("frostvale", "dunes", "crater", "Ashen Keep", "Highmoor")
PLAYERS = (
    "Tester", "Rival", "Aldric", "Brena", "Corvin", "Dagny", "Elric", "Fenna",
    "Grimwald", "Hilde", "Ivo", "Jorun", "Kestrel", "Lorelai",
)
# The newest match starts here; older ones are spaced out before it.
NEWEST_START = datetime(2026, 3, 14, 20, 30, tzinfo=timezone.utc)


@dataclass(frozen=True)
class Participant:
    username: str
    team_id: int

    def to_json(self) -> dict:
        return {"username": self.username, "teamId": self.team_id}


@dataclass(frozen=True)
class Match:
    id: int
    winner: Optional[int]
    created_at: datetime
    duration_seconds: int
    map: str
    commanders: tuple[Participant, ...]
    action_players: tuple[Participant, ...]
    team_races: tuple[tuple[int, object], ...]  # (team id, race as a number or numeric text)

    @property
    def duration(self) -> str:
        s = self.duration_seconds
        return f"{s // 3600:02d}:{s % 3600 // 60:02d}:{s % 60:02d}"

    def to_json(self) -> dict:
        return {
            "id": self.id,
            "winner": self.winner,
            "createdAt": self.created_at.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "duration": self.duration,
            "map": self.map,
        }

    def stats_json(self) -> dict:
        return {
            "matchId": self.id,
            "commanders": [p.to_json() for p in self.commanders],
            "actionPlayers": [p.to_json() for p in self.action_players],
            "teams": [{"id": team, "race": race} for team, race in self.team_races],
        }

    def usernames(self) -> set[str]:
        return {p.username.lower() for p in self.commanders + self.action_players}


def _seeded(match_id: int) -> Match:
    n = match_id - FIRST_ID
    created = NEWEST_START - timedelta(hours=5 * (LAST_ID - match_id) + (n * 7) % 3, minutes=(n * 17) % 60)
    duration = 600 + (n * 379) % 3000  # 10 to 60 minutes
    game_map = MAPS[(n * 3) % len(MAPS)]
    # Eight distinct players, two commanders and six in the field.
    start = (n * 5) % len(PLAYERS)
    names = [PLAYERS[(start + k) % len(PLAYERS)] for k in range(8)]
    # Tester plays every other match, and both replay matches, as a commander.
    if "Tester" in names:
        names.remove("Tester")
        names.insert(0, "Tester")
    elif n % 2 == 0 or match_id in (4711, 4712):
        names[0] = "Tester"
    races = (HUMANS, BEASTS) if n % 3 else (BEASTS, HUMANS)
    winner: Optional[int] = None if n % 9 == 4 else (HUMANS if (n * 7) % 5 < 3 else BEASTS)
    if match_id == 4711:
        winner = races[0]  # Tester's team wins
    elif match_id == 4712:
        winner = races[1]  # Tester's team loses
    commanders = (Participant(names[0], 1), Participant(names[1], 2))
    action = tuple(Participant(name, 1 + k % 2) for k, name in enumerate(names[2:]))
    # The service sends a race as a number or as numeric text.
    team_races = ((1, races[0]), (2, str(races[1]) if n % 2 else races[1]))
    return Match(match_id, winner, created, duration, game_map, commanders, action, team_races)


def seeded_matches() -> list[Match]:
    return [_seeded(i) for i in range(FIRST_ID, LAST_ID + 1)]


class BadRequest(Exception):
    pass


def _one(query: dict[str, list[str]], name: str) -> Optional[str]:
    values = query.get(name)
    if not values:
        return None
    if len(values) > 1:
        raise BadRequest(f"{name} given more than once")
    return values[0]


def _number(query: dict[str, list[str]], name: str, default: int, low: int, high: int) -> int:
    text = _one(query, name)
    if text is None:
        return default
    if not text.isascii() or not text.isdigit() or not low <= int(text) <= high:
        raise BadRequest(f"bad {name}")
    return int(text)


class MatchesApi:
    def __init__(self, matches: Optional[list[Match]] = None):
        self.matches = matches if matches is not None else seeded_matches()
        self._by_id = {m.id: m for m in self.matches}

    def register(self, router: Router) -> None:
        router.route("GET", MATCHES_PATH, self.list)
        router.route("GET", PLAYER_SEARCH_PATH, self.search_players)
        router.mount(STATS_PREFIX, self.stats)
        router.mount(MATCH_PREFIX, self.one)

    def _find(self, rest: str) -> Optional[Match]:
        if not rest.isascii() or not rest.isdigit() or len(rest) > 10:
            return None
        return self._by_id.get(int(rest))

    def one(self, request: Request, rest: str) -> Optional[Response]:
        if "/" in rest:
            return None
        match = self._find(rest)
        return json_response(match.to_json()) if match else error_response(404, "Not Found")

    def stats(self, request: Request, rest: str) -> Optional[Response]:
        match = self._find(rest)
        return json_response(match.stats_json()) if match else error_response(404, "Not Found")

    def list(self, request: Request) -> Response:
        try:
            return json_response(self._list(request.query))
        except BadRequest as e:
            return error_response(400, f"Bad Request: {e}")

    def _list(self, query: dict[str, list[str]]) -> dict:
        page = _number(query, "page", 1, 1, 1_000_000)
        page_size = _number(query, "pageSize", DEFAULT_PAGE_SIZE, 1, MAX_PAGE_SIZE)
        sort_by = _one(query, "sortBy") or "createdAt"
        if sort_by not in SORT_FIELDS:
            raise BadRequest("bad sortBy")
        ascending = _one(query, "isAscending") or "false"
        if ascending not in ("true", "false"):
            raise BadRequest("bad isAscending")
        user = (_one(query, "filter") or "").strip().lower()
        match_id = _one(query, "matchId")
        if match_id is not None and (not match_id.isascii() or not match_id.isdigit()):
            raise BadRequest("bad matchId")
        maps = {m.strip().lower() for m in query.get("maps", []) if m.strip()}
        players = {p.strip().lower() for p in query.get("players", []) if p.strip()}

        chosen = [
            m for m in self.matches
            if (not user or user in m.usernames())
            and (match_id is None or m.id == int(match_id))
            and (not maps or m.map.lower() in maps)
            and players <= m.usernames()
        ]
        key = {
            "createdAt": lambda m: (m.created_at, m.id),
            "id": lambda m: m.id,
            "duration": lambda m: (m.duration_seconds, m.id),
            "map": lambda m: (m.map.lower(), m.id),
        }[sort_by]
        chosen.sort(key=key, reverse=ascending == "false")
        first = (page - 1) * page_size
        return {"matches": [m.to_json() for m in chosen[first:first + page_size]], "totalCount": len(chosen)}

    def search_players(self, request: Request) -> Response:
        try:
            text = (_one(request.query, "query") or "").strip().lower()
        except BadRequest as e:
            return error_response(400, f"Bad Request: {e}")
        if not text:
            return json_response([])
        known: dict[str, str] = {}
        for m in self.matches:
            for p in m.commanders + m.action_players:
                known.setdefault(p.username.lower(), p.username)
        names = sorted((name for low, name in known.items() if text in low), key=str.lower)
        return json_response(names[:MAX_SEARCH_RESULTS])
