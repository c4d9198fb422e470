"""The community web API's mods: the browse list, mod details with their
versions, the release packages and the mods' images.

    GET /api/mods?page&pageSize&sortBy&sortDesc&tagIds...&search -> {"items": [summary], "totalCount"}
    GET /api/mods/<id>                                             -> detail with "versions" and "images"
    GET /downloads/mods/<slug>/<fileName>                          -> a release package (static file)
    GET /media/mods/<slug>/<n>.png                                 -> a mod's image

The packages are built at start-up from the templates in `mod_templates/`
(one folder per mod, "@VERSION@" replaced by each release's version) and
written below the community root, byte-identical from run to run. A release
is packed as a zip (the launcher unpacks it flat), a gzip-compressed tar
(kept whole: a tool) or a single file (a lone game archive).
"""

from __future__ import annotations

import gzip
import io
import os
import re
import struct
import tarfile
import zipfile
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

from .datadir import TOOL_DIR, DataDir, write_atomic
from .server import Request, Response, Router, error_response, json_response

MODS_PATH = "/api/mods"
DOWNLOADS_PREFIX = "/downloads/mods"
MEDIA_PREFIX = "/media/mods/"
TEMPLATES_DIR = TOOL_DIR / "mod_templates"
VERSION_PLACEHOLDER = b"@VERSION@"
# Fixed entry times, so packages are the same bytes on every run.
PACKAGE_TIME = (2026, 1, 1, 0, 0, 0)
PACKAGE_MTIME = 1767225600
SORT_FIELDS = ("downloads", "createdAt", "updatedAt", "name")
MAX_PAGE_SIZE = 1000


@dataclass(frozen=True)
class Tag:
    id: int
    name: str
    color: str
    slug: str

    def to_json(self) -> dict:
        return {"id": self.id, "name": self.name, "color": self.color, "slug": self.slug}


UI = Tag(1, "UI", "#4fc3f7", "ui")
MAPS = Tag(2, "Maps", "#8bc34a", "maps")
TOOLS = Tag(3, "Tools", "#ffffff", "tools")
GRAPHICS = Tag(4, "Graphics", "#ff7043", "graphics")
GAMEPLAY = Tag(5, "Gameplay", "#ab47bc", "gameplay")


@dataclass(frozen=True)
class Release:
    id: int
    version: str
    created_at: str
    download_count: int
    packing: str  # "zip", "tar.gz" or "file"
    game_version: Optional[str] = None
    changelog: Optional[str] = None


@dataclass(frozen=True)
class SeedMod:
    id: int
    slug: str
    name: str
    author: str
    description: str
    tags: tuple[Tag, ...]
    releases: tuple[Release, ...]  # oldest first; the last one is the latest
    created_at: str
    updated_at: str
    is_pinned: bool = False
    image_colours: tuple[tuple[int, int, int], ...] = ()  # one image each; none: no primary image


