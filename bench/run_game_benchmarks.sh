#!/usr/bin/env bash
# Game installation benchmarks, each side by side with the obvious outside tool:
#   1. full install of a ~300 MB tar.gz through the command table
#                                          vs  curl -o f URL && tar -xzf f -C dir
#      and its unpacking alone (from "installing" to the answer) vs tar -xzf of the same
#      archive, with the bytes it read meanwhile per byte of the archive: one pass over
#      the archive, no listing pass before it, reads it once (about 1.00)
#   2. no-op patch over ~2 GB in 5000 files vs  openssl dgst -sha256 over the same files
#   3. patch of 2000 files of 4 KiB         vs  one curl invocation over one kept-alive connection
#   4. version scan of 8 MiB                 (goal: under 50 ms)
# Everything runs against a local HTTP server on 127.0.0.1. Needs about 3.5 GB of
# free space under BENCH_DIR (default: /work, else the system temp folder).
# JOBS bounds the build's parallel jobs; ONLY=install runs the first benchmark alone.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
base=${BENCH_DIR:-/work}
[ -d "$base" ] || base=${TMPDIR:-/tmp}
runs=${RUNS:-3}

avail_kb=$(df -Pk "$base" | awk 'NR==2 {print $4}')
if [ "$avail_kb" -lt $((5 * 1024 * 1024)) ]; then
    echo "Not enough free space under $base (need 5 GB):"; df -h "$base"; exit 1
fi

work=$(mktemp -d "$base/vh-game-bench-XXXXXX")
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== building (Release) in $work/build"
cmake -S "$repo" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVH_BUILD_TESTS=OFF \
    -DVH_BUILD_SHELL=OFF >/dev/null
ninja -C "$work/build" ${JOBS:+-j "$JOBS"} vh_game_bench >/dev/null
bin="$work/build/bench/vh_game_bench"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
best() { tr ' ' '\n' | grep -v '^$' | sort -g | head -1; }

mkdir -p "$work/www"
"$bin" serve "$work/www" >"$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")
url="http://127.0.0.1:$port"

# 1. Full install ---------------------------------------------------------------
echo "== 1. full install: preparing a ~300 MB tar.gz"
src="$work/build-src"
"$bin" mkfiles "$src/data" 260 1048576               # incompressible game data
for i in $(seq 40); do seq 1 200000 >"$src/data/text$i.txt"; done   # compressible text, ~50 MB
printf '#!/bin/sh\n' >"$src/vornhold2"
tar -czf "$work/www/Vornhold2CE.tar.gz" -C "$src" .
rm -rf "$src"
archive_mb=$(du -m "$work/www/Vornhold2CE.tar.gz" | cut -f1)
ours=""; ref=""; unpack=""; untar=""; reads=""
for _ in $(seq "$runs"); do
    rm -rf "$work/home"; sync
    out=$("$bin" install "$url/Vornhold2CE.tar.gz" "$work/home" | tail -1)
    ours+=" $(echo "$out" | cut -d' ' -f1)"; unpack+=" $(echo "$out" | cut -d' ' -f2)"
    reads+=" $(echo "$out" | cut -d' ' -f3)"
    rm -rf "$work/ref" "$work/f.tar.gz"; mkdir -p "$work/ref"; sync
    t0=$(now); curl -s -o "$work/f.tar.gz" "$url/Vornhold2CE.tar.gz" && tar -xzf "$work/f.tar.gz" -C "$work/ref"
    ref+=" $(elapsed "$t0")"
    rm -rf "$work/ref"; mkdir -p "$work/ref"; sync
    t0=$(now); tar -xzf "$work/f.tar.gz" -C "$work/ref"; untar+=" $(elapsed "$t0")"
done
install_ours=$(echo "$ours" | best); install_ref=$(echo "$ref" | best)
unpack_ours=$(echo "$unpack" | best); unpack_ref=$(echo "$untar" | best)
install_reads=$(echo "$reads" | tr ' ' '\n' | grep -v '^$' | sort -g | tail -1)
rm -rf "$work/home" "$work/ref" "$work/f.tar.gz" "$work/www/Vornhold2CE.tar.gz"
if ! awk -v r="$install_reads" -v u="$unpack_ours" 'BEGIN { exit !(r > 0 && u > 0) }'; then
    echo "the install measured nothing (unpacking $unpack_ours s, reads per archive byte $install_reads)"; exit 1
fi

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
if [ "${ONLY:-}" = install ]; then
    echo
    echo "best of $runs runs, seconds                      launcher   reference   ratio   goal"
    printf "1. full install, %4s MB tar.gz                 %8s   %9s   %5s   <= 1.10  (curl -o + tar -xzf)\n" \
        "$archive_mb" "$install_ours" "$install_ref" "$(ratio "$install_ours" "$install_ref")"
    printf "   its unpacking alone                          %8s   %9s   %5s   <= 1.10  (tar -xzf)\n" \
        "$unpack_ours" "$unpack_ref" "$(ratio "$unpack_ours" "$unpack_ref")"
    printf "   bytes read while unpacking per archive byte  %8s   %9s   %5s   ~ 1.00  (one pass, most of %s runs)\n" \
        "$install_reads" "-" "-" "$runs"
    exit 0
