#!/usr/bin/env bash
# The ledger's own costs, each side by side with the obvious outside tool:
#   1. placing two archives and 50 XML files (~300 MB) in one transaction,
#      hashing while copying  vs  cp of the same files, then sync of each copy
#   2. withdrawing them again (set aside, removed, nothing to put back)  vs  rm of a cp'd set
#   3. recording 20000 small files as an unpacker writes them  vs  the same writes unrecorded
#   4. opening the ledger those 20000 files left
# Needs about 1 GB of free space under BENCH_DIR (default: /work, else the system temp folder).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
base=${BENCH_DIR:-/work}
[ -d "$base" ] || base=${TMPDIR:-/tmp}
runs=${RUNS:-3}

work=$(mktemp -d "$base/vh-ledger-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== building (Release) in $work/build"
cmake -S "$repo" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BUILD_TESTS=OFF \
    -DVH_BUILD_SHELL=OFF >/dev/null
ninja -C "$work/build" -j "${JOBS:-$(nproc)}" vh_ledger_bench >/dev/null
bench="$work/build/bench/vh_ledger_bench"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }

echo "== test data"
mkdir -p "$work/src"
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/src/resources_big.qvz"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/src/resources_more.qvz"
for i in $(seq 1 50); do head -c 20000 /dev/urandom | base64 >"$work/src/f$i.xml"; done

echo "== 1. placing ~300 MB / 2. withdrawing it"
place=(); cp_sync=(); withdraw=(); rm_=()
for _ in $(seq "$runs"); do
    rm -rf "$work/launcher" "$work/root" "$work/copy"
    mkdir -p "$work/launcher" "$work/copy"
    place+=("$("$bench" place "$work/launcher" "$work/root" "$work/src")")
    cp_sync+=("$(timed sh -c "cp '$work/src/'* '$work/copy/' && sync '$work/copy/'*")")
    withdraw+=("$("$bench" withdraw "$work/launcher" "$work/root")")
    rm_+=("$(timed sh -c "rm '$work/copy/'*")")
done
printf 'place     %s s   cp + sync  %s s\n' "$(printf '%s\n' "${place[@]}" | median)" \
    "$(printf '%s\n' "${cp_sync[@]}" | median)"
printf 'withdraw  %s s   rm         %s s\n' "$(printf '%s\n' "${withdraw[@]}" | median)" \
    "$(printf '%s\n' "${rm_[@]}" | median)"

echo "== 3. recording 20000 files as they land / 4. opening their ledger"
with=(); without=(); opened=()
for _ in $(seq "$runs"); do
    rm -rf "$work/launcher" "$work/root" "$work/root-plain"
    mkdir -p "$work/launcher"
    read -r w wo < <("$bench" land "$work/launcher" "$work/root" 20000 4096)
    with+=("$w"); without+=("$wo")
    read -r o _ < <("$bench" open "$work/launcher" "$work/root")
    opened+=("$o")
done
printf 'recorded writes  %s s   plain writes  %s s\n' "$(printf '%s\n' "${with[@]}" | median)" \
    "$(printf '%s\n' "${without[@]}" | median)"
printf 'open (20000 entries)  %s s\n' "$(printf '%s\n' "${opened[@]}" | median)"