# Listed in the README. Template folders are named after the slug.
SEED_MODS = (
    SeedMod(1, "crimson-hud", "Crimson HUD", "Ann Vale",
            "A red interface theme. One game archive, an editable XML file and a read-me, packed below one "
            "top-level folder.",
            (UI, GRAPHICS),
            (Release(101, "1.0", "2025-09-01T10:00:00Z", 840, "zip", "1.0.4.0"),
             Release(102, "1.1", "2025-11-15T18:30:00Z", 1210, "zip", "1.0.4.2", "Health bar colour fixed.")),
            "2025-09-01T10:00:00Z", "2025-11-15T18:30:00Z", is_pinned=True,
            image_colours=((183, 28, 28), (40, 53, 147))),
    SeedMod(2, "arena-of-ash", "Arena of Ash", "Mara Quill",
            "A volcanic arena for two to six players.",
            (MAPS,),
            (Release(201, "2.0", "2025-10-05T12:00:00Z", 530, "zip", "1.0.4.2", "First release."),),
            "2025-10-05T12:00:00Z", "2025-10-05T12:00:00Z",
            image_colours=((230, 81, 0),)),
    SeedMod(3, "frost-valley", "Frost Valley", "Mara Quill",
            "A snowed-in valley map.",
            (MAPS,),
            (Release(301, "1.0", "2025-12-01T08:00:00Z", 95, "zip"),),
            "2025-12-01T08:00:00Z", "2025-12-01T08:00:00Z",
            image_colours=((129, 212, 250),)),
    SeedMod(4, "replay-tools", "Replay Tools", "Tobin Reed",
            "Scripts that list and tidy your replays. A tool: nothing goes into the load order.",
            (TOOLS,),
            (Release(401, "0.9", "2025-06-20T09:00:00Z", 60, "tar.gz"),
             Release(402, "1.0", "2025-08-02T09:00:00Z", 310, "tar.gz", None, "Works with the new replay folder.")),
            "2025-06-20T09:00:00Z", "2025-08-02T09:00:00Z"),
    SeedMod(5, "ui-tweaks", "UI Tweaks", "Ann Vale",
            "Small interface improvements: two game archives, two XML files and notes, in nested folders.",
            (UI, GAMEPLAY),
            (Release(501, "3.2.0", "2025-07-11T14:00:00Z", 2200, "zip", "1.0.4.0"),
             Release(502, "3.2.1", "2025-12-20T16:45:00Z", 1730, "zip", "1.0.4.2", "Larger minimap.\nFaster tooltips.")),
            "2025-07-11T14:00:00Z", "2025-12-20T16:45:00Z",
            image_colours=((171, 71, 188), (77, 182, 172), (255, 213, 79))),
    SeedMod(6, "hd-textures", "HD Textures", "Pixel Forge",
            "Sharper textures, shipped as one game archive without any package around it.",
            (GRAPHICS,),
            (Release(601, "1.0", "2025-05-05T05:05:05Z", 4100, "file", "1.0.4.2"),),
            "2025-05-05T05:05:05Z", "2025-05-05T05:05:05Z",
            image_colours=((255, 112, 67),)),
    SeedMod(7, "crimson-hud-classic", "Crimson HUD Classic", "Old Guard",
            "The original Crimson HUD archive with the old layout: its game archive is byte for byte the one "
            "of Crimson HUD.",
            (UI,),
            (Release(701, "0.5", "2024-12-24T20:00:00Z", 75, "zip"),),
            "2024-12-24T20:00:00Z", "2024-12-24T20:00:00Z"),
    SeedMod(8, "coming-soon", "Coming Soon", "Tobin Reed",
            "Announced, with no release yet.",
            (GAMEPLAY,),
            (),
            "2026-01-02T00:00:00Z", "2026-01-02T00:00:00Z"),
    SeedMod(9, "amber-hud", "Amber HUD", "Old Guard",
            "An amber interface theme. Its game archive has the same name as Crimson HUD's, with other "
            "contents: both load, one after the other.",
            (UI,),
            (Release(901, "2.0", "2025-10-20T10:00:00Z", 150, "zip", "1.0.4.2"),),
            "2025-10-20T10:00:00Z", "2025-10-20T10:00:00Z"),
)


class ModsError(Exception):
    pass


@dataclass(frozen=True)
class TemplateFile:
    path: str  # "/"-separated, relative to the template folder
    data: bytes
    mode: int


@dataclass
class BuiltRelease:
    release: Release
    file_name: str
    size: int


