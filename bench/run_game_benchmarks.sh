#!/usr/bin/env bash
# Game installation benchmarks, each side by side with the obvious outside tool, the two
# taking turns going first:
#   1. full install of a ~300 MB tar.gz through the command table
#                                          vs  curl -o f URL && tar -xzf f -C dir
#      its unpacking alone (from "installing" to the answer) vs tar -xzf of the same archive,
#      and the bytes it reads meanwhile per byte of the archive against one pass over it
#      (an install that listed the archive before unpacking it would read it twice)
#   2. no-op patch over ~2 GB in 5000 files vs  openssl dgst -sha256 over the same files
#   3. patch of 2000 files of 4 KiB         vs  one curl invocation over one kept-alive connection
#      (15 turns unless RUNS says otherwise)
#   4. version scan of 8 MiB                 (goal: under 50 ms)
# Goals: 1-3 within 1.10x of the tool (medians). Each run checks what the launcher did (every
# file installed, nothing patched where nothing differs, 2000 files written, the version
# found); a run that did not do it measured nothing (exit 2), a missed goal exits 1. Prints
# one "@row|..." line per pair for scripts/bench.sh.
# Everything runs against a local HTTP server on 127.0.0.1 (a free port). BUILD_DIR: a
# Release build holding bench/vh_game_bench (default: one made here). Needs about 5 GB of
# free space under BENCH_DIR (default: /work, else the system temp folder). INSTALL_ONLY=1
# runs the first benchmark alone.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
base=${BENCH_DIR:-/work}
[ -d "$base" ] || base=${TMPDIR:-/tmp}

avail_kb=$(df -Pk "$base" | awk 'NR==2 {print $4}')
if [ "$avail_kb" -lt $((5 * 1024 * 1024)) ]; then
    echo "Not enough free space under $base (need 5 GB):"; df -h "$base"; exit 2
fi

work=$(mktemp -d "$base/vh-game-bench-XXXXXX")
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

. "$repo/bench/lib.sh"
bin=$(bench_binary vh_game_bench)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
# Files below a folder, and their bytes.
tally() { find "$1" -type f -printf '%s\n' | awk '{n++; s+=$1} END {printf "%d %d", n, s}'; }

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
release=$(tally "$src/data")
tar -czf "$work/www/Vornhold2CE.tar.gz" -C "$src" .
rm -rf "$src"
archive_mb=$(du -m "$work/www/Vornhold2CE.tar.gz" | cut -f1)
ours=""; ref=""; unpack=""; untar=""; reads=""
install_ours() {
    rm -rf "$work/home"; sync
    local out; out=$("$bin" install "$url/Vornhold2CE.tar.gz" "$work/home" | tail -1) || nothing "the install failed"
    ours+=" $(echo "$out" | cut -d' ' -f1)"; unpack+=" $(echo "$out" | cut -d' ' -f2)"
    reads+=" $(echo "$out" | cut -d' ' -f3)"
    [ "$(tally "$work/home/game/data")" = "$release" ] ||
        nothing "the install did not unpack the release's data ($(tally "$work/home/game/data") against $release)"
    awk -v r="$(echo "$out" | cut -d' ' -f3)" 'BEGIN { exit !(r > 0) }' || nothing "the install read nothing: $out"
}
install_ref() {
    rm -rf "$work/ref" "$work/f.tar.gz"; mkdir -p "$work/ref"; sync
    local t0; t0=$(now)
    curl -sf -o "$work/f.tar.gz" "$url/Vornhold2CE.tar.gz" && tar -xzf "$work/f.tar.gz" -C "$work/ref"
    ref+=" $(elapsed "$t0")"
    rm -rf "$work/ref"; mkdir -p "$work/ref"; sync
    untar+=" $(timed tar -xzf "$work/f.tar.gz" -C "$work/ref")"
}
in_turns install_ours install_ref
row "full install, $archive_mb MB tar.gz" s "$ours" "curl -o + tar -xzf" "$ref" 1.10
row "unpacking of that install" s "$unpack" "tar -xzf" "$untar" 1.10
row "archive bytes read while unpacking, per byte" x "$reads" "one pass" "1.00" 1.05
rm -rf "$work/home" "$work/ref" "$work/f.tar.gz" "$work/www/Vornhold2CE.tar.gz"
[ -n "${INSTALL_ONLY:-}" ] && exit $missed

