"""The master server's release files for the three channels, generated from
the fake-game template.

Per channel (profile key P, version V) the master root holds:

    wb6/i686/P/version.txt          V and a line feed
    lr1/x86_64/P/manifest.json      {"version": V, "files": {path: {"sha256", "size"}}}
    lr1/x86_64/P/files/<path>       every file the manifest lists
    lr1/x86_64/P/Vornhold2CE.tar.gz the same tree as one archive
    lr1/x86_64/P/change_log.txt     the channel's change log
    lr1/x86_64/change_log.txt       the general change log of all channels

Everything is deterministic: the same template and versions give the same
bytes, and a channel is rebuilt only when its template or version changed.
"""

from __future__ import annotations

import gzip
import hashlib
import io
import json
import os
import re
import tarfile
from dataclasses import dataclass
from pathlib import Path

from .datadir import TOOL_DIR, DataDir, write_atomic

PROFILES = ("latest", "beta", "legacy")
CHANNEL_NAMES = {"latest": "Community Edition", "beta": "Beta Test Client", "legacy": "Legacy Client"}
DEFAULT_VERSIONS = {"latest": "1.0.4.2", "beta": "1.1.0.7", "legacy": "0.9.8.1"}
VERSION_PATTERN = re.compile(r"[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+")
TEMPLATE_DIR = TOOL_DIR / "fake_game"
VERSION_PLACEHOLDER = b"@VERSION@"
LINUX_ROOT = "lr1/x86_64"
WINDOWS_ROOT = "wb6/i686"
ARCHIVE_NAME = "Vornhold2CE.tar.gz"
# Fixed time stamp of the archive entries, so archives are byte-identical.
ARCHIVE_MTIME = 1767225600  # 2026-01-01T00:00:00Z
# Raise when the generated layout changes, so old data folders are rebuilt.
BUILD_FORMAT = 1
# An optional large file that makes a channel's archive as big as a benchmark
# needs. Its bytes depend only on its size, so a bump does not change it.
PADDING_PATH = "game/resources1.qvz"
SIZE_PATTERN = re.compile(r"([0-9]+)([KMG]?)")


class ReleaseError(Exception):
    pass


@dataclass(frozen=True)
class TreeFile:
    path: str  # relative to the game folder, "/"-separated
    data: bytes
    mode: int


def check_profile(profile: str) -> None:
    if profile not in PROFILES:
        raise ReleaseError(f"unknown profile {profile!r} (expected one of {', '.join(PROFILES)})")


def check_version(version: str) -> None:
    if not VERSION_PATTERN.fullmatch(version):
        raise ReleaseError(f"bad version {version!r} (expected four dot-separated numbers)")


def channel_paths(master_root: Path, profile: str) -> dict[str, Path]:
    linux = master_root / LINUX_ROOT / profile
    return {
        "version": master_root / WINDOWS_ROOT / profile / "version.txt",
        "manifest": linux / "manifest.json",
        "files": linux / "files",
        "archive": linux / ARCHIVE_NAME,
        "change_log": linux / "change_log.txt",
    }


def general_change_log_path(master_root: Path) -> Path:
    return master_root / LINUX_ROOT / "change_log.txt"


def parse_size(text: str) -> int:
    """A byte count with an optional K, M or G suffix (1024-based)."""
    match = SIZE_PATTERN.fullmatch(text.strip().upper())
    if not match:
        raise ReleaseError(f"bad size {text!r} (expected a number with an optional K, M or G)")
    return int(match.group(1)) * {"": 1, "K": 1 << 10, "M": 1 << 20, "G": 1 << 30}[match.group(2)]


def padding_bytes(size: int) -> bytes:
    """Incompressible and deterministic: the archive is as large as the file."""
    return hashlib.shake_256(b"standin padding").digest(size) if size > 0 else b""


def render_tree(version: str, template_dir: Path = TEMPLATE_DIR, padding: int = 0) -> list[TreeFile]:
    """The game tree of one version, sorted by path. Template files keep their
    executable bit; "@VERSION@" anywhere in a file becomes the version. A
    padding size adds a file of that many bytes."""
    files = []
    for folder, dirs, names in os.walk(template_dir):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d != "__pycache__")
        for name in sorted(names):
            if name.startswith("."):
                continue
            source = Path(folder) / name
            relative = source.relative_to(template_dir).as_posix()
            data = source.read_bytes().replace(VERSION_PLACEHOLDER, version.encode("ascii"))
            mode = 0o755 if os.stat(source).st_mode & 0o111 else 0o644
            files.append(TreeFile(relative, data, mode))
    if not files:
        raise ReleaseError(f"the template folder {template_dir} is empty")
    if padding > 0:
        files.append(TreeFile(PADDING_PATH, padding_bytes(padding), 0o644))
    return sorted(files, key=lambda f: f.path)


def manifest_bytes(version: str, files: list[TreeFile]) -> bytes:
    entries = {f.path: {"sha256": hashlib.sha256(f.data).hexdigest(), "size": len(f.data)} for f in files}
    return (json.dumps({"version": version, "files": entries}, indent=2) + "\n").encode("utf-8")


