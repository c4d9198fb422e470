import io
import json
import random
import struct
import unittest

from test_accounts import START, FakeClock, call

from standin.accounts import AccountsApi, AccountStore
from standin.news_api import NewsApi
from standin.players import (ACTIVE_SLOTS, CRAFT_PRICE, RANDOM_PRICE, RUNE_BUDGET, SALVAGE_VALUE, PlayersApi,
                             PlayerStore, iso, rune_cost)
from standin.rune_icons import RuneIcons
from standin.server import HttpService, Router


class PlayersServer(unittest.TestCase):
    """Players, items, news and rune icons on one loopback service; every test
    gets fresh accounts and players."""

    @classmethod
    def setUpClass(cls):
        cls.accounts_api = AccountsApi(AccountStore(password_cost=16))
        cls.players_api = PlayersApi(PlayerStore(cls.accounts_api.store))
        cls.icons = RuneIcons()
        router = Router()
        cls.accounts_api.register(router)
        cls.players_api.register(router)
        NewsApi().register(router)
        cls.icons.register(router)
        cls.service = HttpService("community", 0, router, log=io.StringIO())
        cls.service.start()
        cls.base = cls.service.base_url

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()

    def setUp(self):
        self.clock = FakeClock()
        accounts = AccountStore(clock=self.clock, password_cost=16)
        self.accounts_api.store = accounts
        self.players_api.store = PlayerStore(accounts, clock=self.clock, rng=random.Random(7))

    def get(self, path, token=None):
        headers = {"Authorization": f"Bearer {token}"} if token else {}
        status, _, body = call(self.base, "GET", path, headers=headers)
        return status, json.loads(body) if body.startswith((b"{", b"[")) else body

    def post(self, path, body, token=None):
        headers = {"Authorization": f"Bearer {token}"} if token else {}
        status, _, answer = call(self.base, "POST", path, body, headers=headers)
        return status, json.loads(answer) if answer.startswith((b"{", b"[")) else answer

    def token(self, username="Tester"):
        store = self.accounts_api.store
        return store.issue_tokens(store.account_by_username(username))["token"]

    def gold(self, username="Tester"):
        return self.accounts_api.store.account_by_username(username).gold


class ProfileAndStatsTest(PlayersServer):
    def test_gold_log_pages(self):
        status, first = self.get("/api/players/Tester/profile?goldLogPage=1&goldLogPageSize=15")
        self.assertEqual(status, 200)
        self.assertEqual((first["username"], first["accountId"]), ("Tester", 1001))
        log = first["goldLog"]
        self.assertEqual((log["totalCount"], log["page"], len(log["transactions"])), (18, 1, 15))
        self.assertEqual(set(log["transactions"][0]),
                         {"id", "totalAmount", "boostAmount", "sourceType", "sourceName", "eventName", "createdAt"})
        dates = [t["createdAt"] for t in log["transactions"]]
        self.assertEqual(dates, sorted(dates, reverse=True), "newest first")

        status, second = self.get("/api/players/tester/profile?goldLogPage=2&goldLogPageSize=15")
        self.assertEqual(status, 200)
        self.assertEqual((second["goldLog"]["page"], len(second["goldLog"]["transactions"])), (2, 3))
        self.assertEqual(self.get("/api/players/Tester/profile?goldLogPage=3")[1]["goldLog"]["transactions"], [])

    def test_profile_refusals(self):
        for path, status in [
            ("/api/players/Nobody/profile", 404),
            ("/api/players/Tester/profile?goldLogPage=0", 400),
            ("/api/players/Tester/profile?goldLogPage=x", 400),
            ("/api/players/Tester/profile?goldLogPageSize=1000", 400),
            ("/api/players/Tester/stats", 404),
            ("/api/players/Tester", 404),
        ]:
            with self.subTest(path):
                self.assertEqual(self.get(path)[0], status)

    def test_statistics(self):
        self.assertEqual(self.get("/api/stats/Tester"), (200, {"username": "Tester", "exp": 500, "achievementPoints": 340}))
        self.assertEqual(self.get("/api/stats/RIVAL")[1]["exp"], 20)
        self.assertEqual(self.get("/api/stats/Exile"), (200, {"username": "Exile"}), "a player without statistics")
        self.assertEqual(self.get("/api/stats/Nobody")[0], 404)


