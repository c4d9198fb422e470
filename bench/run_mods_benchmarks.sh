#!/usr/bin/env bash
# Mods benchmarks, each side by side with the obvious outside tool:
#   1. hash_file of a 1 GiB file                 vs  sha256sum
#   2. extract_mod_package of a ~600 MB zip      vs  unzip -q, then cp of every file flat
#   3. enable_mod of two archives and 50 XML files, ~600 MB  vs  cp of the same files, then
#      sync of each copy (enable_mod flushes each copy to disk before renaming it into place,
#      so a cp that leaves its copies in the page cache is no fair yardstick)
# Needs about 4 GB of free space under BENCH_DIR (default: /work, else the system temp folder).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
base=${BENCH_DIR:-/work}
[ -d "$base" ] || base=${TMPDIR:-/tmp}
runs=${RUNS:-3}

work=$(mktemp -d "$base/vh-mods-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== building (Release) in $work/build"
cmake -S "$repo" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BUILD_TESTS=OFF \
    -DVH_BUILD_SHELL=OFF >/dev/null
ninja -C "$work/build" vh_mods_bench >/dev/null
bench="$work/build/bench/vh_mods_bench"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
timed() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }

echo "== test data"
mkdir -p "$work/src/pkg/Mod/config"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/big.bin"
head -c $((400 * 1024 * 1024)) /dev/urandom >"$work/src/pkg/Mod/resources_big.qvz"
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/src/pkg/Mod/resources_more.qvz"
for i in $(seq 1 50); do head -c 20000 /dev/urandom | base64 >"$work/src/pkg/Mod/config/f$i.xml"; done
(cd "$work/src/pkg" && zip -q -0 -r ../mod.zip Mod)

echo "== 1. hashing 1 GiB"
ours=(); theirs=()
for _ in $(seq "$runs"); do
    ours+=("$("$bench" hash "$work/big.bin")")
    theirs+=("$(timed sha256sum "$work/big.bin")")
done
printf 'hash_file  %s s   sha256sum  %s s\n' "$(printf '%s\n' "${ours[@]}" | median)" \
    "$(printf '%s\n' "${theirs[@]}" | median)"

echo "== 2. unpacking a ~600 MB zip flat"
ours=(); theirs=()
for _ in $(seq "$runs"); do
    launcher="$work/launcher"; rm -rf "$launcher"; mkdir -p "$launcher/mods/latest/m"
    cp "$work/src/mod.zip" "$launcher/mods/latest/m/"
    ours+=("$("$bench" extract "$launcher" m mod.zip)")
    out="$work/unzipped"; rm -rf "$out" "$work/flat"; mkdir -p "$out" "$work/flat"
    theirs+=("$(timed sh -c "unzip -q '$work/src/mod.zip' -d '$out' && find '$out' -type f -exec cp {} '$work/flat/' \;")")
done
printf 'extract_mod_package  %s s   unzip + cp  %s s\n' "$(printf '%s\n' "${ours[@]}" | median)" \
    "$(printf '%s\n' "${theirs[@]}" | median)"

echo "== 3. enabling ~600 MB of archives"
ours=(); theirs=()
for _ in $(seq "$runs"); do
    rm -rf "$work/data"; mkdir -p "$work/data"
    ours+=("$("$bench" enable "$launcher" "$work/data" m)")
    rm -rf "$work/copy"; mkdir -p "$work/copy"
    theirs+=("$(timed sh -c "cp '$launcher/mods/latest/m/'* '$work/copy/' && sync '$work/copy/'*")")
done
printf 'enable_mod  %s s   cp + sync  %s s\n' "$(printf '%s\n' "${ours[@]}" | median)" \
    "$(printf '%s\n' "${theirs[@]}" | median)"
