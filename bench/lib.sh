# What the shell benchmarks share; sourced, with `repo` and `work` set.

# The benchmark program TARGET: from BUILD_DIR when given, else built here (Release,
# with at most JOBS jobs when given).
bench_binary() {
    if [ -n "${BUILD_DIR:-}" ]; then
        echo "$BUILD_DIR/bench/$1"
        return
    fi
    echo "== building (Release) in $work/build" >&2
    cmake -S "$repo" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BUILD_TESTS=OFF \
        -DVH_BUILD_SHELL=OFF >/dev/null
    ninja -C "$work/build" ${JOBS:+-j "$JOBS"} "$1" >/dev/null
    echo "$work/build/bench/$1"
}

# The median and the least of samples given as words.
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
least() { tr ' ' '\n' | grep -v '^$' | sort -g | head -1; }

# A run that did not do what it times measured nothing.
nothing() {
    echo "$*" >&2
    exit 2
}

# Seconds an outside tool took; a tool that fails measured nothing.
timed() {
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null || nothing "$* failed"
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}

# row PATH UNIT LAUNCHER-SAMPLES YARDSTICK YARDSTICK-SAMPLES GOAL: the pair's line for
# scripts/bench.sh; `missed` becomes 1 when the ratio of the medians is over the goal. A GOAL
# of "-" shows the pair for comparison only; it still needs both sides measured.
missed=0
row() {
    local l r
    l=$(echo "$3" | median)
    r=$(echo "$5" | median)
    printf '%s: %s %s (min %s) against %s %s %s (min %s)\n' "$1" "$l" "$2" "$(echo "$3" | least)" "$4" "$r" "$2" \
        "$(echo "$5" | least)"
    printf '@row|%s|%s|%s|%s|%s|%s|%s|%s\n' "$1" "$2" "$l" "$(echo "$3" | least)" "$4" "$r" "$(echo "$5" | least)" "$6"
    awk -v l="$l" -v r="$r" -v g="$6" 'BEGIN { exit !(l > 0 && r > 0 && (g == "-" || l / r <= g)) }' || missed=1
}

# Turn $3 of the pair of shell functions $1 and $2: $1 first in odd turns. Each side
# starts once the data written before it is on disk (untimed), so neither pays for
# what the other, or an earlier benchmark, left to write out.
turn() {
    if [ $(($3 % 2)) = 1 ]; then sync; "$1"; sync; "$2"; else sync; "$2"; sync; "$1"; fi
}

# Runs the shell functions $1 and $2 in turns, RUNS times (default 5).
in_turns() {
    local r
    for r in $(seq "${RUNS:-5}"); do turn "$1" "$2" "$r"; done
}
