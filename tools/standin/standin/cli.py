"""Command line: `serve` starts every service, `bump` changes a channel,
`throttle`, `hold` and `release` pace a running server's answers."""

from __future__ import annotations

import argparse
import json
import os
import signal
import sys
import threading
from pathlib import Path

from . import accounts, community, game_servers, keys, master, release_tree, updates
from .datadir import DEFAULT_DATA_DIR, DataDir, write_atomic
from .server import HttpService


HOLDABLE = ("downloads", "replay")


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog="standin.py", description="Local stand-in for the launcher's remote parties.")
    commands = parser.add_subparsers(dest="command", required=True)

    serve = commands.add_parser("serve", help="start the community service and the master server on loopback")
    serve.add_argument("--data", type=Path, default=DEFAULT_DATA_DIR, help="data folder (default: %(default)s)")
    serve.add_argument("--community-port", type=int, default=8780, help="0 picks a free port (default: %(default)s)")
    serve.add_argument("--master-port", type=int, default=8781, help="0 picks a free port (default: %(default)s)")
    serve.add_argument("--update-version", help="version of the offered launcher update")
    serve.add_argument("--update-package", type=Path, help="file served as the launcher update")
    serve.add_argument("--tamper-update", action="store_true", help="serve bytes that differ from the signed ones")
    serve.add_argument("--key-dir", type=Path, default=None,
                       help="the update-signing key pair, made there when missing "
                            "(default: $VH_STANDIN_KEY_DIR, else build/standin-keys)")
    serve.add_argument("--token-lifetime", type=int, default=accounts.DEFAULT_TOKEN_LIFETIME, metavar="SECONDS",
                       help="how long a web API access token is valid (default: %(default)s)")
    serve.add_argument("--ready-file", type=Path, help="written (JSON with the base URLs) once every service listens")

    bump = commands.add_parser("bump", help="give one channel a new version in the data folder")
    bump.add_argument("profile", choices=release_tree.PROFILES)
    bump.add_argument("version", help="four dot-separated numbers, e.g. 1.0.4.3")
    bump.add_argument("--padding", help="add a file of this size (e.g. 300M; 0 removes it) to the channel")
    bump.add_argument("--data", type=Path, default=DEFAULT_DATA_DIR, help="data folder (default: %(default)s)")

    keygen = commands.add_parser("keygen", help="make the update-signing key pair unless it exists; print its folder")
    keygen.add_argument("--dir", type=Path, default=None,
                        help="(default: $VH_STANDIN_KEY_DIR, else build/standin-keys)")

    throttle = commands.add_parser("throttle", help="limit the master server's file downloads (a running server follows)")
    throttle.add_argument("rate", help="bytes per second with an optional K, M or G suffix; 0 turns the limit off")
    throttle.add_argument("--data", type=Path, default=DEFAULT_DATA_DIR, help="data folder (default: %(default)s)")

    hold = commands.add_parser("hold", help="hold release-file downloads or the pending replay until released "
                                            "(a running server follows)")
    hold.add_argument("what", choices=HOLDABLE)
    hold.add_argument("after", nargs="?",
                      help="downloads: bytes of each release file sent before it stops (K, M or G suffix)")
    hold.add_argument("--data", type=Path, default=DEFAULT_DATA_DIR, help="data folder (default: %(default)s)")

    release = commands.add_parser("release", help="let go what `hold` holds")
    release.add_argument("what", choices=(*HOLDABLE, "all"))
    release.add_argument("--data", type=Path, default=DEFAULT_DATA_DIR, help="data folder (default: %(default)s)")
    return parser


def main(argv: list[str]) -> int:
    parser = _parser()
    args = parser.parse_args(argv)
    if args.command == "serve":
        if (args.update_version is None) != (args.update_package is None):
            parser.error("--update-version and --update-package go together")
        if args.tamper_update and args.update_package is None:
            parser.error("--tamper-update needs --update-package")
        for port in (args.community_port, args.master_port):
            if not 0 <= port <= 65535:
                parser.error(f"bad port {port}")
        if args.token_lifetime <= 0:
            parser.error("--token-lifetime must be at least 1 second")
        return serve(args)
    if args.command == "throttle":
        return throttle(args)
    if args.command == "keygen":
        return keygen(args)
    if args.command == "hold":
        if (args.what == "downloads") != (args.after is not None):
            parser.error("hold downloads takes a byte count; hold replay takes none")
        return hold(args)
    if args.command == "release":
        return release(args)
    return bump(args)


def _fail(message: str) -> int:
    print(f"standin: {message}", file=sys.stderr)
    return 1