class ItemsTest(PlayersServer):
    def test_lists_need_a_valid_token(self):
        for path in ("/api/items/active", "/api/items/stored"):
            with self.subTest(path):
                self.assertEqual(self.get(path)[0], 401)
                self.assertEqual(self.get(path, "not-a-token")[0], 401)
        status, active = self.get("/api/items/active", self.token())
        self.assertEqual(status, 200)
        self.assertEqual([(i["type"], i["color"], i["passive"], i["active"]) for i in active], [(3, 1, 4, 1), (1, 1, 1, 1)])
        self.assertTrue(all("expiresAt" in i for i in active))
        self.assertEqual(len(self.get("/api/items/stored", self.token())[1]), 3)
        self.assertEqual(self.get("/api/items/stored", self.token("Rival"))[1][0]["type"], 1)

    def test_a_crafted_rune_costs_gold_and_lands_in_storage(self):
        token = self.token()
        status, item = self.post("/api/items/generate",
                                 {"type": 4, "color": 1, "passive": 2, "active": 1, "isRandom": False}, token)
        self.assertEqual(status, 200)
        self.assertEqual((item["type"], item["color"], item["passive"], item["active"]), (4, 1, 2, 1))
        self.assertEqual(self.gold(), 1250 - CRAFT_PRICE)
        self.assertEqual(self.get("/api/items/stored", token)[1][-1]["id"], item["id"])
        newest = self.get("/api/players/Tester/profile?goldLogPage=1&goldLogPageSize=15")[1]["goldLog"]
        self.assertEqual((newest["totalCount"], newest["transactions"][0]["totalAmount"]), (19, -CRAFT_PRICE))

    def test_refused_creations_change_nothing(self):
        token = self.token()
        cases = [
            ("over budget", {"type": 4, "color": 4, "passive": 1, "active": 1, "isRandom": False}, 400),
            ("unknown colour", {"type": 1, "color": 2, "passive": 1, "active": 1, "isRandom": False}, 400),
            ("missing field", {"type": 1, "color": 1, "passive": 1, "isRandom": False}, 400),
            ("text id", {"type": "1", "color": 1, "passive": 1, "active": 1, "isRandom": False}, 400),
        ]
        for name, body, status in cases:
            with self.subTest(name):
                self.assertEqual(self.post("/api/items/generate", body, token)[0], status)
        self.assertEqual(self.post("/api/items/generate", cases[0][1])[0], 401)
        self.assertEqual(self.gold(), 1250)
        self.assertEqual(len(self.get("/api/items/stored", token)[1]), 3)

    def test_random_runes_fit_the_budget_and_cost_less(self):
        token = self.token()
        for _ in range(12):
            status, item = self.post("/api/items/generate",
                                     {"type": 1, "color": 1, "passive": 1, "active": 1, "isRandom": True}, token)
            self.assertEqual(status, 200)
            cost = rune_cost(item["type"], item["color"], item["passive"], item["active"])
            self.assertIsNotNone(cost)
            self.assertLessEqual(cost, RUNE_BUDGET)
        self.assertEqual(self.gold(), 1250 - 12 * RANDOM_PRICE)

    def test_not_enough_gold(self):
        token = self.token("Rival")  # 300 gold
        body = {"type": 1, "color": 1, "passive": 1, "active": 1, "isRandom": False}
        for _ in range(3):
            self.assertEqual(self.post("/api/items/generate", body, token)[0], 200)
        status, answer = self.post("/api/items/generate", body, token)
        self.assertEqual((status, answer), (400, {"message": "Not enough gold."}))
        self.assertEqual(self.gold("Rival"), 0)

    def test_activate_salvage_and_delete(self):
        token = self.token()
        stored = self.get("/api/items/stored", token)[1]
        active = self.get("/api/items/active", token)[1]

        status, item = self.post(f"/api/items/activate/{stored[0]['id']}", {}, token)
        self.assertEqual(status, 200)
        self.assertEqual(item["expiresAt"], iso(START + 30 * 86400))
        self.assertEqual(len(self.get("/api/items/active", token)[1]), 3)

        status, answer = self.post(f"/api/items/salvage/{stored[1]['id']}", {}, token)
        self.assertEqual((status, answer), (200, {"gold": 1250 + SALVAGE_VALUE}))
        self.assertEqual(self.post(f"/api/items/salvage/{active[0]['id']}", {}, token)[0], 404, "active runes stay")
        self.assertEqual(self.post(f"/api/items/salvage/{stored[1]['id']}", {}, token)[0], 404, "once only")

        self.assertEqual(self.post(f"/api/items/delete-active/{active[0]['id']}", {}, token)[0], 200)
        self.assertNotIn(active[0]["id"], [i["id"] for i in self.get("/api/items/active", token)[1]])
        self.assertEqual(self.post(f"/api/items/delete-active/{stored[2]['id']}", {}, token)[0], 404)
        self.assertEqual(self.post(f"/api/items/activate/{stored[2]['id']}", {}, self.token("Rival"))[0], 404,
                         "another player's rune")
        self.assertEqual(self.post(f"/api/items/activate/{stored[2]['id']}", {})[0], 401)
        self.assertEqual(self.get(f"/api/items/activate/{stored[2]['id']}")[0], 405)

    def test_active_slots_are_limited(self):
        token = self.token()
        body = {"type": 1, "color": 1, "passive": 1, "active": 1, "isRandom": False}
        for _ in range(ACTIVE_SLOTS):
            self.post("/api/items/generate", body, token)
        stored = self.get("/api/items/stored", token)[1]
        results = [self.post(f"/api/items/activate/{i['id']}", {}, token)[0] for i in stored[:4]]
        self.assertEqual(results, [200, 200, 200, 400])
        self.assertEqual(len(self.get("/api/items/active", token)[1]), ACTIVE_SLOTS)


