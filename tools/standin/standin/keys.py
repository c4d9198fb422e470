"""The key pair that signs the stand-in's launcher updates.

Never committed: it is made with minisign (no password) the first time it is
needed, by the build's configure step or by the stand-in itself, in the build
folder (build/standin-keys, or $VH_STANDIN_KEY_DIR). The build that the scripts and
tests make trusts its public half. The public key's comment begins with MARK, so
that a release build can tell such a key and refuse it.
"""

from __future__ import annotations

import base64
import os
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

from .datadir import REPO_ROOT

# Its length is a multiple of three, so the base64 of every public-key file made
# here starts with the base64 of MARK (which the top-level CMakeLists.txt holds).
MARK = "untrusted comment: stand-in test key, never ship"
SECRET = "updater.key"
PUBLIC = "updater.pub"
PUBLIC_BASE64 = "updater.pub.b64"  # what the launcher build embeds


class KeyPairError(Exception):
    pass


@dataclass(frozen=True)
class KeyPair:
    folder: Path

    @property
    def secret(self) -> Path:
        return self.folder / SECRET

    @property
    def public(self) -> Path:
        return self.folder / PUBLIC

    @property
    def public_base64(self) -> str:
        return (self.folder / PUBLIC_BASE64).read_text("ascii").strip()


def default_folder() -> Path:
    return Path(os.environ.get("VH_STANDIN_KEY_DIR") or REPO_ROOT / "build" / "standin-keys")


def ensure(folder: Path) -> KeyPair:
    """The key pair in `folder`, made there first when it is missing."""
    folder = Path(folder).resolve()
    pair = KeyPair(folder)
    names = (SECRET, PUBLIC, PUBLIC_BASE64)
    if folder.exists():
        if all((folder / n).is_file() for n in names):
            return pair
        raise KeyPairError(f"the key folder {folder} is incomplete; delete it to have a new key pair made")
    minisign = shutil.which("minisign")
    if minisign is None:
        raise KeyPairError("the minisign program is needed to make the update-signing key (apt install minisign)")
    folder.parent.mkdir(parents=True, exist_ok=True)
    # Made beside and renamed into place, so a half-made folder is never taken for a key pair.
    staging = folder.parent / f".{folder.name}.{os.getpid()}.tmp"
    shutil.rmtree(staging, ignore_errors=True)
    staging.mkdir(mode=0o700)
    try:
        try:
            done = subprocess.run([minisign, "-G", "-W", "-p", str(staging / PUBLIC), "-s", str(staging / SECRET)],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
        except subprocess.TimeoutExpired:
            raise KeyPairError("minisign did not make the key pair within 30 s") from None
        if done.returncode != 0:
            raise KeyPairError(f"minisign could not make the key pair: {done.stderr.strip() or done.stdout.strip()}")
        lines = (staging / PUBLIC).read_text("utf-8").splitlines()
        if len(lines) < 2 or not lines[0].startswith("untrusted comment: "):
            raise KeyPairError("minisign wrote a public key in an unknown form")
        lines[0] = f"{MARK}; {lines[0][len('untrusted comment: '):]}"
        text = "\n".join(lines[:2]) + "\n"
        (staging / PUBLIC).write_text(text, "utf-8")
        (staging / PUBLIC_BASE64).write_text(base64.b64encode(text.encode("utf-8")).decode("ascii") + "\n", "ascii")
        try:
            os.rename(staging, folder)
        except OSError:
            if not folder.exists():
                raise
            # Another process made it at the same time: theirs is the one.
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return pair
