"""Runs `standin.py serve` on free loopback ports for a test."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOOL_DIR = Path(__file__).resolve().parent.parent
STANDIN = TOOL_DIR / "standin.py"
START_TIMEOUT = 300.0  # bounds a start that hangs (one that exits ends the wait at once); a busy machine is slow

sys.path.insert(0, str(TOOL_DIR))


class StandinProcess:
    def __init__(self, *extra_args: str, data_dir: Path | None = None):
        self._tmp = tempfile.TemporaryDirectory(prefix="standin-test-")
        self.tmp = Path(self._tmp.name)
        self.data = data_dir or self.tmp / "data"
        self._ready = self.tmp / "ready.json"
        self._log = open(self.tmp / "stderr.log", "w+")
        self.process = subprocess.Popen(
            [sys.executable, str(STANDIN), "serve", "--data", str(self.data),
             "--community-port", "0", "--master-port", "0", "--ready-file", str(self._ready), *extra_args],
            stdout=subprocess.PIPE, stderr=self._log, text=True,
        )
        deadline = time.monotonic() + START_TIMEOUT
        while not self._ready.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.process.kill()
                self.process.wait()
                raise RuntimeError(f"standin did not start:\n{self.log()}")
            time.sleep(0.02)
        endpoints = json.loads(self._ready.read_text())
        self.community = endpoints["community"]
        self.master = endpoints["master"]
        self.ready_line = self.process.stdout.readline().strip()

    def log(self) -> str:
        self._log.flush()
        self._log.seek(0)
        return self._log.read()

    def stop(self) -> int:
        """SIGTERM, then the exit status (the process is killed after 30 s)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()
        return self.process.returncode

    def ready_file_exists(self) -> bool:
        return self._ready.exists()

    def close(self) -> None:
        self.stop()
        self._log.close()
        self._tmp.cleanup()


def run_standin(*args: str) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(STANDIN), *args], capture_output=True, text=True, timeout=30,
                          env=dict(os.environ))