@dataclass
class BuiltMod:
    seed: SeedMod
    releases: list[BuiltRelease] = field(default_factory=list)
    images: list[str] = field(default_factory=list)  # paths on the web service

    @property
    def latest(self) -> Optional[BuiltRelease]:
        return self.releases[-1] if self.releases else None

    @property
    def total_downloads(self) -> int:
        return sum(r.release.download_count for r in self.releases)

    def summary(self) -> dict:
        return {
            "id": self.seed.id,
            "name": self.seed.name,
            "author": self.seed.author,
            "primaryImageUrl": self.images[0] if self.images else None,
            "isPinned": self.seed.is_pinned,
            "totalDownloads": self.total_downloads,
            "latestVersion": self.latest.release.version if self.latest else "",
            "tags": [t.to_json() for t in self.seed.tags],
        }

    def detail(self) -> dict:
        versions = []
        for built in reversed(self.releases):  # newest first
            r = built.release
            version = {
                "id": r.id,
                "version": r.version,
                "isLatest": built is self.latest,
                "downloadUrl": f"{DOWNLOADS_PREFIX}/{self.seed.slug}/{built.file_name}",
                "fileName": built.file_name,
                "fileSize": built.size,
                "downloadCount": r.download_count,
                "createdAt": r.created_at,
            }
            if r.game_version is not None:
                version["gameVersion"] = r.game_version
            if r.changelog is not None:
                version["changelog"] = r.changelog
            versions.append(version)
        return {
            "id": self.seed.id,
            "slug": self.seed.slug,
            "name": self.seed.name,
            "author": self.seed.author,
            "description": self.seed.description,
            "tags": [t.to_json() for t in self.seed.tags],
            "images": [{"id": self.seed.id * 10 + i, "imageUrl": url, "displayOrder": i}
                       for i, url in enumerate(self.images, start=1)],
            "versions": versions,
            "totalDownloads": self.total_downloads,
            "createdAt": self.seed.created_at,
            "updatedAt": self.seed.updated_at,
        }


def read_template(folder: Path, version: str) -> list[TemplateFile]:
    files = []
    for current, dirs, names in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in sorted(names):
            if name.startswith("."):
                continue
            source = Path(current) / name
            data = source.read_bytes().replace(VERSION_PLACEHOLDER, version.encode("utf-8"))
            mode = 0o755 if os.stat(source).st_mode & 0o111 else 0o644
            files.append(TemplateFile(source.relative_to(folder).as_posix(), data, mode))
    if not files:
        raise ModsError(f"the mod template {folder} is empty")
    return files


def zip_bytes(files: list[TemplateFile]) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for f in files:
            info = zipfile.ZipInfo(f.path, PACKAGE_TIME)
            info.external_attr = (0o100000 | f.mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, f.data)
    return out.getvalue()


def tar_gz_bytes(files: list[TemplateFile]) -> bytes:
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for f in files:
            info = tarfile.TarInfo(f.path)
            info.size, info.mode, info.mtime = len(f.data), f.mode, PACKAGE_MTIME
            tar.addfile(info, io.BytesIO(f.data))
    packed = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=packed, mtime=0) as gz:
        gz.write(raw.getvalue())
    return packed.getvalue()


def package(seed: SeedMod, release: Release, templates: Path = TEMPLATES_DIR) -> tuple[str, bytes]:
    """The file name and bytes of one release's package."""
    files = read_template(templates / seed.slug, release.version)
    if release.packing == "zip":
        return f"{seed.slug}-{release.version}.zip", zip_bytes(files)
    if release.packing == "tar.gz":
        return f"{seed.slug}-{release.version}.tar.gz", tar_gz_bytes(files)
    if release.packing == "file":
        if len(files) != 1:
            raise ModsError(f"the template of {seed.slug} must hold exactly one file to be served bare")
        return files[0].path.rsplit("/", 1)[-1], files[0].data
    raise ModsError(f"unknown packing {release.packing!r} of {seed.slug}")


def png_bytes(colour: tuple[int, int, int], width: int = 160, height: int = 90) -> bytes:
    """A small landscape image: the colour, darkening towards the bottom."""
    rows = bytearray()
    for y in range(height):
        shade = 1.0 - 0.5 * y / height
        pixel = bytes(int(c * shade) for c in colour)
        rows += b"\0" + pixel * width

    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def build(data: DataDir, seeds: tuple[SeedMod, ...] = SEED_MODS, templates: Path = TEMPLATES_DIR) -> list[BuiltMod]:
    """Writes every release package below the community root (a release that
    did not change keeps its file and time stamp) and answers the catalogue."""
    root = data.community_root / DOWNLOADS_PREFIX.strip("/")
    built, written = [], set()
    for seed in seeds:
        mod = BuiltMod(seed)
        for release in seed.releases:
            name, body = package(seed, release, templates)
            write_atomic(root / seed.slug / name, body)
            written.add(root / seed.slug / name)
            mod.releases.append(BuiltRelease(release, name, len(body)))
        mod.images = [f"{MEDIA_PREFIX}{seed.slug}/{i}.png" for i in range(1, len(seed.image_colours) + 1)]
        built.append(mod)
    # Packages of releases no longer in the catalogue are not served.
    for current, _, names in os.walk(root):
        for name in names:
            if Path(current) / name not in written:
                (Path(current) / name).unlink()
    return built


