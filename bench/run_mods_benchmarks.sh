#!/usr/bin/env bash
# Mods benchmarks, each command called through the command table as the page calls it, side
# by side with the obvious outside tool, the two taking turns going first:
#   1. hash_file of a 1 GiB file                        vs  sha256sum
#   2. extract_mod_package of a ~600 MB zip, where a    vs  unzip -q, then cp of every file flat
#      download leaves it (.incoming/package)
#   3. enable_mod of two archives and 50 XML files,     vs  cp of the same files, then sync of each
#      ~600 MB                                               copy (enable_mod flushes each copy to
#                                                            disk before renaming it into place)
#   4. disable_mod of those copies                      vs  rm of the same copies
# Goal: each within 1.10x of its tool (medians). The driver checks what each command did; a
# command that hashed, unpacked, copied or removed nothing fails the run (exit 2), a missed
# goal exits 1. Prints one "@row|..." line per pair for scripts/bench.sh.
# BUILD_DIR: a Release build holding bench/vh_mods_bench (default: one made here). Needs about
# 5 GB of free space under BENCH_DIR (default: /work, else the system temp folder).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
base=${BENCH_DIR:-/work}
[ -d "$base" ] || base=${TMPDIR:-/tmp}

work=$(mktemp -d "$base/vh-mods-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$repo/bench/lib.sh"
bench=$(bench_binary vh_mods_bench)
# The driver's answer, or the run ends: a command that did nothing measured nothing.
driver() { "$bench" "$@" || nothing "vh_mods_bench $1 measured nothing"; }

echo "== test data"
mkdir -p "$work/src/pkg/Mod/config"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/big.bin"
head -c $((400 * 1024 * 1024)) /dev/urandom >"$work/src/pkg/Mod/resources_big.qvz"
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/src/pkg/Mod/resources_more.qvz"
for i in $(seq 1 50); do head -c 20000 /dev/urandom | base64 >"$work/src/pkg/Mod/config/f$i.xml"; done
(cd "$work/src/pkg" && zip -q -0 -r ../mod.zip Mod)

echo "== 1. hashing 1 GiB"
ours=""; theirs=""
expected=$(sha256sum "$work/big.bin" | cut -d' ' -f1)
hash_ours() {
    local out; out=$(driver hash "$work/big.bin")
    [ "${out#* }" = "$expected" ] || nothing "hash_file answered ${out#* }, not $expected"
    ours+=" ${out%% *}"
}
hash_theirs() { theirs+=" $(timed sha256sum "$work/big.bin")"; }
in_turns hash_ours hash_theirs
row "mods, hash_file, 1 GiB" s "$ours" "sha256sum" "$theirs" 1.10

launcher="$work/launcher"; data="$work/data"
echo "== 2-4. a ~600 MB package unpacked, enabled and disabled"
ex_ours=""; ex_theirs=""; en_ours=""; en_theirs=""; dis_ours=""; dis_theirs=""
unpack_ours() { ex_ours+=" $(driver extract "$launcher" m mod.zip | cut -d' ' -f1)"; }
unpack_theirs() {
    local out="$work/unzipped"
    rm -rf "$out" "$work/flat"; mkdir -p "$out" "$work/flat"
    ex_theirs+=" $(timed sh -c "unzip -q '$work/src/mod.zip' -d '$out' && find '$out' -type f -exec cp {} '$work/flat/' \;")"
}
copy_ours() { en_ours+=" $(driver enable "$launcher" "$data" m | cut -d' ' -f1)"; }
copy_theirs() {
    rm -rf "$work/copy"; mkdir -p "$work/copy"
    en_theirs+=" $(timed sh -c "cp '$launcher/mods/latest/m/'*.qvz '$launcher/mods/latest/m/'*.xml '$work/copy/' && sync '$work/copy/'*")"
}
remove_ours() { dis_ours+=" $(driver disable "$launcher" "$data" m | cut -d' ' -f1)"; }
remove_theirs() { dis_theirs+=" $(timed sh -c "rm '$work/copy/'*")"; }
fresh() {
    rm -rf "$launcher" "$data"
    mkdir -p "$launcher/mods/latest/m/.incoming/package" "$data"
    cp "$work/src/mod.zip" "$launcher/mods/latest/m/.incoming/package/"
}
# One package per turn: unpacked, enabled and disabled, each step beside its tool, the
# launcher first in every other turn.
for r in $(seq "${RUNS:-5}"); do
    fresh
    for step in unpack copy remove; do
        turn "${step}_ours" "${step}_theirs" "$r"
    done
done
row "mods, extract_mod_package" s "$ex_ours" "unzip -q + cp flat" "$ex_theirs" 1.10
row "mods, enable_mod" s "$en_ours" "cp + sync" "$en_theirs" 1.10
row "mods, disable_mod" s "$dis_ours" "rm" "$dis_theirs" 1.10
exit $missed
