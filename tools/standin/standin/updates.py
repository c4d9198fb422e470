"""The launcher's self-update endpoint on the community service.

GET /api/launcherupdates/latest answers 204 without a body when no update
package is configured, else 200 with

    {"version": V, "notes": ..., "pub_date": RFC 3339 UTC,
     "platforms": {"linux-x86_64": {"url": ..., "signature": ...}}}

where "signature" is the base64 text of the whole .minisig file made with the
stand-in's key pair (standin/keys.py), and "url" points at the package under
/downloads/launcher/.
"""

from __future__ import annotations

import base64
import datetime
import shutil
import subprocess
import urllib.parse
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from . import keys
from .datadir import DataDir, write_atomic
from .server import Request, Response, Router, json_response

UPDATE_PATH = "/api/launcherupdates/latest"
DOWNLOAD_FOLDER = "downloads/launcher"  # below the community root, served as /downloads/launcher/
PLATFORM = "linux-x86_64"


class UpdateError(Exception):
    pass


@dataclass(frozen=True)
class UpdatePackage:
    version: str
    file_name: str
    signature: str  # base64 of the .minisig file text
    pub_date: str
    notes: str


def sign(path: Path, signature_path: Path, trusted_comment: str, key_folder: Path) -> str:
    """Signs with the stand-in's key pair (made first when missing); answers the
    .minisig file text. Standard input is closed so that a key that wants a
    password fails instead of waiting at a prompt."""
    minisign = shutil.which("minisign")
    if minisign is None:
        raise UpdateError("the minisign program is needed to sign the update package (apt install minisign)")
    try:
        pair = keys.ensure(key_folder)
    except (keys.KeyPairError, OSError) as error:
        raise UpdateError(str(error)) from None
    command = [minisign, "-S", "-s", str(pair.secret), "-m", str(path), "-x", str(signature_path), "-t", trusted_comment]
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        raise UpdateError("minisign did not finish signing within 30 s") from None
    if done.returncode != 0:
        raise UpdateError(f"minisign failed to sign {path}: {done.stderr.strip() or done.stdout.strip()}")
    return signature_path.read_text("utf-8")


def prepare(data: DataDir, version: Optional[str], package: Optional[Path], tamper: bool,
            key_folder: Path) -> Optional[UpdatePackage]:
    """Signs the package and puts the bytes to serve in place: the package
    itself, or with `tamper` a copy with one byte flipped, which no longer
    matches the signature. Packages of earlier runs are removed."""
    served_dir = data.community_root / DOWNLOAD_FOLDER
    for old in served_dir.glob("*") if served_dir.is_dir() else []:
        if old.is_file():
            old.unlink()
    if package is None:
        return None
    if not version:
        raise UpdateError("an update package needs --update-version")
    try:
        payload = Path(package).read_bytes()
        mtime = Path(package).stat().st_mtime
    except OSError as error:
        raise UpdateError(f"cannot read the update package {package}: {error.strerror}") from None
    name = Path(package).name
    if name.startswith("."):
        raise UpdateError(f"the update package's file name must not start with a dot: {name}")

    signed_copy = data.updates_dir / name
    write_atomic(signed_copy, payload)
    stamp = int(mtime)
    signature_text = sign(signed_copy, data.updates_dir / f"{name}.minisig", f"timestamp:{stamp}\tfile:{name}\thashed",
                          key_folder)

    served = bytearray(payload)
    if tamper:
        if served:
            served[len(served) // 2] ^= 0x01
        else:
            served.append(0)
    write_atomic(served_dir / name, bytes(served))

    pub_date = datetime.datetime.fromtimestamp(stamp, tz=datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    return UpdatePackage(
        version=version,
        file_name=name,
        signature=base64.b64encode(signature_text.encode("utf-8")).decode("ascii"),
        pub_date=pub_date,
        notes=f"Launcher {version}: stand-in update package.",
    )


class LauncherUpdates:
    def __init__(self, package: Optional[UpdatePackage]):
        self.package = package

    def register(self, router: Router) -> None:
        router.route("GET", UPDATE_PATH, self.latest)

    def latest(self, request: Request) -> Response:
        if self.package is None:
            return Response(204)
        url = f"{request.base_url}/{DOWNLOAD_FOLDER}/{urllib.parse.quote(self.package.file_name)}"
        return json_response(
            {
                "version": self.package.version,
                "notes": self.package.notes,
                "pub_date": self.package.pub_date,
                "platforms": {PLATFORM: {"url": url, "signature": self.package.signature}},
            }
        )