# 2. No-op patch over ~2 GB ---------------------------------------------------------
echo "== 2. no-op patch: preparing 5000 files of 400 KiB"
"$bin" mkfiles "$work/game" 5000 409600
mkdir -p "$work/www/noop" "$work/temp"
"$bin" manifest "$work/game" "$work/www/noop/manifest.json"   # also brings the files into the page cache
noop_gb=$(du -sm "$work/game" | awk '{printf "%.2f", $1 / 1024}')
ours=""; ref=""
noop_ours() {
    local out; out=$("$bin" patch "$url/noop/manifest.json" "$work/game" "$work/temp") || nothing "the patch failed"
    [ "$(echo "$out" | cut -d' ' -f2-)" = "0 0" ] || nothing "the no-op patch did something: $out"
    ours+=" $(echo "$out" | cut -d' ' -f1)"
}
noop_ref() {
    local t0; t0=$(now)
    (cd "$work/game" && find . -type f -print0 | xargs -0 openssl dgst -sha256 >/dev/null)
    ref+=" $(elapsed "$t0")"
}
in_turns noop_ours noop_ref
row "no-op patch, $noop_gb GB in 5000 files" s "$ours" "openssl dgst -sha256" "$ref" 1.10
rm -rf "$work/game"

# 3. Patch of 2000 small files ------------------------------------------------------
echo "== 3. small-file patch: preparing 2000 files of 4 KiB"
"$bin" mkfiles "$work/www/small/files" 2000 4096
"$bin" manifest "$work/www/small/files" "$work/www/small/manifest.json"
(cd "$work/www/small/files" && find . -type f | sed 's|^\./||' | sort) >"$work/small.list"
awk -v u="$url/small/files/" -v o="$work/curlout/" '{ print "url = \"" u $0 "\""; print "output = \"" o $0 "\"" }' \
    "$work/small.list" >"$work/curl.cfg"
ours=""; ref=""
small_ours() {
    rm -rf "$work/smallgame"; mkdir -p "$work/smallgame"
    local out; out=$("$bin" patch "$url/small/manifest.json" "$work/smallgame" "$work/temp") || nothing "the patch failed"
    [ "$(echo "$out" | cut -d' ' -f2-)" = "2000 0" ] || nothing "the patch did not repair 2000 files: $out"
    [ "$(find "$work/smallgame" -type f -size 4096c | wc -l)" -ge 2000 ] || nothing "the patch wrote fewer than 2000 files"
    ours+=" $(echo "$out" | cut -d' ' -f1)"
}
small_ref() {
    rm -rf "$work/curlout"
    local t0; t0=$(now)
    curl -s --create-dirs -K "$work/curl.cfg"
    ref+=" $(elapsed "$t0")"
}
# Each turn takes under a second, and on a busy virtual machine both sides swing by a
# third from turn to turn: fifteen turns keep the medians from following the swings.
RUNS=${RUNS:-15} in_turns small_ours small_ref
row "patch of 2000 x 4 KiB files" s "$ours" "one curl, keep-alive" "$ref" 1.10
rm -rf "$work/smallgame" "$work/curlout" "$work/www/small"

# 4. Version scan ------------------------------------------------------------------
echo "== 4. version scan of 8 MiB"
find /usr/bin -maxdepth 1 -type f -size +100k -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c 8388600 >"$work/vornhold2" || true
printf ' 2.1.0.7 ' >>"$work/vornhold2"
scan=$("$bin" scan "$work/vornhold2" 11) || nothing "the version scan failed"
[ "$(echo "$scan" | cut -d' ' -f2)" = "2.1.0.7" ] || nothing "the version scan did not find 2.1.0.7: $scan"
row "version scan of 8 MiB (median of 11)" ms "$(echo "$scan" | cut -d' ' -f1)" "limit of 50 ms" 50 1.00
exit $missed
