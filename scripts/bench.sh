#!/usr/bin/env bash
# Every benchmark of bench/ in one run and one table: each launcher path beside its yardstick
# (the obvious outside tool, a bare window, or a fixed limit), with the medians and minima of
# both sides, the ratio of the medians, the goal, pass or fail, and the machine's load while
# that benchmark ran (1-minute load average at its start and end). Each benchmark takes its
# pairs in turns and repeats them (RUNS and the benchmarks' own defaults).
#
# It builds what it needs first: the web bundle, then a Release build of the program and the
# benchmarks in build-bench/. The benchmarks then run in a network namespace of their own, so
# the stand-in's fixed ports never meet another run's and nothing here listens outside.
# Exits 1 when a row misses its goal, 2 when a benchmark measured nothing (its own check
# failed, or it printed no row). Not part of CI: it takes about half an hour and 10 GB of disk.
#
#   scripts/bench.sh                     everything
#   ONLY="server json" scripts/bench.sh  some: server json game mods ledger startup ui
#   JOBS (default 3) for the build; BENCH_DIR for the benchmarks' data (default /work or /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build="$repo/build-bench"
only=${ONLY:-server json game mods ledger startup ui}

if [ -z "${VH_BENCH_INSIDE:-}" ]; then
    echo "== building the web bundle and build-bench/ (Release)"
    [ -d ui/node_modules ] || (cd ui && npm ci --no-audit --no-fund >/dev/null)
    (cd ui && npm run --silent build >/dev/null)
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BUILD_UNIT_TESTS=OFF -DVH_DEBUG_INFO=OFF >/dev/null
    ninja -C "$build" -j "${JOBS:-3}" >/dev/null
    # A network namespace of its own, with only its loopback up.
    netns=(unshare --net)
    [ "$(id -u)" = 0 ] || netns=(unshare --net --map-root-user)
    if "${netns[@]}" true 2>/dev/null; then
        exec "${netns[@]}" env VH_BENCH_INSIDE=1 bash -c 'ip link set lo up && exec "$0"' "$repo/scripts/bench.sh"
    fi
    echo "warning: no network namespace could be made; the stand-in's fixed ports may meet another run's" >&2
    export VH_BENCH_INSIDE=1
fi

logs="$build/bench-logs/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$logs"
rows="$logs/rows"
: >"$rows"
load() { cut -d' ' -f1 /proc/loadavg; }
status=0

# run NAME COMMAND...: one benchmark, its output kept in the log folder and shown as it comes.
run() {
    local name=$1 rc=0 before after
    shift
    case " $only " in *" ${name%%-*} "*) ;; *) return 0 ;; esac
    echo "== $name: $*"
    before=$(load)
    "$@" 2>&1 | tee "$logs/$name.log" || rc=$?
    after=$(load)
    local found
    found=$(grep -c '^@row|' "$logs/$name.log" || true)
    { grep '^@row|' "$logs/$name.log" || true; } | sed "s/\$/|$before-$after|$name/" >>"$rows"
    if [ "$found" = 0 ] || [ "$rc" = 2 ]; then
        echo "@row|$name: measured nothing (exit $rc, see $logs/$name.log)|-|0|0|-|0|0|0|$before-$after|$name" >>"$rows"
        status=2
    elif [ "$rc" != 0 ] && [ "$rc" != 1 ]; then
        echo "@row|$name: ended with exit $rc (see $logs/$name.log)|-|0|0|-|0|0|0|$before-$after|$name" >>"$rows"
        status=2
    fi
}

export BUILD_DIR=$build
run server "$build/bench/vh_server_browser_bench"
run json "$build/bench/vh_json_strict_bench"
run game bash bench/run_game_benchmarks.sh
run mods bash bench/run_mods_benchmarks.sh
run ledger bash bench/run_ledger_benchmarks.sh
run startup python3 bench/startup_bench.py
# Five installs a side: both sides of one install vary by a fifth on a busy machine.
run ui env RUNS=5 PADDING=300M python3 bench/ui_install_bench.py
# The same with a small archive: there the interface's fixed cost around the command shows.
run ui-small env RUNS=5 PADDING=100M python3 bench/ui_install_bench.py

echo
echo "Benchmarks of $(git -C "$repo" rev-parse --short HEAD) on $(nproc) processors, $(date '+%Y-%m-%d %H:%M'); logs in $logs"
awk -F'|' '
    function show(v, unit) {
        if (unit == "s") return sprintf("%.3f s", v)
        if (unit == "ms") return sprintf(v >= 100 ? "%.0f ms" : "%.2f ms", v)
        if (unit == "MiB") return sprintf("%.1f MiB", v)
        if (unit == "-") return "-"
        return sprintf("%g %s", v, unit)
    }
    BEGIN {
        printf "%-58s %-22s %-30s %-22s %7s %6s %-7s %s\n", "path", "launcher median (min)", "yardstick",
               "its median (min)", "ratio", "goal", "result", "load"
    }
    {
        path = $2; unit = $3; lmed = $4 + 0; lmin = $5 + 0; yname = $6; ymed = $7 + 0; ymin = $8 + 0; goal = $9 + 0
        # A goal of "-": a pair shown for comparison, which only has to have measured something.
        shown = ($9 == "-")
        measured = (unit != "-" && lmed > 0 && ymed > 0)
        ok = measured && (shown || lmed / ymed <= goal)
        ratio = (ymed > 0) ? sprintf("%.2fx", lmed / ymed) : "-"
        printf "%-58s %-22s %-30s %-22s %7s %6s %-7s %s\n", path, show(lmed, unit) " (" show(lmin, unit) ")", yname,
               show(ymed, unit) " (" show(ymin, unit) ")", ratio, (goal > 0 ? sprintf("%.2fx", goal) : "-"),
               (!measured ? (unit == "-" ? "NOTHING" : "FAIL") : (shown ? "shown" : (ok ? "pass" : "FAIL"))), $10
        if (!ok) failed = 1
    }
    END { exit failed }
' "$rows" || { [ "$status" = 0 ] && status=1; }
exit "$status"
