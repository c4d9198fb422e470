"""News articles of the community web service.

    GET /api/news              -> {"items": [article]}, newest first
    GET /img/news/<n>.png      -> a picture used inside an article

Article: {id, title, author, createdAt (absent for the oldest), content (Markdown)}.
Dates are counted back from the start of the run, so the launcher's relative
times read the same on every run. Article 5 carries HTML that a careless
renderer would run (a script, an event handler, a javascript: link and a
stylesheet), for the launcher's sanitising; it is harmless once sanitised.
"""

from __future__ import annotations

import math
import time
from dataclasses import dataclass
from typing import Callable, Optional

from .players import iso
from .rune_icons import png
from .server import Request, Response, Router, json_response

NEWS_PATH = "/api/news"
IMAGES_PREFIX = "/img/news/"
# Pictures: sky top, sky at the horizon, far hills, near hills, and whether the peaks carry snow.
SCENES = {
    1: ((28, 46, 92), (170, 196, 230), (92, 112, 150), (26, 32, 52), True),
    2: ((60, 24, 70), (250, 150, 70), (120, 60, 70), (30, 16, 28), False),
    3: ((20, 34, 30), (120, 170, 110), (52, 92, 64), (16, 30, 22), False),
}


@dataclass(frozen=True)
class Article:
    id: int
    title: str
    author: str
    hours_ago: Optional[float]  # None: the article has no date
    content: str  # "{base}" stands for the service's own address


ARTICLES = (
    Article(9, "Frostfall Update 1.0.4 is live", "Vornhold Team", 3, """\
The **Frostfall Update** brings winter to the northern maps and a round of balance changes.

![Frozen battlements]({base}/img/news/1.png)

## Highlights

- New map: *Frostvale Keep*, a snowed-in fortress for 8 to 16 players
- Rune vault: five active slots for every player
- The replay viewer now keeps up with long matches

## Balance

| Unit | Change |
|---|---|
| Shieldbearer | armor 14 → 12 |
| Wolf rider | speed +5% |

Read the full notes on the [official website](https://vornhold2.net/news/frostfall).
"""),
    Article(8, "Weekend event: double gold", "Vornhold Team", 26, """\
From Friday to Sunday every match pays **double gold**. Spend it in the Rune Builder or save it for the
next season.

> Gold from quests and achievements is not doubled.
"""),
    Article(7, "Rune Builder: a guide for new players", "Mira", 80, """\
Every rune is made of four affixes: a **type**, a **colour**, a **passive** and an **active** effect.
Each affix costs points, and a rune may cost at most 15.

1. Pick the type first: it sets the strength of every other affix.
2. Colours regenerate health, mana or stamina.
3. Passives always work; actives work when used.

![A finished rune]({base}/img/news/2.png)

Questions? Ask in our [community chat](https://discord.gg/vornhold2).
"""),
    Article(6, "Server maintenance on Tuesday", "Vornhold Team", 150, """\
The master server will be down for about an hour on Tuesday from 06:00 UTC. Running matches are not affected.
"""),
    Article(5, "Community spotlight: fan art", "Mira", 320, """\
This month we show the winners of the fan art contest. Thank you to everyone who took part!

<div class="spotlight">
<p>Winner: <strong>Ashen Banner</strong> by Kestrel.</p>
<script>window.__newsInjected = "script";</script>
<img src="{base}/img/news/3.png" alt="Ashen Banner" onerror="window.__newsInjected = 'onerror'" onload="window.__newsInjected = 'onload'">
<p><a href="javascript:window.__newsInjected = 'link'">See the whole gallery</a> in the forum.</p>
<style>body { display: none; }</style>
</div>
"""),
    Article(4, "Replays are here", "Vornhold Team", 600, """\
Every ranked match now keeps a replay for 30 days. Open the **Matches** tab of your channel, find the
match and press *Download*.
"""),
    Article(3, "Patch 1.0.3: bug fixes", "Vornhold Team", 1200, """\
- Fixed a crash when a player left during the loading screen
- Fixed the minimap on *Dunes*
- `autoexec.cfg` is read again after a reconnect
"""),
    Article(2, "Season two begins", "Vornhold Team", 2400, """\
A new ranked season starts today. Ratings are reset softly; your placement matches decide where you start.
"""),
    Article(1, "Welcome to the new launcher", "Vornhold Team", None, """\
The new launcher installs, updates and repairs the game, keeps your mods in order and shows the latest news.
"""),
)


def landscape(sky_top, horizon, far, near, snow, width: int = 600, height: int = 240) -> bytes:
    """A small picture for an article: a sky, a sun and two ridges of hills."""
    def ridge(x: float, base: float, parts: tuple[tuple[float, float, float], ...]) -> float:
        return base - sum(a * math.sin(f * x + p) for a, f, p in parts)

    far_line = [ridge(x / width, 0.55, ((0.08, 7.0, 0.4), (0.05, 13.0, 1.9), (0.02, 31.0, 0.7))) for x in range(width)]
    near_line = [ridge(x / width, 0.78, ((0.06, 5.0, 2.2), (0.03, 17.0, 0.3), (0.015, 41.0, 1.1))) for x in range(width)]
    peak = min(far_line)
    sun_x, sun_y, sun_r = 0.72 * width, 0.3 * height, 0.09 * height
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        v = y / height
        t = min(1.0, v / 0.6)
        sky = tuple(round(a + (b - a) * t) for a, b in zip(sky_top, horizon))
        for x in range(width):
            if v >= near_line[x]:
                shade = 1.0 - 0.5 * (v - near_line[x]) / (1.0 - near_line[x] + 1e-6)
                pixel = tuple(round(c * shade) for c in near)
            elif v >= far_line[x]:
                # Snow on the highest parts, thinning out lower down.
                cap = 0.04 * (1 - (far_line[x] - peak) / 0.1)
                pixel = (235, 240, 248) if snow and v < far_line[x] + cap else far
            else:
                d = math.hypot(x - sun_x, y - sun_y)
                if d < sun_r:
                    pixel = (255, 244, 214)
                elif d < sun_r * 2.2:
                    glow = (1 - (d - sun_r) / (sun_r * 1.2)) * 0.35
                    pixel = tuple(round(c + (255 - c) * glow) for c in sky)
                else:
                    pixel = sky
            rows += bytes((*pixel, 255))
    return png(width, height, bytes(rows))


class NewsApi:
    def __init__(self, clock: Callable[[], float] = time.time, articles: tuple[Article, ...] = ARTICLES):
        self._started = clock()
        self._articles = articles
        self._images = {f"{n}.png": landscape(*scene) for n, scene in SCENES.items()}

    def register(self, router: Router) -> None:
        router.route("GET", NEWS_PATH, self.news)
        router.mount(IMAGES_PREFIX, self.image)

    def article_json(self, article: Article, base_url: str) -> dict:
        answer = {"id": article.id, "title": article.title, "author": article.author,
                  "content": article.content.replace("{base}", base_url)}
        if article.hours_ago is not None:
            answer["createdAt"] = iso(self._started - article.hours_ago * 3600)
        return answer

    def news(self, request: Request) -> Response:
        return json_response({"items": [self.article_json(a, request.base_url) for a in self._articles]})

    def image(self, request: Request, rest: str) -> Optional[Response]:
        body = self._images.get(rest)
        if body is None or request.method not in ("GET", "HEAD"):
            return None
        return Response(200, [("Content-Type", "image/png")], body)
