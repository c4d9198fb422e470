"""The game's master server: the release files of every channel as a static
tree, and the sign-in and server-list form endpoints (PHP serialize answers)."""

from __future__ import annotations

from typing import Optional

from .datadir import DataDir
from .game_servers import GameServers
from .master_forms import MasterForms
from .server import Pace, Router, StaticTree


def routes(data: DataDir, game_servers: Optional[GameServers] = None) -> Router:
    router = Router()
    MasterForms(game_servers).register(router)
    router.mount("/", StaticTree(data.master_root, pace=lambda: Pace(data.throttle_rate(), data.download_hold())))
    return router