def _one(query: dict[str, list[str]], name: str) -> Optional[str]:
    values = query.get(name)
    return values[-1] if values else None


def _int(text: Optional[str], default: int, low: int, high: int) -> int:
    if text is None:
        return default
    if not re.fullmatch(r"[0-9]{1,9}", text) or not low <= int(text) <= high:
        raise ValueError(text)
    return int(text)


class ModsApi:
    def __init__(self, mods: list[BuiltMod]):
        self.mods = mods
        self._by_id = {m.seed.id: m for m in mods}
        self._images = {}
        for m in mods:
            for url, colour in zip(m.images, m.seed.image_colours):
                self._images[url[len(MEDIA_PREFIX):]] = png_bytes(colour)

    def register(self, router: Router) -> None:
        router.route("GET", MODS_PATH, self.list_mods)
        router.mount(MODS_PATH + "/", self.mod_detail)
        router.mount(MEDIA_PREFIX, self.image)

    def list_mods(self, request: Request) -> Response:
        """Matching mods (any of the chosen tags; the search text in the name,
        author or description, without regard to case), sorted, one page."""
        query = request.query
        try:
            page = _int(_one(query, "page"), 1, 1, 10**6)
            page_size = _int(_one(query, "pageSize"), 12, 1, MAX_PAGE_SIZE)
            tag_ids = {_int(t, 0, 0, 10**6) for t in query.get("tagIds", [])}
        except ValueError:
            return error_response(400, "Bad Request")
        sort_by = _one(query, "sortBy") or "downloads"
        sort_desc = (_one(query, "sortDesc") or "true").lower()
        if sort_by not in SORT_FIELDS or sort_desc not in ("true", "false"):
            return error_response(400, "Bad Request")
        search = (_one(query, "search") or "").strip().casefold()

        matching = [m for m in self.mods
                    if (not tag_ids or any(t.id in tag_ids for t in m.seed.tags))
                    and (not search or any(search in text.casefold()
                                           for text in (m.seed.name, m.seed.author, m.seed.description)))]
        keys = {
            "downloads": lambda m: m.total_downloads,
            "createdAt": lambda m: m.seed.created_at,
            "updatedAt": lambda m: m.seed.updated_at,
            "name": lambda m: m.seed.name.casefold(),
        }
        matching.sort(key=lambda m: m.seed.id)
        matching.sort(key=keys[sort_by], reverse=sort_desc == "true")
        start = (page - 1) * page_size
        items = [m.summary() for m in matching[start:start + page_size]]
        return json_response({"items": items, "totalCount": len(matching)})

    def mod_detail(self, request: Request, rest: str) -> Optional[Response]:
        if not re.fullmatch(r"[0-9]{1,9}", rest):
            return None
        if request.method not in ("GET", "HEAD"):
            response = error_response(405, "Method Not Allowed")
            response.headers.append(("Allow", "GET, HEAD"))
            return response
        mod = self._by_id.get(int(rest))
        if mod is None:
            return error_response(404, "Not Found")
        return json_response(mod.detail())

    def image(self, request: Request, rest: str) -> Optional[Response]:
        body = self._images.get(rest)
        if body is None or request.method not in ("GET", "HEAD"):
            return None
        return Response(200, [("Content-Type", "image/png")], body)


def register(router: Router, data: DataDir) -> None:
    ModsApi(build(data)).register(router)