fi

# 2. No-op patch over ~2 GB ---------------------------------------------------------
echo "== 2. no-op patch: preparing 5000 files of 400 KiB"
"$bin" mkfiles "$work/game" 5000 409600
mkdir -p "$work/www/noop"
"$bin" manifest "$work/game" "$work/www/noop/manifest.json"   # also brings the files into the page cache
ours=""; ref=""
for _ in $(seq "$runs"); do
    out=$("$bin" patch "$url/noop/manifest.json" "$work/game" "$work/temp")
    [ "$(echo "$out" | cut -d' ' -f2-)" = "0 0" ] || { echo "patch did something: $out"; exit 1; }
    ours+=" $(echo "$out" | cut -d' ' -f1)"
    t0=$(now); (cd "$work/game" && find . -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null)
    ref+=" $(elapsed "$t0")"
done
noop_ours=$(echo "$ours" | best); noop_ref=$(echo "$ref" | best)
noop_gb=$(du -sm "$work/game" | awk '{printf "%.2f", $1 / 1024}')
rm -rf "$work/game"

# 3. Patch of 2000 small files ------------------------------------------------------
echo "== 3. small-file patch: preparing 2000 files of 4 KiB"
"$bin" mkfiles "$work/www/small/files" 2000 4096
"$bin" manifest "$work/www/small/files" "$work/www/small/manifest.json"
(cd "$work/www/small/files" && find . -type f | sed 's|^\./||' | sort) >"$work/small.list"
awk -v u="$url/small/files/" -v o="$work/curlout/" '{ print "url = \"" u $0 "\""; print "output = \"" o $0 "\"" }' \
    "$work/small.list" >"$work/curl.cfg"
ours=""; ref=""
for _ in $(seq "$runs"); do
    rm -rf "$work/smallgame"; mkdir -p "$work/smallgame"
    out=$("$bin" patch "$url/small/manifest.json" "$work/smallgame" "$work/temp")
    [ "$(echo "$out" | cut -d' ' -f2-)" = "2000 0" ] || { echo "patch did not repair 2000 files: $out"; exit 1; }
    ours+=" $(echo "$out" | cut -d' ' -f1)"
    rm -rf "$work/curlout"
    t0=$(now); curl -s --create-dirs -K "$work/curl.cfg"; ref+=" $(elapsed "$t0")"
done
small_ours=$(echo "$ours" | best); small_ref=$(echo "$ref" | best)
rm -rf "$work/smallgame" "$work/curlout" "$work/www/small"

# 4. Version scan ------------------------------------------------------------------
echo "== 4. version scan of 8 MiB"
find /usr/bin -maxdepth 1 -type f -size +100k -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 8388600 >"$work/vornhold2" || true
printf ' 2.1.0.7 ' >>"$work/vornhold2"
scan=$("$bin" scan "$work/vornhold2" 11)
scan_ms=$(echo "$scan" | cut -d' ' -f1); scan_found=$(echo "$scan" | cut -d' ' -f2)

echo
echo "best of $runs runs, seconds                      launcher   reference   ratio   goal"
printf "1. full install, %4s MB tar.gz                 %8s   %9s   %5s   <= 1.10  (curl -o + tar -xzf)\n" \
    "$archive_mb" "$install_ours" "$install_ref" "$(ratio "$install_ours" "$install_ref")"
printf "   its unpacking alone                          %8s   %9s   %5s   <= 1.10  (tar -xzf)\n" \
    "$unpack_ours" "$unpack_ref" "$(ratio "$unpack_ours" "$unpack_ref")"
printf "   bytes read while unpacking per archive byte  %8s   %9s   %5s   ~ 1.00  (one pass, most of %s runs)\n" \
    "$install_reads" "-" "-" "$runs"
printf "2. no-op patch, %s GB in 5000 files          %8s   %9s   %5s   <= 1.10  (openssl dgst -sha256)\n" \
    "$noop_gb" "$noop_ours" "$noop_ref" "$(ratio "$noop_ours" "$noop_ref")"
printf "3. patch of 2000 x 4 KiB files                  %8s   %9s   %5s   <= 1.10  (one curl, keep-alive)\n" \
    "$small_ours" "$small_ref" "$(ratio "$small_ours" "$small_ref")"
printf "4. version scan of 8 MiB (median of 11, ms)     %8s   %9s   %5s   < 50 ms  (found %s)\n" \
    "$scan_ms" "-" "-" "$scan_found"
