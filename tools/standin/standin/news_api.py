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

import time
from dataclasses import dataclass
from typing import Callable, Optional

from .mods_api import png_bytes
from .players import iso
from .server import Request, Response, Router, json_response

NEWS_PATH = "/api/news"
IMAGES_PREFIX = "/img/news/"
IMAGE_COLOURS = {1: (170, 110, 30), 2: (40, 90, 150), 3: (60, 120, 70)}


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


class NewsApi:
    def __init__(self, clock: Callable[[], float] = time.time, articles: tuple[Article, ...] = ARTICLES):
        self._started = clock()
        self._articles = articles
        self._images = {f"{n}.png": png_bytes(colour, 640, 300) for n, colour in IMAGE_COLOURS.items()}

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