class NewsAndIconsTest(PlayersServer):
    def test_news_list(self):
        status, news = self.get("/api/news")
        self.assertEqual(status, 200)
        items = news["items"]
        self.assertEqual([a["id"] for a in items], list(range(9, 0, -1)))
        self.assertEqual(set(items[0]), {"id", "title", "author", "createdAt", "content"})
        self.assertNotIn("createdAt", items[-1], "the oldest article has no date")
        self.assertIn(f"]({self.base}/img/news/1.png)", items[0]["content"])
        self.assertIn("<script>", next(a for a in items if a["id"] == 5)["content"])
        status, _, body = call(self.base, "GET", "/img/news/1.png")
        self.assertEqual((status, body[:8]), (200, b"\x89PNG\r\n\x1a\n"))
        self.assertEqual(call(self.base, "GET", "/img/news/9.png")[0], 404)

    def test_rune_icons(self):
        wanted = {"vault_empty.png", "empty.png", "types/object_rune.png", "regen/bg_white.png",
                  "passives/animal_rabbit.png", "actives/effected_dagger.png", "dagger.png", "armadillo.png"}
        self.assertLessEqual(wanted, set(self.icons.names()))
        status, headers, body = call(self.base, "GET", "/img/icons/rune-icons/types/object_ring.png")
        self.assertEqual((status, headers["Content-Type"]), (200, "image/png"))
        width, height, depth, colour_type = struct.unpack(">IIBB", body[16:26])
        self.assertEqual((width, height, depth, colour_type), (96, 96, 8, 6))
        for missing in ("types/nothing.png", "../players.py", "types"):
            with self.subTest(missing):
                self.assertEqual(call(self.base, "GET", "/img/icons/rune-icons/" + missing)[0], 404)


if __name__ == "__main__":
    unittest.main()
