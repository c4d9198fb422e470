#!/usr/bin/env python3
"""Install of a ~300 MB archive through the interface versus the native command alone.

Side by side in one run, against the local stand-in (default ports, a private data
folder with the stable channel padded to PADDING):
  - curl -o + tar -xzf of the archive (the obvious outside tool);
  - the native command alone: `download_and_install` called through the page bridge, with the
    arguments the page's install task sends;
  - the interface: a click on the channel's Install button until the button reads Play
    (the task queue, progress events with their 25 ms throttle, the downloads state, the
    history and the version record included).
The native command and the interface take turns going first, so that a change in the
machine's load or a warm page cache falls on both alike. Both are timed in the page: the
native command from its call to its answer, the interface from the click the page receives
to the moment the play button's row turns to Play (seen by a mutation observer, not by
polling). While the interface install runs, the page records the time between animation frames
(requestAnimationFrame) and the progress events it received; the worst frame is
compared with the same recording on the idle page and during the native command
alone (the same load on the machine, with no task on the page to update).

Goal: through the interface within 1.10x of the native command (medians). Each install is
checked (the game is there afterwards); a run that installed nothing, or whose interface never
reached Play, measured nothing (exit 2); a missed goal exits 1. Prints one "@row|..." line for
scripts/bench.sh. The stand-in takes its fixed ports: run it where no other stand-in runs (the
network namespace of scripts/bench.sh).

Run from the repository root after scripts/build.sh:  python3 bench/ui_install_bench.py
(it starts itself under xvfb-run and dbus-run-session). RUNS (default 3), PADDING
(default 300M), BENCH_DIR (default: the system temp folder) and BUILD_DIR (the build holding
the program, default build/) tune it.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
if os.environ.get("BUILD_DIR"):
    os.environ["VH_LAUNCHER_BIN"] = os.path.join(os.environ["BUILD_DIR"], "src", "shell", "vornhold2-launcher")

RUNS = int(os.environ.get("RUNS", "3"))
PADDING = os.environ.get("PADDING", "300M")
ARCHIVE = "http://127.0.0.1:8781/lr1/x86_64/latest/Vornhold2CE.tar.gz"
MANIFEST = "http://127.0.0.1:8781/lr1/x86_64/latest/manifest.json"
GAME = {"appName": "Vornhold 2", "profile": "latest"}

FRAME_RECORDER = """
    window.__frames = [];
    window.__progressEvents = 0;
    window.__stopProgress = window.__VH_IPC__.listen('progress_info', () => window.__progressEvents++);
    let last = performance.now();
    window.__recording = true;
    const generation = (window.__generation = (window.__generation || 0) + 1);
    const tick = (now) => {
        window.__frames.push(now - last);
        last = now;
        if (window.__recording && window.__generation === generation) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
"""
# Times the native command in the page, from the call to its answer.
NATIVE_INSTALL = """
    const [args, done] = arguments;
    const t = performance.now();
    window.__VH_IPC__.invoke('download_and_install', args).then(
        () => done(['ok', (performance.now() - t) / 1000]),
        (e) => done(['err', e]));
"""
# Arms an observer that notes when the play button's row turns to `row`, and the start: the
# next click the page receives (so the driver's own round trips are not counted).
ARM_ROW_WATCH = """
    const row = arguments[0];
    const rowNow = () => document.querySelector('[data-testid=play-button]')?.dataset.row ?? null;
    window.__rowReached = new Promise((resolve) => {
        const observer = new MutationObserver(() => {
            if (rowNow() === row) {
                observer.disconnect();
                resolve(performance.now());
            }
        });
        observer.observe(document.body, {subtree: true, childList: true, attributes: true,
                                         attributeFilter: ['data-row']});
    });
    window.__rowWatchStart = null;
    document.addEventListener('click', () => { window.__rowWatchStart = performance.now(); },
                              {capture: true, once: true});
"""
# Waits for the armed observer: seconds from the start to the row's change.
ROW_REACHED = """
    const done = arguments[0];
    window.__rowReached.then((at) => done((at - window.__rowWatchStart) / 1000));
"""
FRAME_RESULT = """
    window.__recording = false;
    window.__stopProgress();
    return [window.__frames.slice(1), window.__progressEvents];
"""


def inner():
    from harness import STANDIN, Launcher, Standin, wait_until

    work = tempfile.mkdtemp(prefix="vh-ui-bench-", dir=os.environ.get("BENCH_DIR"))
    data = os.path.join(work, "standin")
    started = time.monotonic()
    subprocess.run([sys.executable, STANDIN, "bump", "latest", "1.0.4.2", "--padding", PADDING, "--data", data],
                   check=True, timeout=900)
    standin = Standin(data)
    print(f"stand-in ready with a {PADDING} channel in {time.monotonic() - started:.0f} s")
    size = os.path.getsize(os.path.join(data, "master", "lr1", "x86_64", "latest", "Vornhold2CE.tar.gz"))
    app = Launcher()
    rows = {"curl + tar": [], "native command alone": [], "through the interface": []}
    frames_install, frames_native, frames_idle, events = [], [], [], []
    try:
        app.wait_for_script("return !document.querySelector('[data-testid=splash]')", timeout=20)
        app.invoke("set_download_location", {})  # the first-run choice, as the dialog's Okay makes it
        play_row = "return document.querySelector('[data-testid=play-button]')?.dataset.row ?? null"

        def is_row(row):
            return app.execute(play_row) == row

        def installed():
            kind, value = app.invoke("exists", GAME)
            if kind != "ok" or value is not True:
                raise NothingMeasured(f"the game is not there after the install: {kind} {value}")

        def uninstall_natively():
            kind, value = app.invoke("uninstall", {**GAME, "manifestUrl": MANIFEST}, timeout=120)
            assert kind == "ok", value

        def uninstall_through_the_interface():
            app.click(css="[data-testid=play-button] button[aria-label=More]")
            app.click(xpath="//*[@role='menuitem'][normalize-space()='Uninstall']")
            app.execute(ARM_ROW_WATCH, "install")
            app.click(xpath="//*[@role='dialog']//button[.//*[@data-testid='button-colour'][normalize-space()='Uninstall']]")
            app.execute_async(ROW_REACHED, timeout=120)

        wait_until(lambda: is_row("install"), 30, 0.05, what="the install button")

        for run in range(RUNS):
            # The outside tool; it also warms the page cache of the stand-in's archive.
            out = os.path.join(work, "curl")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            t = time.monotonic()
            subprocess.run(["curl", "-sf", "-o", os.path.join(out, "a.tar.gz"), ARCHIVE], check=True)
            subprocess.run(["tar", "-xzf", os.path.join(out, "a.tar.gz"), "-C", out], check=True)
            rows["curl + tar"].append(time.monotonic() - t)
            shutil.rmtree(out)

            def native_side():
                app.execute(FRAME_RECORDER)
                # The very arguments the page's install task sends, the release's manifest included
                # (the native command looks for files in the game's way with it before the download).
                kind, value = app.execute_async(
                    NATIVE_INSTALL, {**GAME, "zipUrls": [ARCHIVE], "sigUrls": [], "manifestUrl": MANIFEST},
                    timeout=600)
                if kind != "ok":
                    raise NothingMeasured(f"the native install failed: {value}")
                installed()
                rows["native command alone"].append(value)
                frames, _ = app.execute(FRAME_RESULT)
                frames_native.extend(frames)
                uninstall_natively()  # the interface did not see this install: it still offers Install

                # The idle page, once settled, for as long as the last native install took.
                time.sleep(1)
                app.execute(FRAME_RECORDER)
                time.sleep(rows["native command alone"][-1])
                idle, _ = app.execute(FRAME_RESULT)
                frames_idle.extend(idle)

            def interface_side():
                app.execute(FRAME_RECORDER)
                app.execute(ARM_ROW_WATCH, "play")
                app.click(css="[data-testid=play-button] button")
                rows["through the interface"].append(app.execute_async(ROW_REACHED, timeout=600))
                installed()
                frames, count = app.execute(FRAME_RESULT)
                frames_install.extend(frames)
                events.append((count, rows["through the interface"][-1]))
                uninstall_through_the_interface()

            sides = [native_side, interface_side]
            for side in sides if run % 2 == 0 else reversed(sides):
                side()
            print(f"run {run + 1}/{RUNS} done")
    finally:
        app.close()
        standin.stop()
        shutil.rmtree(work, ignore_errors=True)

    mib = size / (1 << 20)
    print(f"\nInstall of a {mib:.0f} MiB archive from the local stand-in, {RUNS} runs (median, min..max):")
    native = statistics.median(rows["native command alone"])
    if native <= 0 or len(rows["through the interface"]) != RUNS:
        raise NothingMeasured(f"nothing was timed: {rows}")
    for name, samples in rows.items():
        median = statistics.median(samples)
        extra = "" if name == "curl + tar" else f"  ({median / native:.2f}x the native command)"
        print(f"  {name:24s} {median:6.2f} s  ({min(samples):.2f}..{max(samples):.2f}){extra}  "
              f"{mib / median:6.1f} MiB/s")

    def frame_line(name, frames):
        frames = sorted(frames)
        p99 = frames[int(len(frames) * 0.99) - 1] if frames else 0
        long = sum(1 for f in frames if f > 50)
        print(f"  {name:24s} {len(frames):6d} frames, median {statistics.median(frames):5.1f} ms, "
              f"p99 {p99:5.1f} ms, worst {frames[-1]:6.1f} ms, {long} over 50 ms")

    print("\nAnimation frames of the page (requestAnimationFrame intervals):")
    frame_line("idle", frames_idle)
    frame_line("during the native command", frames_native)
    frame_line("during the UI install", frames_install)
    rate = statistics.median(c / s for c, s in events)
    print(f"  progress_info events received during the UI install: {rate:.0f} per second (median)")
    ours, theirs = rows["through the interface"], rows["native command alone"]
    print(f"@row|install through the interface, {mib:.0f} MiB|s|{statistics.median(ours):.3f}|{min(ours):.3f}|"
          f"the native command alone|{native:.3f}|{min(theirs):.3f}|1.10", flush=True)
    return statistics.median(ours) <= 1.10 * native


class NothingMeasured(Exception):
    pass


if __name__ == "__main__":
    if os.environ.get("VH_BENCH_INNER"):
        try:
            sys.exit(0 if inner() else 1)
        except Exception as e:  # anything that kept a side from being timed
            print(f"measured nothing: {e!r}", file=sys.stderr)
            sys.exit(2)
    else:
        env = dict(os.environ, VH_BENCH_INNER="1")
        sys.exit(subprocess.run(["xvfb-run", "-a", "dbus-run-session", "--", sys.executable, __file__],
                                env=env).returncode)
