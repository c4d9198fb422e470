"""A small HTTP/1.1 server core shared by the stand-in's services.

Each service (one host for the launcher) is an `HttpService` on its own
loopback port with a `Router`. Modules add their endpoints to a router with
`route(method, path, handler)`; static trees are mounted under a prefix and
answer whatever no exact route took. Handlers take a `Request` and answer a
`Response`. GET routes answer HEAD as well, with the body left out.
"""

from __future__ import annotations

import email.message
import email.utils
import json
import os
import select
import socket
import socketserver
import sys
import threading
import time
import traceback
import urllib.parse
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import BinaryIO, Callable, Optional, TextIO

LOOPBACK = "127.0.0.1"
# Requests larger than this are refused; the launcher only sends small forms.
MAX_BODY = 1 << 20
PACE_EVERY = 0.05  # seconds between two looks at a streamed file's pace
HOLD_POLL = 0.02  # seconds between two looks while a download is held
MAX_HOLD = 600.0  # seconds after which a hold that nobody lifted lets the file go on


@dataclass
class Request:
    method: str
    path: str  # percent-decoded, without the query
    query: dict[str, list[str]]
    headers: email.message.Message
    body: bytes
    base_url: str  # "http://127.0.0.1:<port>" of the service that got it


@dataclass
class Response:
    status: int = 200
    headers: list[tuple[str, str]] = field(default_factory=list)
    body: bytes = b""
    file: Optional[BinaryIO] = None  # streamed instead of `body`, then closed
    file_size: int = 0
    pace: Optional[Callable[[], "Pace"]] = None  # asked while a file streams; None: as fast as possible


@dataclass(frozen=True)
class Pace:
    """How a streamed file goes out: bytes per second (0: as fast as possible),
    and the byte count after which it stops until the hold moves on or is lifted."""

    rate: int = 0
    hold_after: Optional[int] = None


Handler = Callable[[Request], Response]
MountHandler = Callable[[Request, str], Optional[Response]]


def json_response(value, status: int = 200) -> Response:
    body = json.dumps(value).encode("utf-8")
    return Response(status, [("Content-Type", "application/json")], body)


def text_response(text: str, status: int = 200, content_type: str = "text/plain; charset=utf-8") -> Response:
    return Response(status, [("Content-Type", content_type)], text.encode("utf-8"))


def error_response(status: int, reason: str) -> Response:
    return text_response(f"{status} {reason}\n", status)


class Router:
    def __init__(self) -> None:
        self._routes: dict[tuple[str, str], Handler] = {}
        self._mounts: list[tuple[str, MountHandler]] = []

    def route(self, method: str, path: str, handler: Handler) -> None:
        key = (method.upper(), path)
        if key in self._routes:
            raise ValueError(f"route {method} {path} is already taken")
        self._routes[key] = handler

    def mount(self, prefix: str, handler: MountHandler) -> None:
        """`handler(request, rest)` gets the path after `prefix`; it answers
        None when it has nothing there. Longer prefixes are tried first."""
        self._mounts.append((prefix, handler))
        self._mounts.sort(key=lambda m: len(m[0]), reverse=True)

    def dispatch(self, request: Request) -> Response:
        method = "GET" if request.method == "HEAD" else request.method
        handler = self._routes.get((method, request.path))
        if handler is not None:
            return handler(request)
        allowed = sorted(m for (m, p) in self._routes if p == request.path)
        if allowed:
            if "GET" in allowed:
                allowed.append("HEAD")
            response = error_response(405, "Method Not Allowed")
            response.headers.append(("Allow", ", ".join(allowed)))
            return response
        for prefix, mount in self._mounts:
            if request.path.startswith(prefix):
                response = mount(request, request.path[len(prefix):])
                if response is not None:
                    return response
        return error_response(404, "Not Found")


CONTENT_TYPES = {
    ".txt": "text/plain; charset=utf-8",
    ".json": "application/json",
    ".gz": "application/gzip",
    ".log": "text/plain; charset=utf-8",
}


class StaticTree:
    """Serves the regular files below `root` with Last-Modified. Hidden names
    (temporary files of atomic writes among them), "..", empty components and
    links that lead outside the root answer None (404). `pace`, when given,
    is asked while a file streams how to go on (rate and hold)."""

    def __init__(self, root: Path, pace: Optional[Callable[[], Pace]] = None):
        self.root = Path(root).resolve()
        self.pace = pace

    def __call__(self, request: Request, rest: str) -> Optional[Response]:
        parts = rest.split("/")
        if any(not p or p.startswith(".") or "\\" in p or "\0" in p for p in parts):
            return None
        path = self.root.joinpath(*parts)
        try:
            if not path.resolve().is_relative_to(self.root) or not path.is_file():
                return None
            handle = open(path, "rb")
        except OSError:
            return None
        if request.method not in ("GET", "HEAD"):
            handle.close()
            response = error_response(405, "Method Not Allowed")
            response.headers.append(("Allow", "GET, HEAD"))
            return response
        stat = os.fstat(handle.fileno())
        content_type = CONTENT_TYPES.get(path.suffix, "application/octet-stream")
        headers = [
            ("Content-Type", content_type),
            ("Last-Modified", email.utils.formatdate(stat.st_mtime, usegmt=True)),
        ]
        return Response(200, headers, file=handle, file_size=stat.st_size, pace=self.pace)


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self) -> None:
        # HTTPServer.server_bind asks the resolver for the host's full name,
        # which can stall for seconds; loopback needs no name.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