def archive_bytes(files: list[TreeFile]) -> bytes:
    """A gzip-compressed tar of the tree with its files at the top level (the
    launcher unpacks it straight into the install folder)."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        folders = sorted({p for f in files for p in _parent_folders(f.path)})
        for folder in folders:
            info = _tar_info(folder, tarfile.DIRTYPE, 0o755)
            tar.addfile(info)
        for f in files:
            info = _tar_info(f.path, tarfile.REGTYPE, f.mode)
            info.size = len(f.data)
            tar.addfile(info, io.BytesIO(f.data))
    packed = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=packed, mtime=0, compresslevel=9) as gz:
        gz.write(raw.getvalue())
    return packed.getvalue()


def _parent_folders(path: str) -> list[str]:
    parts = path.split("/")[:-1]
    return ["/".join(parts[: i + 1]) for i in range(len(parts))]


def _tar_info(name: str, kind: bytes, mode: int) -> tarfile.TarInfo:
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    info.mtime = ARCHIVE_MTIME
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


def template_stamp(version: str, template_dir: Path = TEMPLATE_DIR, padding: int = 0) -> str:
    digest = hashlib.sha256(f"format {BUILD_FORMAT}\nversion {version}\n".encode())
    if padding > 0:
        digest.update(f"padding {padding}\n".encode())
    for f in render_tree(version, template_dir):
        digest.update(f"{f.path}\0{f.mode:o}\0{len(f.data)}\0".encode())
        digest.update(f.data)
    return digest.hexdigest()


def general_change_log(versions: dict[str, str]) -> bytes:
    lines = ["Vornhold 2 release notes", ""]
    for profile in PROFILES:
        lines += [f"{CHANNEL_NAMES[profile]} {versions[profile]}", "- Stand-in build for the launcher's tests.", ""]
    return "\n".join(lines).encode("utf-8")


def load_versions(data: DataDir) -> dict[str, str]:
    """The channel versions recorded in the data folder; defaults fill gaps."""
    versions = dict(DEFAULT_VERSIONS)
    try:
        stored = json.loads(data.channels_file.read_text("utf-8"))
    except (OSError, ValueError):
        stored = {}
    if isinstance(stored, dict):
        for profile in PROFILES:
            value = stored.get(profile)
            if isinstance(value, str) and VERSION_PATTERN.fullmatch(value):
                versions[profile] = value
    return versions


def load_paddings(data: DataDir) -> dict[str, int]:
    """The padding size per channel recorded in the data folder (0 when none)."""
    paddings = {profile: 0 for profile in PROFILES}
    try:
        stored = json.loads(data.padding_file.read_text("utf-8"))
    except (OSError, ValueError):
        stored = {}
    if isinstance(stored, dict):
        for profile in PROFILES:
            value = stored.get(profile)
            if isinstance(value, int) and value > 0:
                paddings[profile] = value
    return paddings


def _save_json(path: Path, value: dict) -> None:
    write_atomic(path, (json.dumps(value, indent=2, sort_keys=True) + "\n").encode("utf-8"))


def _load_stamps(data: DataDir) -> dict:
    try:
        stamps = json.loads(data.stamps_file.read_text("utf-8"))
        return stamps if isinstance(stamps, dict) else {}
    except (OSError, ValueError):
        return {}


def build_channel(data: DataDir, profile: str, version: str, padding: int = 0) -> None:
    """Writes one channel's release files. The order matters to a launcher that
    polls while this runs: files and archive first, then the manifest, the
    version file last, so a new version never points at missing files."""
    files = render_tree(version, padding=padding)
    paths = channel_paths(data.master_root, profile)
    for f in files:
        write_atomic(paths["files"] / f.path, f.data, f.mode)
    _remove_unlisted(paths["files"], {f.path for f in files})
    write_atomic(paths["archive"], archive_bytes(files))
    change_log = next((f.data for f in files if f.path == "change_log.txt"), b"")
    write_atomic(paths["change_log"], change_log)
    write_atomic(paths["manifest"], manifest_bytes(version, files))
    write_atomic(paths["version"], f"{version}\n".encode("ascii"))


def _remove_unlisted(files_root: Path, listed: set[str]) -> None:
    for folder, dirs, names in os.walk(files_root, topdown=False):
        for name in names:
            path = Path(folder) / name
            if path.relative_to(files_root).as_posix() not in listed:
                path.unlink()
        for name in dirs:
            try:
                (Path(folder) / name).rmdir()
            except OSError:
                pass  # not empty


def ensure_release_trees(data: DataDir) -> dict[str, str]:
    """Builds whatever channel is missing or out of date; answers the versions."""
    with data.locked():
        versions = load_versions(data)
        paddings = load_paddings(data)
        stamps = _load_stamps(data)
        for profile in PROFILES:
            stamp = template_stamp(versions[profile], padding=paddings[profile])
            complete = all(p.exists() for p in channel_paths(data.master_root, profile).values())
            if stamps.get(profile) != stamp or not complete:
                build_channel(data, profile, versions[profile], paddings[profile])
                stamps[profile] = stamp
        write_atomic(general_change_log_path(data.master_root), general_change_log(versions))
        _save_json(data.channels_file, versions)
        _save_json(data.stamps_file, stamps)
        return versions


def bump(data: DataDir, profile: str, version: str, padding: int | None = None) -> None:
    """Gives one channel a new version in place; a running server serves the
    new files at once (it reads them from disk on every request). A padding
    size (0 removes it) is kept like the version; without one the channel
    keeps its padding."""
    check_profile(profile)
    check_version(version)
    if padding is not None and padding < 0:
        raise ReleaseError(f"bad padding {padding}")
    with data.locked():
        versions = load_versions(data)
        versions[profile] = version
        paddings = load_paddings(data)
        if padding is not None:
            paddings[profile] = padding
        stamps = _load_stamps(data)
        build_channel(data, profile, version, paddings[profile])
        stamps[profile] = template_stamp(version, padding=paddings[profile])
        _save_json(data.padding_file, {p: n for p, n in paddings.items() if n > 0})
        write_atomic(general_change_log_path(data.master_root), general_change_log(versions))
        _save_json(data.channels_file, versions)
        _save_json(data.stamps_file, stamps)

