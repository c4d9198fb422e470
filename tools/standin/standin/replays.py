"""Match replays of the community web service.

    GET /api/replays/<match id>   200 the replay file; 500 while the replay is
                                  not ready yet; 404 for a match without one

Seeded matches (listed in the README):
    4711  available at once
    4712  pending (500) for PENDING_SECONDS after its first request, then available;
          while `standin.py hold replay` holds it, pending until released
    4713  no replay (404), as every other id
The replay bytes are made up: "QVR1", the match id, then filler, REPLAY_SIZE bytes in all.
"""

from __future__ import annotations

import hashlib
import threading
import time
from typing import Callable, Optional

from .server import Request, Response, Router, error_response

PREFIX = "/api/replays/"
AVAILABLE = 4711
PENDING = 4712
MISSING = 4713
PENDING_SECONDS = 5.0
REPLAY_SIZE = 256 * 1024


def replay_bytes(match_id: int) -> bytes:
    head = b"QVR1" + str(match_id).encode("ascii") + b"\n"
    filler = hashlib.sha256(str(match_id).encode("ascii")).digest()
    body = (filler * (REPLAY_SIZE // len(filler) + 1))[: REPLAY_SIZE - len(head)]
    return head + body


class ReplaysApi:
    def __init__(self, clock: Callable[[], float] = time.monotonic, pending_seconds: float = PENDING_SECONDS,
                 held: Callable[[], bool] = lambda: False):
        self._clock = clock
        self._pending_seconds = pending_seconds
        self._held = held
        self._lock = threading.Lock()
        self._first_asked: Optional[float] = None  # of the pending replay

    def register(self, router: Router) -> None:
        router.mount(PREFIX, self.replay)

    def _ready(self, match_id: int) -> bool:
        if match_id == AVAILABLE:
            return True
        with self._lock:
            now = self._clock()
            if self._first_asked is None:
                self._first_asked = now
            return now - self._first_asked >= self._pending_seconds and not self._held()

    def replay(self, request: Request, rest: str) -> Optional[Response]:
        if not rest.isascii() or not rest.isdigit() or len(rest) > 10:
            return None
        if request.method not in ("GET", "HEAD"):
            response = error_response(405, "Method Not Allowed")
            response.headers.append(("Allow", "GET, HEAD"))
            return response
        match_id = int(rest)
        if match_id not in (AVAILABLE, PENDING):
            return error_response(404, "Not Found")
        if not self._ready(match_id):
            return error_response(500, "Internal Server Error")
        return Response(200, [("Content-Type", "application/octet-stream")], replay_bytes(match_id))
