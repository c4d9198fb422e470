import io
import json
import unittest
import urllib.error
import urllib.parse
import urllib.request

import standin_process  # noqa: F401  (puts the tool folder on the import path)

from standin.matches_api import FIRST_ID, LAST_ID, MatchesApi
from standin.replays import AVAILABLE, MISSING, PENDING
from standin.server import HttpService, Router


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=30) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


class MatchesServer(unittest.TestCase):
    """The matches API and the player search on a loopback service of their own."""

    @classmethod
    def setUpClass(cls):
        cls.api = MatchesApi()
        router = Router()
        cls.api.register(router)
        cls.service = HttpService("community", 0, router, log=io.StringIO())
        cls.service.start()

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def get(self, path, **query):
        params = [(k, str(item)) for k, v in query.items() for item in (v if isinstance(v, list) else [v])]
        return fetch(self.service.base_url + path + ("?" + urllib.parse.urlencode(params) if params else ""))

    def get_json(self, path, **query):
        status, headers, body = self.get(path, **query)
        self.assertEqual(status, 200, (path, query, body))
        self.assertEqual(headers["Content-Type"], "application/json")
        return json.loads(body)

    def ids(self, **query):
        return [m["id"] for m in self.get_json("/api/matches", **query)["matches"]]

    def test_default_page_is_the_newest_25_with_the_replay_matches_on_top(self):
        answer = self.get_json("/api/matches")
        self.assertEqual(answer["totalCount"], LAST_ID - FIRST_ID + 1)
        self.assertEqual(len(answer["matches"]), 25)
        self.assertEqual([m["id"] for m in answer["matches"][:3]], [MISSING, PENDING, AVAILABLE])
        first = answer["matches"][0]
        self.assertEqual(set(first), {"id", "winner", "createdAt", "duration", "map"})
        self.assertRegex(first["duration"], r"^\d\d:\d\d:\d\d$")
        self.assertRegex(first["createdAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        dates = [m["createdAt"] for m in answer["matches"]]
        self.assertEqual(dates, sorted(dates, reverse=True))

    def test_paging_and_sorting(self):
        every = self.ids(pageSize=100, sortBy="id", isAscending="true")
        self.assertEqual(every, list(range(FIRST_ID, LAST_ID + 1)))
        pages = [self.ids(page=p, pageSize=25, sortBy="id", isAscending="false") for p in (1, 2, 3, 4)]
        self.assertEqual([len(p) for p in pages], [25, 25, 4, 0])
        self.assertEqual(sum(pages, []), every[::-1])
        durations = [m["duration"] for m in self.get_json("/api/matches", sortBy="duration", isAscending="true",
                                                          pageSize=100)["matches"]]
        self.assertEqual(durations, sorted(durations))

    def test_filters(self):
        api = self.api
        tester = [m.id for m in api.matches if "tester" in m.usernames()]
        self.assertTrue(0 < len(tester) < len(api.matches))
        self.assertEqual(sorted(self.ids(filter=" tester ", pageSize=100)), tester)
        self.assertEqual(self.ids(matchId=AVAILABLE), [AVAILABLE])
        self.assertEqual(self.ids(matchId=1), [])

        on_dunes = self.get_json("/api/matches", maps=["DUNES", "crater"], pageSize=100)
        self.assertTrue(on_dunes["matches"])
        self.assertEqual({m["map"] for m in on_dunes["matches"]}, {"dunes", "crater"})
        self.assertEqual(on_dunes["totalCount"], sum(m.map in ("dunes", "crater") for m in api.matches))

        both = self.ids(players=["Tester", "rival"], pageSize=100)
        self.assertEqual(sorted(both), [m.id for m in api.matches if {"tester", "rival"} <= m.usernames()])
        self.assertIn(PENDING, both)

        for bad in ({"page": 0}, {"pageSize": 101}, {"sortBy": "winner"}, {"isAscending": "yes"},
                    {"matchId": "12a"}, {"page": ["1", "2"]}):
            with self.subTest(query=bad):
                self.assertEqual(self.get("/api/matches", **bad)[0], 400)

    def test_one_match_and_its_statistics(self):
        self.assertEqual(self.get_json(f"/api/matches/{AVAILABLE}")["map"], "Ashen Keep")
        stats = self.get_json(f"/api/matches/stats/{AVAILABLE}")
        self.assertEqual(set(stats), {"matchId", "commanders", "actionPlayers", "teams"})
        self.assertEqual(stats["commanders"][0], {"username": "Tester", "teamId": 1})
        self.assertEqual(len(stats["commanders"]) + len(stats["actionPlayers"]), 8)
        races = {t["id"]: int(t["race"]) for t in stats["teams"]}
        winner = self.get_json(f"/api/matches/{AVAILABLE}")["winner"]
        self.assertEqual(races[1], winner, "Tester's team won the available replay's match")
        lost = self.get_json(f"/api/matches/{PENDING}")["winner"]
        pending_races = {t["id"]: int(t["race"]) for t in self.get_json(f"/api/matches/stats/{PENDING}")["teams"]}
        self.assertNotEqual(pending_races[1], lost, "and lost the pending one's")
        self.assertTrue(any(isinstance(t["race"], str) for m in self.api.matches for t in m.stats_json()["teams"]))
        for path in ("/api/matches/1", "/api/matches/stats/1", "/api/matches/abc", "/api/matches/stats/",
                     f"/api/matches/{AVAILABLE}/x"):
            with self.subTest(path=path):
                self.assertEqual(self.get(path)[0], 404)

    def test_player_search(self):
        self.assertEqual(self.get_json("/api/players/search", query="TEST"), ["Tester"])
        names = self.get_json("/api/players/search", query="r")
        self.assertIn("Rival", names)
        self.assertEqual(names, sorted(names, key=str.lower))
        self.assertEqual(self.get_json("/api/players/search", query="  "), [])
        self.assertEqual(self.get_json("/api/players/search", query="nobody"), [])


if __name__ == "__main__":
    unittest.main()
