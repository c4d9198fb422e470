"""The community web service: one host with the launcher's update endpoint,
the accounts API, players and their runes, the news, the matches and replays,
the mods API, the rune icons and a static tree (the update and mod packages).
Its JSON API modules register their routes on the same router."""

from __future__ import annotations

from typing import Optional

from . import mods_api
from .accounts import AccountsApi, AccountStore
from .datadir import DataDir
from .matches_api import MatchesApi
from .news_api import NewsApi
from .players import PlayersApi, PlayerStore
from .replays import ReplaysApi
from .rune_icons import RuneIcons
from .server import Router, StaticTree
from .updates import LauncherUpdates, UpdatePackage


def routes(data: DataDir, update: Optional[UpdatePackage], accounts: AccountStore) -> Router:
    router = Router()
    LauncherUpdates(update).register(router)
    AccountsApi(accounts).register(router)
    PlayersApi(PlayerStore(accounts)).register(router)
    NewsApi().register(router)
    RuneIcons().register(router)
    ReplaysApi(held=data.replay_held).register(router)
    MatchesApi().register(router)
    mods_api.register(router, data)
    router.mount("/", StaticTree(data.community_root))
    return router
