"""The data folder: generated release trees, update packages and a build lock."""

from __future__ import annotations

import contextlib
import fcntl
import json
import os
from pathlib import Path
from typing import Optional

TOOL_DIR = Path(__file__).resolve().parent.parent
REPO_ROOT = TOOL_DIR.parent.parent
DEFAULT_DATA_DIR = REPO_ROOT / ".cache" / "standin"


class DataDir:
    """Paths inside one data folder. Each service serves one root below it."""

    def __init__(self, root: Path | str):
        self.root = Path(root).resolve()
        self.master_root = self.root / "master"
        self.community_root = self.root / "community"
        self.updates_dir = self.root / "updates"
        self.channels_file = self.root / "channels.json"
        self.stamps_file = self.root / "build-stamps.json"
        self.padding_file = self.root / "padding.json"
        self.throttle_file = self.root / "throttle.json"
        self.holds_file = self.root / "holds.json"
        self._lock_file = self.root / ".lock"

    def throttle_rate(self) -> int:
        """Bytes per second for release-file downloads; 0 is unthrottled. Read
        while a file streams, so `standin.py throttle` acts on a running server."""
        rate = _read_object(self.throttle_file).get("bytes_per_second", 0)
        return rate if isinstance(rate, int) and rate > 0 else 0

    def holds(self) -> dict:
        """What `standin.py hold` holds: {"downloads": bytes sent of each release
        file before it stops, "replay": True while the pending replay stays pending}."""
        holds = _read_object(self.holds_file)
        result: dict = {}
        if isinstance(holds.get("downloads"), int) and holds["downloads"] >= 0:
            result["downloads"] = holds["downloads"]
        if holds.get("replay") is True:
            result["replay"] = True
        return result

    def download_hold(self) -> Optional[int]:
        return self.holds().get("downloads")

    def replay_held(self) -> bool:
        return self.holds().get("replay", False)

    def create(self) -> None:
        for folder in (self.root, self.master_root, self.community_root, self.updates_dir):
            folder.mkdir(parents=True, exist_ok=True)

    @contextlib.contextmanager
    def locked(self):
        """Serialises builds: a `serve` start-up and a `bump` may run at once."""
        self.create()
        with open(self._lock_file, "a") as handle:
            fcntl.flock(handle, fcntl.LOCK_EX)
            try:
                yield
            finally:
                fcntl.flock(handle, fcntl.LOCK_UN)


def _read_object(path: Path) -> dict:
    """A JSON object from a small control file; {} when it is missing or broken."""
    try:
        value = json.loads(path.read_text("utf-8"))
    except (OSError, ValueError):
        return {}
    return value if isinstance(value, dict) else {}


def write_atomic(path: Path, data: bytes, mode: int = 0o644) -> bool:
    """Replaces `path` in one rename so a running server never serves half a
    file. Leaves an identical file alone (its Last-Modified stays) and answers
    whether it wrote."""
    try:
        if path.read_bytes() == data:
            os.chmod(path, mode)
            return False
    except OSError:
        pass
    path.parent.mkdir(parents=True, exist_ok=True)
    # A leading dot keeps the half-written file out of the static trees.
    tmp = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    with open(tmp, "wb") as handle:
        handle.write(data)
    os.chmod(tmp, mode)
    os.replace(tmp, path)
    return True
