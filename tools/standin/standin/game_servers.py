"""Game servers on loopback that answer the game's UDP status query.

Each server has its own UDP port (free ports by default) and answers every
12-byte status request with one reply datagram after a delay of its own, so
the server browser shows different pings. One server is listed but never
answers. One thread serves every socket.

    request  9A A2 B4 F1 01 00 00 01 01 00 00 00
    reply    12-byte header (byte 7 = 0x02), name\\0, players, max players,
             game time\\0, map\\0, next map\\0, location\\0, min players, 0x00,
             game type\\0, version\\0, passworded (0/1)
"""

from __future__ import annotations

import heapq
import selectors
import socket
import threading
import time
from dataclasses import dataclass
from typing import Optional

from .server import LOOPBACK

STATUS_REQUEST = bytes.fromhex("9A A2 B4 F1 01 00 00 01 01 00 00 00")
REPLY_HEADER = bytes.fromhex("9A A2 B4 F1 01 00 00 02 01 00 00 00")


@dataclass(frozen=True)
class GameServerSpec:
    id: str
    name: str  # may hold colour codes ("^1Red")
    players: int
    max_players: int
    game_time: str
    map: str
    next_map: str
    location: str
    min_players: int
    version: str
    passworded: bool = False
    official: bool = False
    min_level: int = 0
    max_level: int = 0
    delay: float = 0.0  # seconds before the reply: the ping the launcher measures
    silent: bool = False  # listed, but never answers

    def reply(self) -> bytes:
        def text(value: str) -> bytes:
            return value.encode("utf-8") + b"\0"

        return b"".join([
            REPLY_HEADER,
            text(self.name),
            bytes([self.players, self.max_players]),
            text(self.game_time), text(self.map), text(self.next_map), text(self.location),
            bytes([self.min_players, 0]),
            text("ctf"),
            text(self.version),
            bytes([1 if self.passworded else 0]),
        ])


# The servers the master list names, in its order. Listed in the README.
DEFAULT_SERVERS = (
    GameServerSpec("101", "^1Vornhold ^7Official #1", 8, 16, "12:45", "frostvale", "dunes", "EU West", 4,
                   "1.0.4.2", official=True, min_level=0, max_level=100, delay=0.02),
    GameServerSpec("102", "^3Casual ^7Fun House", 2, 10, "Waiting", "dunes", "crater", "US East", 2,
                   "1.0.4.2", min_level=1, max_level=30, delay=0.08),
    GameServerSpec("103", "^5Private ^7Scrim", 0, 8, "0:00", "crater", "frostvale", "Asia", 4,
                   "1.1.0.7", passworded=True, min_level=10, max_level=60, delay=0.15),
    GameServerSpec("104", "^2Gone Quiet", 0, 12, "0:00", "frostvale", "frostvale", "EU North", 2,
                   "1.0.4.2", silent=True),
)


class GameServers:
    """The UDP servers as one stand-in service: bind() takes every port (raising
    OSError when one is taken), start() binds unless bind() did and answers,
    stop() closes them."""

    name = "game_servers"

    def __init__(self, specs: tuple[GameServerSpec, ...] = DEFAULT_SERVERS, base_port: int = 0):
        self.specs = specs
        self.requested_port = base_port  # 0: free ports; else base_port, base_port + 1, ...
        self._sockets: list[socket.socket] = []
        self._selector: Optional[selectors.DefaultSelector] = None
        self._wake_r: Optional[socket.socket] = None
        self._wake_w: Optional[socket.socket] = None
        self._thread: Optional[threading.Thread] = None
        self._stopping = threading.Event()
        self.requests = 0

    @property
    def ports(self) -> list[int]:
        return [s.getsockname()[1] for s in self._sockets]

    def listing(self) -> list[tuple[GameServerSpec, int]]:
        """Every server with its port, in list order."""
        return list(zip(self.specs, self.ports))

    def bind(self) -> None:
        """Takes every port (raising OSError when one is taken) without answering yet."""
        if self._sockets:
            return
        try:
            for index, _ in enumerate(self.specs):
                sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                self._sockets.append(sock)
                sock.bind((LOOPBACK, self.requested_port + index if self.requested_port else 0))
                sock.setblocking(False)
        except OSError:
            self._close()
            raise

    def start(self) -> None:
        self.bind()
        self._selector = selectors.DefaultSelector()
        self._wake_r, self._wake_w = socket.socketpair()
        self._selector.register(self._wake_r, selectors.EVENT_READ, None)
        for sock, spec in zip(self._sockets, self.specs):
            self._selector.register(sock, selectors.EVENT_READ, spec)
        self._thread = threading.Thread(target=self._serve, name=self.name, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        assert self._selector is not None
        due: list[tuple[float, int, socket.socket, bytes, tuple]] = []  # (when, order, socket, reply, address)
        order = 0
        while not self._stopping.is_set():
            timeout = max(0.0, due[0][0] - time.monotonic()) if due else None
            for key, _ in self._selector.select(timeout):
                if key.data is None:
                    return
                sock: socket.socket = key.fileobj  # type: ignore[assignment]
                spec: GameServerSpec = key.data
                try:
                    data, address = sock.recvfrom(65536)
                except OSError:
                    continue
                if data[:12] != STATUS_REQUEST or spec.silent:
                    continue
                self.requests += 1
                order += 1
                heapq.heappush(due, (time.monotonic() + spec.delay, order, sock, spec.reply(), address))
            now = time.monotonic()
            while due and due[0][0] <= now:
                _, _, sock, reply, address = heapq.heappop(due)
                try:
                    sock.sendto(reply, address)
                except OSError:
                    pass

    def stop(self) -> None:
        if self._thread is not None:
            self._stopping.set()
            assert self._wake_w is not None
            self._wake_w.send(b"x")
            self._thread.join()
            self._thread = None
        self._close()

    def _close(self) -> None:
        if self._selector is not None:
            self._selector.close()
            self._selector = None
        for sock in [*self._sockets, self._wake_r, self._wake_w]:
            if sock is not None:
                sock.close()
        self._sockets = []
        self._wake_r = self._wake_w = None

    @property
    def base_url(self) -> str:
        """For the start-up line: where the servers listen."""
        return f"udp://{LOOPBACK} ports " + ", ".join(str(p) for p in self.ports)

    def describe(self) -> dict:
        return {self.name: [{"id": spec.id, "port": port, "answers": not spec.silent}
                            for spec, port in self.listing()]}