class _RequestHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive: every answer carries its length
    server_version = "standin"
    timeout = 60  # an idle kept-alive connection is closed after this

    def version_string(self) -> str:
        return self.server_version

    def handle(self) -> None:
        try:
            super().handle()
        except ConnectionResetError:
            # A client that stops reading after the head (the launcher's replay
            # availability check does) resets the connection: nothing to report.
            self.close_connection = True

    def _handle(self) -> None:
        service: HttpService = self.server.service  # type: ignore[attr-defined]
        body = self._read_body()
        if body is None:
            return
        url = urllib.parse.urlsplit(self.path)
        request = Request(
            method=self.command,
            path=urllib.parse.unquote(url.path),
            query=urllib.parse.parse_qs(url.query, keep_blank_values=True),
            headers=self.headers,
            body=body,
            base_url=service.base_url,
        )
        try:
            response = service.router.dispatch(request)
        except Exception:  # a broken handler must not take the connection down silently
            traceback.print_exc(file=sys.stderr)
            response = error_response(500, "Internal Server Error")
        self._send(response)

    do_GET = do_HEAD = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = _handle

    def _read_body(self) -> Optional[bytes]:
        if self.headers.get("Transfer-Encoding"):
            self._refuse(411, "Length Required")
            return None
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if length < 0 or length > MAX_BODY:
            self._refuse(400 if length < 0 else 413, "Bad Request" if length < 0 else "Payload Too Large")
            return None
        return self.rfile.read(length) if length else b""

    def _refuse(self, status: int, reason: str) -> None:
        # The unread body would be taken for the next request: close after this.
        self.close_connection = True
        response = error_response(status, reason)
        response.headers.append(("Connection", "close"))
        self._send(response)

    def _send(self, response: Response) -> None:
        try:
            self.send_response(response.status)
            for name, value in response.headers:
                self.send_header(name, value)
            if response.status != 204 and response.status != 304 and response.status >= 200:
                length = response.file_size if response.file is not None else len(response.body)
                self.send_header("Content-Length", str(length))
            self.end_headers()
            if self.command != "HEAD" and response.status not in (204, 304):
                if response.file is not None:
                    self._stream(response)
                else:
                    self.wfile.write(response.body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            if response.file is not None:
                response.file.close()

    def _stream(self, response: Response) -> None:
        assert response.file is not None
        if response.pace is None:
            while chunk := response.file.read(65536):
                self.wfile.write(chunk)
            return
        # The pace is asked again every PACE_EVERY seconds, so a running download
        # follows a changed rate or hold.
        pace, asked = response.pace(), time.monotonic()
        sent = 0
        due = time.monotonic()  # when the bytes sent so far may have gone out at the rate
        held_since: Optional[float] = None
        while True:
            now = time.monotonic()
            if held_since is not None or now - asked >= PACE_EVERY:
                pace, asked = response.pace(), now
            if pace.hold_after is not None and sent >= pace.hold_after:
                if held_since is None:
                    held_since = now
                if self._client_gone():
                    self.close_connection = True
                    return
                if now - held_since < MAX_HOLD:
                    time.sleep(HOLD_POLL)
                    due = time.monotonic()
                    continue
                pace = Pace(pace.rate)  # a hold nobody lifts ends by itself
            held_since = None
            # About twenty writes a second under a rate, each sent when the rate allows it.
            size = 65536 if pace.rate <= 0 else max(1024, min(65536, pace.rate // 20))
            if pace.hold_after is not None:
                size = min(size, pace.hold_after - sent)
            chunk = response.file.read(size)
            if not chunk:
                return
            self.wfile.write(chunk)
            self.wfile.flush()
            sent += len(chunk)
            if pace.rate > 0:
                due += len(chunk) / pace.rate
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            else:
                due = time.monotonic()

    def _client_gone(self) -> bool:
        """Whether the client closed the connection (a cancelled download) while nothing was sent."""
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            return bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def log_message(self, format: str, *args) -> None:
        service: HttpService = self.server.service  # type: ignore[attr-defined]
        (service.log or sys.stderr).write(f"[{service.name}] {self.client_address[0]} {format % args}\n")


class HttpService:
    """One HTTP host of the stand-in on a loopback port (0 picks a free one)."""

    def __init__(self, name: str, port: int, router: Optional[Router] = None, log: Optional[TextIO] = None):
        self.name = name
        self.router = router  # may be set after bind(), before start()
        self.log = log  # request lines go here; None: standard error
        self.requested_port = port
        self._httpd: Optional[_Server] = None
        self._thread: Optional[threading.Thread] = None

    @property
    def port(self) -> int:
        assert self._httpd is not None, "service not started"
        return self._httpd.server_address[1]

    @property
    def base_url(self) -> str:
        return f"http://{LOOPBACK}:{self.port}"

    def bind(self) -> None:
        """Takes the port (raising OSError when it is taken) without serving yet."""
        if self._httpd is None:
            self._httpd = _Server((LOOPBACK, self.requested_port), _RequestHandler)
            self._httpd.service = self  # type: ignore[attr-defined]

    def start(self) -> None:
        """Binds unless bind() did, then serves on a thread."""
        self.bind()
        assert self.router is not None, "service has no router"
        self._thread = threading.Thread(
            target=self._httpd.serve_forever, kwargs={"poll_interval": 0.2}, name=self.name, daemon=True
        )
        self._thread.start()

    def stop(self) -> None:
        if self._httpd is None:
            return
        if self._thread is not None:  # shutdown() waits for a serving loop: only when one runs
            self._httpd.shutdown()
            self._thread.join()
            self._thread = None
        self._httpd.server_close()
        self._httpd = None

    def describe(self) -> dict:
        return {self.name: self.base_url}
