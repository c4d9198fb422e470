#!/usr/bin/env python3
"""Start-up and bridge benchmark of the launcher.

Side by side in one run, the two taking turns going first:
  - the launcher versus a bare WebKitGTK window (bench/bare_webview) showing the same
    embedded interface, served over loopback HTTP, with the same environment and a bridge
    that answers at once as a fresh launcher without a network does: the time from process
    start to the first frame painted with the interface mounted, and to the first frame of
    the main screen once the splash has gone, with the peak memory (the program and its web
    processes) at that point. Both report with the launcher's own reporter;
  - the median round trip of a no-op command (`webview_healthy`) through the page bridge.
Goals: within 1.15x of the bare window (times and memory), a round trip under 1 ms.
Both windows report what they painted (the interface's script and the number of elements
mounted in its root); a run where the two differ, nothing mounted or the main screen never
came measured nothing (exit 2). A missed goal exits 1. Prints one "@row|..." line per pair
for scripts/bench.sh.
Run from the repository root after scripts/build.sh:  python3 bench/startup_bench.py
(BUILD_DIR: the build holding the program, default build/).
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.environ.get("BUILD_DIR", os.path.join(REPO, "build"))
LAUNCHER = os.path.join(BUILD, "src", "shell", "vornhold2-launcher")
BARE = os.path.join(BUILD, "bench", "bare_webview")
RUNS = int(os.environ.get("RUNS", "7"))
GOAL = 1.15


class NothingMeasured(Exception):
    pass


def measure(name, cmd, env):
    """One start: (first paint ms, main screen ms, peak KiB at the main screen, script, elements)."""
    out = subprocess.run(["xvfb-run", "-a", "dbus-run-session", "--", *cmd], env=env, capture_output=True,
                         text=True, timeout=120).stdout
    lines = [l for l in out.splitlines() if l.startswith("first-paint-ms=")]
    fields = [dict(kv.split("=", 1) for kv in l.split() if "=" in kv) for l in lines]
    first = next((f for f, l in zip(fields, lines) if " main-screen " not in l), None)
    main = next((f for f, l in zip(fields, lines) if " main-screen " in l), None)
    if not first or not main:
        raise NothingMeasured(f"{name} did not report its {'first paint' if not first else 'main screen'}: {out!r}")
    if first["script"] != main["script"] or first["script"] == "none" or int(main["root-elements"]) == 0:
        raise NothingMeasured(f"{name} did not show the web interface: {lines}")
    return (float(first["first-paint-ms"]), float(main["first-paint-ms"]), int(main["peak-rss-kb"]), main["script"],
            int(main["root-elements"]))


def startup():
    programs = [("launcher", [LAUNCHER]), ("bare WebKitGTK window", [BARE])]
    samples = {name: [] for name, _ in programs}
    # Taken in turns, so that a change in the machine's load falls on both alike.
    for run in range(RUNS):
        for name, cmd in programs if run % 2 == 0 else reversed(programs):
            home = tempfile.mkdtemp(prefix="vh-bench-")
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
                       XDG_CACHE_HOME=f"{home}/.cache", VH_BENCH_FIRST_PAINT="1")
            try:
                samples[name].append(measure(name, cmd, env))
            finally:
                subprocess.run(["rm", "-rf", home])
    scripts = {s[3] for runs in samples.values() for s in runs}
    if len(scripts) != 1:
        raise NothingMeasured(f"the two windows showed different bundles: {scripts}")
    return samples


ROUND_TRIP = r'''
import sys, json
sys.path.insert(0, %r)
from harness import Launcher
app = Launcher()
try:
    times = app.execute_async("""
        const done = arguments[0];
        (async () => {
            const ipc = window.__VH_IPC__, out = [];
            for (let i = 0; i < 100; i++) await ipc.invoke('webview_healthy', {});
            // The page's clock is coarse (1 ms), so time batches of 50 calls.
            for (let b = 0; b < 40; b++) {
                const t = performance.now();
                for (let i = 0; i < 50; i++) await ipc.invoke('webview_healthy', {});
                out.push((performance.now() - t) / 50);
            }
            done(out);
        })();
    """, timeout=120)
    print(json.dumps(times))
finally:
    app.close()
''' % os.path.join(REPO, "tests", "e2e")


def round_trip():
    out = subprocess.run(["xvfb-run", "-a", "dbus-run-session", "--", sys.executable, "-c", ROUND_TRIP],
                         env=dict(os.environ, VH_LAUNCHER_BIN=LAUNCHER), capture_output=True, text=True, timeout=300)
    try:
        times = json.loads(out.stdout.strip().splitlines()[-1])
    except (IndexError, ValueError):
        raise NothingMeasured(f"no round trips were timed: {out.stderr[-2000:]}")
    if len(times) != 40 or min(times) <= 0:
        raise NothingMeasured(f"the round trips measured nothing: {times}")
    return times


def row(path, unit, ours, yardstick, theirs, goal):
    """Prints the pair for scripts/bench.sh; True when the goal holds."""
    print(f"@row|{path}|{unit}|{statistics.median(ours):.3f}|{min(ours):.3f}|{yardstick}|"
          f"{statistics.median(theirs):.3f}|{min(theirs):.3f}|{goal:.2f}", flush=True)
    return statistics.median(ours) <= goal * statistics.median(theirs)


def main():
    try:
        samples = startup()
        times = round_trip()
    except NothingMeasured as e:
        print(e, file=sys.stderr)
        return 2
    launcher, bare = samples["launcher"], samples["bare WebKitGTK window"]
    print(f"{'program':<24}{'first paint (ms)':>18}{'main screen (ms)':>18}{'memory there (MiB)':>20}"
          f"{'elements mounted':>18}")
    for name, runs in samples.items():
        print(f"{name:<24}{statistics.median(s[0] for s in runs):>18.0f}{statistics.median(s[1] for s in runs):>18.0f}"
              f"{statistics.median(s[2] for s in runs) / 1024:>20.1f}{statistics.median(s[4] for s in runs):>18.0f}")
    print(f"both showed {launcher[0][3]}; median of {RUNS} starts each, taken in turns")
    ok = row("start-up to the first paint", "ms", [s[0] for s in launcher], "a bare WebKitGTK window",
             [s[0] for s in bare], GOAL)
    ok = row("start-up to the main screen", "ms", [s[1] for s in launcher], "a bare WebKitGTK window",
             [s[1] for s in bare], GOAL) and ok
    ok = row("peak memory at the main screen", "MiB", [s[2] / 1024 for s in launcher], "a bare WebKitGTK window",
             [s[2] / 1024 for s in bare], GOAL) and ok
    median, p95 = statistics.median(times), sorted(times)[int(len(times) * 0.95)]
    print(f"no-op command round trip: median {median:.3f} ms, p95 {p95:.3f} ms (40 batches of 50 calls)")
    ok = row("no-op command round trip", "ms", times, "limit of 1 ms", [1.0], 1.0) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
