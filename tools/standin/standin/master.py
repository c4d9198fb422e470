"""The game's master server: the release files of every channel as a static
tree. Its POST form endpoints register their routes on the same router."""

from __future__ import annotations

from .datadir import DataDir
from .server import HttpService, Router, StaticTree


def build(data: DataDir, port: int) -> HttpService:
    router = Router()
    router.mount("/", StaticTree(data.master_root))
    return HttpService("master", port, router)