def bump(args: argparse.Namespace) -> int:
    try:
        padding = None if args.padding is None else release_tree.parse_size(args.padding)
        release_tree.bump(DataDir(args.data), args.profile, args.version, padding)
    except (release_tree.ReleaseError, OSError) as error:
        return _fail(str(error))
    print(f"standin: {args.profile} is now {args.version}", file=sys.stderr)
    return 0


def keygen(args: argparse.Namespace) -> int:
    try:
        pair = keys.ensure(args.dir or keys.default_folder())
    except (keys.KeyPairError, OSError) as error:
        return _fail(str(error))
    print(pair.folder)
    return 0


def throttle(args: argparse.Namespace) -> int:
    data = DataDir(args.data)
    try:
        rate = release_tree.parse_size(args.rate)
        data.create()
        write_atomic(data.throttle_file, (json.dumps({"bytes_per_second": rate}) + "\n").encode("utf-8"))
    except (release_tree.ReleaseError, OSError) as error:
        return _fail(str(error))
    print(f"standin: release files at {rate} bytes per second" if rate else "standin: release files unthrottled",
          file=sys.stderr)
    return 0


def _change_holds(data: DataDir, change) -> None:
    with data.locked():
        holds = data.holds()
        change(holds)
        write_atomic(data.holds_file, (json.dumps(holds, sort_keys=True) + "\n").encode("utf-8"))


def hold(args: argparse.Namespace) -> int:
    data = DataDir(args.data)
    try:
        value = release_tree.parse_size(args.after) if args.what == "downloads" else True
        _change_holds(data, lambda holds: holds.update({args.what: value}))
    except (release_tree.ReleaseError, OSError) as error:
        return _fail(str(error))
    print(f"standin: release files stop after {value} bytes" if args.what == "downloads"
          else "standin: the pending replay stays pending", file=sys.stderr)
    return 0


def release(args: argparse.Namespace) -> int:
    data = DataDir(args.data)
    names = HOLDABLE if args.what == "all" else (args.what,)
    try:
        _change_holds(data, lambda holds: [holds.pop(name, None) for name in names])
    except OSError as error:
        return _fail(str(error))
    print(f"standin: released {', '.join(names)}", file=sys.stderr)
    return 0


def serve(args: argparse.Namespace) -> int:
    # The ports are taken first: generating the release data can take long on a
    # busy machine, and a port that is taken fails the start at once.
    # Every service has bind() (raises OSError when its port is taken), start(),
    # stop() and describe() (its entries of the ready file); a UDP service fits the same.
    community_service = HttpService("community", args.community_port)
    master_service = HttpService("master", args.master_port)
    servers = game_servers.GameServers()
    services = [community_service, master_service, servers]
    bound = []
    try:
        for service in services:
            try:
                service.bind()
            except OSError as error:
                return _fail(f"{service.name}: cannot listen on port {service.requested_port}: {error.strerror}")
            bound.append(service)

        data = DataDir(args.data)
        try:
            versions = release_tree.ensure_release_trees(data)
            package = updates.prepare(data, args.update_version, args.update_package, args.tamper_update,
                                      args.key_dir or keys.default_folder())
        except (release_tree.ReleaseError, updates.UpdateError, OSError) as error:
            return _fail(str(error))

        store = accounts.AccountStore(args.token_lifetime)
        community_service.router = community.routes(data, package, store)
        master_service.router = master.routes(data, servers)
        stop = threading.Event()
        signal.signal(signal.SIGTERM, lambda *_: stop.set())
        signal.signal(signal.SIGINT, lambda *_: stop.set())
        for service in services:
            service.start()

        endpoints: dict = {}
        for service in services:
            endpoints.update(service.describe())
            print(f"standin: {service.name} on {service.base_url}", file=sys.stderr)
        channels = ", ".join(f"{p} {v}" for p, v in versions.items())
        print(f"standin: channels {channels}; data in {data.root}", file=sys.stderr)
        note = ""
        if args.token_lifetime <= accounts.REFRESH_LEAD:
            note = f"; the web interface refreshes {accounts.REFRESH_LEAD} s before expiry, so it will refresh without pause"
        print(f"standin: web API access tokens live {args.token_lifetime} s{note}", file=sys.stderr)
        if package is not None:
            print(f"standin: offering launcher update {package.version}"
                  f"{' (tampered)' if args.tamper_update else ''}", file=sys.stderr)

        if args.ready_file is not None:
            endpoints["pid"] = os.getpid()
            write_atomic(args.ready_file.resolve(), (json.dumps(endpoints) + "\n").encode("utf-8"))
        print("standin ready", flush=True)

        while not stop.wait(0.5):
            pass
        print("standin: stopping", file=sys.stderr)
        return 0
    finally:
        for service in reversed(bound):
            service.stop()
        if args.ready_file is not None:
            try:
                args.ready_file.unlink()
            except OSError:
                pass
