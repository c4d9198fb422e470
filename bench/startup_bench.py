#!/usr/bin/env python3
"""Start-up and bridge benchmark of the launcher.

Side by side in one run:
  - time from process start to the first frame painted with the web interface mounted, and
    peak memory (the program and its web processes), of the launcher versus a bare WebKitGTK
    window (bench/bare_webview) showing the same embedded interface, served over loopback
    HTTP, with the same environment and a bridge that answers at once as a fresh launcher
    without a network does, so that it leaves the splash for the same main screen; the bare
    window stays open until that screen has painted and reports its memory then too;
  - the median round trip of a no-op command (`webview_healthy`) through the page bridge.
Both windows report what they painted (the interface's script and the number of elements
mounted in its root); a run where the two differ, or nothing mounted, is refused.
Run from the repository root after scripts/build.sh:  python3 bench/startup_bench.py
"""
import os
import statistics
import subprocess
import sys
import tempfile

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
LAUNCHER = os.path.join(REPO, "build", "src", "shell", "vornhold2-launcher")
BARE = os.path.join(REPO, "build", "bench", "bare_webview")
RUNS = int(os.environ.get("RUNS", "7"))


def measure(cmd, env):
    out = subprocess.run(["xvfb-run", "-a", "dbus-run-session", "--", *cmd], env=env, capture_output=True,
                         text=True, timeout=60).stdout
    lines = [l for l in out.splitlines() if l.startswith("first-paint-ms=")]
    fields = [dict(kv.split("=", 1) for kv in l.split() if "=" in kv) for l in lines]
    first = next(f for f, l in zip(fields, lines) if " main-screen " not in l)
    main = next((f for f, l in zip(fields, lines) if " main-screen " in l), None)
    return (float(first["first-paint-ms"]), int(first["peak-rss-kb"]), first["script"], int(first["root-elements"]),
            int(main["peak-rss-kb"]) if main else None)


def startup():
    programs = [("launcher", [LAUNCHER]), ("bare WebKitGTK window", [BARE])]
    samples = {name: [] for name, _ in programs}
    # Taken in turns, so that a change in the machine's load falls on both alike.
    for _ in range(RUNS):
        for name, cmd in programs:
            home = tempfile.mkdtemp(prefix="vh-bench-")
            env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_DATA_HOME=f"{home}/.local/share",
                       XDG_CACHE_HOME=f"{home}/.cache", VH_BENCH_FIRST_PAINT="1")
            samples[name].append(measure(cmd, env))
            subprocess.run(["rm", "-rf", home])
    rows = {}
    for name, runs in samples.items():
        scripts = {s[2] for s in runs}
        if len(scripts) != 1 or "none" in scripts or min(s[3] for s in runs) == 0:
            sys.exit(f"{name} did not show the web interface: {runs}")
        times = sorted(s[0] for s in runs)
        rows[name] = (statistics.median(times), statistics.median(s[1] for s in runs), scripts.pop(),
                      statistics.median(s[3] for s in runs), times[len(times) // 4], times[(3 * len(times)) // 4],
                      statistics.median(s[4] for s in runs) if all(s[4] for s in runs) else None)
    if rows["launcher"][2] != rows["bare WebKitGTK window"][2]:
        sys.exit(f"the two windows showed different bundles: {rows}")
    return rows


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
                         capture_output=True, text=True, timeout=300)
    times = __import__("json").loads(out.stdout.strip().splitlines()[-1])
    return statistics.median(times), sorted(times)[int(len(times) * 0.95)]


def main():
    rows = startup()
    print(f"{'program':<24}{'mounted paint (ms)':>20}{'quartiles (ms)':>18}{'peak memory (MiB)':>20}"
          f"{'elements mounted':>18}")
    for name, (ms, kb, _, elements, q1, q3, _main) in rows.items():
        print(f"{name:<24}{ms:>20.0f}{f'{q1:.0f}-{q3:.0f}':>18}{kb / 1024:>20.1f}{elements:>18.0f}")
    for name, row in rows.items():
        if row[6]:
            print(f"{name}: peak memory {row[6] / 1024:.1f} MiB once the main screen has painted")
    launcher, bare = rows["launcher"], rows["bare WebKitGTK window"]
    print(f"both showed {launcher[2]}; median of {RUNS} starts each, taken in turns")
    print(f"launcher vs bare: time {100 * (launcher[0] / bare[0] - 1):+.1f}%, "
          f"memory {100 * (launcher[1] / bare[1] - 1):+.1f}%")
    median, p95 = round_trip()
    print(f"no-op command round trip: median {median:.3f} ms, p95 {p95:.3f} ms (40 batches of 50 calls)")


if __name__ == "__main__":
    main()
