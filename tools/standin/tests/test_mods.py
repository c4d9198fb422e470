import hashlib
import io
import json
import tarfile
import tempfile
import unittest
import urllib.error
import urllib.parse
import urllib.request
import zipfile
from pathlib import Path

from standin_process import StandinProcess

from standin import mods_api
from standin.datadir import DataDir
from standin.server import HttpService, Router, StaticTree


def fetch(url):
    try:
        with urllib.request.urlopen(url, timeout=30) as response:
            return response.status, response.headers, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read()


class ModsServer(unittest.TestCase):
    """The mods API and its packages on a loopback service of its own."""

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="standin-mods-")
        cls.data = DataDir(Path(cls._tmp.name) / "data")
        cls.data.create()
        router = Router()
        mods_api.register(router, cls.data)
        router.mount("/", StaticTree(cls.data.community_root))
        cls.service = HttpService("community", 0, router, log=io.StringIO())
        cls.service.start()
        cls.base = cls.service.base_url

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls._tmp.cleanup()

    def get_json(self, path, **query):
        params = []
        for key, value in query.items():
            for item in value if isinstance(value, list) else [value]:
                params.append((key, str(item)))
        url = self.base + path + ("?" + urllib.parse.urlencode(params) if params else "")
        status, headers, body = fetch(url)
        self.assertEqual(status, 200, url)
        self.assertEqual(headers["Content-Type"], "application/json")
        return json.loads(body)

    def names(self, answer):
        return [item["name"] for item in answer["items"]]

    def test_the_default_list_is_every_mod_by_downloads(self):
        answer = self.get_json("/api/mods")
        self.assertEqual(answer["totalCount"], len(mods_api.SEED_MODS))
        downloads = [item["totalDownloads"] for item in answer["items"]]
        self.assertEqual(downloads, sorted(downloads, reverse=True))
        first = answer["items"][0]
        self.assertEqual(set(first), {"id", "name", "author", "primaryImageUrl", "isPinned", "totalDownloads",
                                      "latestVersion", "tags"})
        by_name = {item["name"]: item for item in answer["items"]}
        self.assertEqual(by_name["UI Tweaks"]["latestVersion"], "3.2.1")
        self.assertEqual(by_name["Coming Soon"]["latestVersion"], "")
        self.assertIsNone(by_name["Replay Tools"]["primaryImageUrl"])
        self.assertTrue(by_name["Crimson HUD"]["isPinned"])
        for tag in first["tags"]:
            self.assertRegex(tag["color"], r"^#[0-9a-f]{6}$")

    def test_paging_sorting_tags_and_search(self):
        everything = self.names(self.get_json("/api/mods", pageSize=500, sortBy="name", sortDesc="false"))
        self.assertEqual(everything, sorted(everything, key=str.casefold))
        page_two = self.get_json("/api/mods", page=2, pageSize=3, sortBy="name", sortDesc="false")
        self.assertEqual(self.names(page_two), everything[3:6])
        self.assertEqual(page_two["totalCount"], len(everything))

        maps = self.get_json("/api/mods", tagIds=[mods_api.MAPS.id])
        self.assertEqual(sorted(self.names(maps)), ["Arena of Ash", "Frost Valley"])
        either = self.get_json("/api/mods", tagIds=[mods_api.MAPS.id, mods_api.TOOLS.id])
        self.assertEqual(either["totalCount"], 3)

        ann = self.get_json("/api/mods", search="ANN vale")
        self.assertEqual(sorted(self.names(ann)), ["Crimson HUD", "UI Tweaks"])
        nothing = self.get_json("/api/mods", search="no such mod")
        self.assertEqual((nothing["items"], nothing["totalCount"]), ([], 0))

        newest = self.get_json("/api/mods", sortBy="createdAt", sortDesc="true")
        self.assertEqual(newest["items"][0]["name"], "Coming Soon")

    def test_bad_list_parameters_answer_400(self):
        for query in ("page=0", "pageSize=x", "sortBy=rating", "sortDesc=yes", "tagIds=-1"):
            with self.subTest(query=query):
                status, _, _ = fetch(f"{self.base}/api/mods?{query}")
                self.assertEqual(status, 400)

    def test_details_name_every_release_and_its_package(self):
        for seed in mods_api.SEED_MODS:
            with self.subTest(mod=seed.slug):
                detail = self.get_json(f"/api/mods/{seed.id}")
                self.assertEqual((detail["id"], detail["slug"]), (seed.id, seed.slug))
                versions = detail["versions"]
                self.assertEqual(len(versions), len(seed.releases))
                if not versions:
                    continue
                self.assertEqual([v["isLatest"] for v in versions], [True] + [False] * (len(versions) - 1))
                self.assertEqual(versions[0]["version"], seed.releases[-1].version)
                for version in versions:
                    status, _, body = fetch(self.base + version["downloadUrl"])
                    self.assertEqual(status, 200, version["downloadUrl"])
                    self.assertEqual(len(body), version["fileSize"])
                    self.assertTrue(version["downloadUrl"].endswith("/" + version["fileName"]))
                for image in detail["images"]:
                    status, headers, body = fetch(self.base + image["imageUrl"])
                    self.assertEqual((status, headers["Content-Type"]), (200, "image/png"))
                    self.assertTrue(body.startswith(b"\x89PNG\r\n\x1a\n"))

    def test_unknown_and_malformed_ids_answer_404(self):
        for path in ("/api/mods/999", "/api/mods/abc", "/api/mods/1/x", "/api/mods/-1", "/media/mods/none/1.png"):
            with self.subTest(path=path):
                status, _, _ = fetch(self.base + path)
                self.assertEqual(status, 404)

    def package(self, mod_id, version=None):
        detail = self.get_json(f"/api/mods/{mod_id}")
        chosen = next(v for v in detail["versions"] if version in (None, v["version"]))
        status, _, body = fetch(self.base + chosen["downloadUrl"])
        self.assertEqual(status, 200)
        return chosen["fileName"], body

    def test_packages_hold_the_templates_with_their_versions(self):
        name, body = self.package(1, "1.0")
        self.assertEqual(name, "crimson-hud-1.0.zip")
        with zipfile.ZipFile(io.BytesIO(body)) as archive:
            self.assertEqual(sorted(archive.namelist()), ["Crimson HUD/config/hud.xml", "Crimson HUD/readme.txt",
                                                          "Crimson HUD/resources_hud.qvz"])
            self.assertIn(b"Crimson HUD 1.0", archive.read("Crimson HUD/config/hud.xml"))

        name, body = self.package(5)
        with zipfile.ZipFile(io.BytesIO(body)) as archive:
            files = [n for n in archive.namelist() if not n.endswith("/")]
            self.assertEqual(len(files), 5)
            self.assertEqual(sum(n.endswith(".qvz") for n in files), 2)

        name, body = self.package(4)
        self.assertEqual(name, "replay-tools-1.0.tar.gz")
        with tarfile.open(fileobj=io.BytesIO(body)) as tar:
            script = tar.getmember("replay-tools/replay-tools.sh")
            self.assertEqual(script.mode & 0o777, 0o755)

        name, body = self.package(6)
        self.assertEqual(name, "resourcesHD.qvz")
        self.assertIn(b"HD Textures 1.0", body)

    def test_the_classic_hud_duplicates_the_crimson_hud_archive(self):
        def archive_hash(mod_id):
            _, body = self.package(mod_id)
            with zipfile.ZipFile(io.BytesIO(body)) as archive:
                name = next(n for n in archive.namelist() if n.endswith("resources_hud.qvz"))
                return hashlib.sha256(archive.read(name)).hexdigest()

        self.assertEqual(archive_hash(1), archive_hash(7))

    def test_builds_are_byte_identical_and_drop_old_packages(self):
        root = self.data.community_root / "downloads" / "mods"
        before = {p: p.read_bytes() for p in root.rglob("*") if p.is_file()}
        stale = root / "crimson-hud" / "crimson-hud-0.1.zip"
        stale.write_bytes(b"old")
        mods_api.build(self.data)
        after = {p: p.read_bytes() for p in root.rglob("*") if p.is_file()}
        self.assertEqual(after, before)


class ServedModsTest(unittest.TestCase):
    def test_the_served_community_host_answers_the_mods_api(self):
        standin = StandinProcess()
        try:
            status, _, body = fetch(standin.community + "/api/mods?page=1&pageSize=500&sortBy=downloads&sortDesc=true")
            self.assertEqual(status, 200)
            items = json.loads(body)["items"]
            self.assertEqual(len(items), len(mods_api.SEED_MODS))
            detail = json.loads(fetch(standin.community + f"/api/mods/{items[0]['id']}")[2])
            status, _, _ = fetch(standin.community + detail["versions"][0]["downloadUrl"])
            self.assertEqual(status, 200)
        finally:
            standin.close()


if __name__ == "__main__":
    unittest.main()
