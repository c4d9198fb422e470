#!/usr/bin/env bash
# The ledger's own costs, each side by side with the obvious outside tool, the two taking turns
# going first:
#   1. placing two archives and 50 XML files (~300 MB) in one transaction,
#      hashing while copying  vs  cp of the same files, then sync of each copy
#   2. withdrawing them again (set aside, removed, nothing to put back)  vs  rm of a cp'd set
#   3. recording 20000 small files as an unpacker writes them  vs  the same writes unrecorded
#   4. opening the ledger those 20000 files left (a figure, no yardstick)
#   5. a look at that ledger as `exists` takes it  vs  the same look at a ledger of 20 files
#   6. a look while an install of 20000 files appends to its ledger (200 looks spread over it)
#      vs  the same look at a ledger of 20 files at rest, taken beside each of them
# Goal: 1-2 within 1.10x of the tool (medians), 5 and 6 within 1.50x; 3 is shown for comparison (the install's own
# goal, against tar, is in run_game_benchmarks.sh). The driver fails when it did not do the work
# it times: the run then measured nothing (exit 2); a missed goal exits 1. Prints one
# "@row|..." line per pair for scripts/bench.sh. BUILD_DIR: a Release build holding
# bench/vh_ledger_bench (default: one made here). Needs about 1 GB of free space under
# BENCH_DIR (default: /work, else the system temp folder).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
base=${BENCH_DIR:-/work}
[ -d "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/vh-ledger-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

. "$repo/bench/lib.sh"
bench=$(bench_binary vh_ledger_bench)
# The driver's answer, or the run ends: an act that did nothing measured nothing.
driver() { "$bench" "$@" || nothing "vh_ledger_bench $1 measured nothing"; }

echo "== test data"
mkdir -p "$work/src"
head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/src/resources_big.qvz"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/src/resources_more.qvz"
for i in $(seq 1 50); do head -c 20000 /dev/urandom | base64 >"$work/src/f$i.xml"; done

echo "== 1. placing ~300 MB / 2. withdrawing it"
place=""; cp_sync=""; withdraw=""; rm_=""
place_ours() { place+=" $(driver place "$work/launcher" "$work/root" "$work/src")"; }
place_theirs() { cp_sync+=" $(timed sh -c "cp '$work/src/'* '$work/copy/' && sync '$work/copy/'*")"; }
withdraw_ours() { withdraw+=" $(driver withdraw "$work/launcher" "$work/root")"; }
withdraw_theirs() { rm_+=" $(timed sh -c "rm '$work/copy/'*")"; }
for r in $(seq "${RUNS:-5}"); do
    rm -rf "$work/launcher" "$work/root" "$work/copy"
    mkdir -p "$work/launcher" "$work/copy"
    for step in place withdraw; do
        turn "${step}_ours" "${step}_theirs" "$r"
    done
done
row "ledger, placing ~300 MB in one transaction" s "$place" "cp + sync" "$cp_sync" 1.10
row "ledger, withdrawing them" s "$withdraw" "rm" "$rm_" 1.10

echo "== 3. recording 20000 files as they land / 4. opening their ledger / 5. a look at it / 6. a look during an install"
with=""; without=""; opened=""; look_big=""; look_small=""; look_during=""; look_beside=""
for _ in $(seq "${RUNS:-5}"); do
    rm -rf "$work/launcher" "$work/root" "$work/root-plain" "$work/small" "$work/small-plain" "$work/during"
    mkdir -p "$work/launcher"
    out=$(driver land "$work/launcher" "$work/root" 20000 4096)
    read -r w wo <<<"$out"
    with+=" $w"; without+=" $wo"
    out=$(driver open "$work/launcher" "$work/root")
    opened+=" ${out%% *}"
    driver land "$work/launcher" "$work/small" 20 4096 >/dev/null
    look_big+=" $(driver peek "$work/launcher" "$work/root" 200)"
    look_small+=" $(driver peek "$work/launcher" "$work/small" 200)"
    out=$(driver peek-during "$work/launcher" "$work/during" 20000 4096 200 "$work/small")
    read -r d b <<<"$out"
    look_during+=" $d"; look_beside+=" $b"
done
row "ledger, recording 20000 files as they land" s "$with" "the same writes unrecorded" "$without" -
# `exists` asks this of every channel: it must not grow with the install.
row "ledger, a look as exists takes it, 20000 files" s "$look_big" "the same look, 20 files" "$look_small" 1.50
# `exists` and a reload's `init` while an install writes: the look must not read what it appended.
row "ledger, a look during a 20000-file install" s "$look_during" "the same look, 20 files at rest" "$look_beside" 1.50
echo "open (20000 entries): $(echo "$opened" | median) s (min $(echo "$opened" | least))"
exit $missed
