#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the web interface's type check
# (in its build), lint, unit tests and browser tests; the stand-in's self-test; the
# core's GoogleTest suite under AddressSanitizer and UndefinedBehaviorSanitizer; and the
# end-to-end tests of the real window (the plain build of the program).
#
# The GoogleTest suite is built once, with the sanitizers; the plain build holds only
# the program (and the benchmarks). Each stage's time is listed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
# Runners started side by side do not outlive an interrupted run.
trap 'pids=$(jobs -p); [ -z "$pids" ] || kill $pids 2>/dev/null' EXIT
stage_name=""
stage_started=$SECONDS
stage_times=()
stage() {
  [ -n "$stage_name" ] && stage_times+=("$(printf '%4d s  %s' $((SECONDS - stage_started)) "$stage_name")")
  stage_name="$1"
  stage_started=$SECONDS
  [ -n "$stage_name" ] && echo "== $stage_name"
  return 0
}

# side_by_side NAME COMMAND... -- NAME COMMAND... : runs the commands at once, each
# with its output in a file; then prints each one's output under its name, in order,
# with its time. Fails (after printing them all) when any of them failed.
side_by_side() {
  local names=() pids=() logs=() failed=0 i
  local dir
  dir=$(mktemp -d)
  while (($#)); do
    local name=$1 command=()
    shift
    while (($#)) && [ "$1" != "--" ]; do command+=("$1"); shift; done
    (($#)) && shift
    i=${#names[@]}
    names+=("$name")
    logs+=("$dir/$i.log")
    (
      start=$SECONDS
      status=0
      "${command[@]}" || status=$?
      echo "$((SECONDS - start))" >"$dir/$i.time"
      exit "$status"
    ) >"$dir/$i.log" 2>&1 &
    pids+=($!)
  done
  for i in "${!names[@]}"; do
    local status=0
    wait "${pids[$i]}" || status=$?
    echo "== ${names[$i]}"
    cat "${logs[$i]}"
    stage_times+=("$(printf '%4d s    %s' "$(cat "$dir/$i.time" 2>/dev/null || echo 0)" "${names[$i]}")")
    if [ "$status" -ne 0 ]; then
      echo "== ${names[$i]}: failed (exit status $status)"
      failed=1
    fi
  done
  rm -rf "$dir"
  return "$failed"
}

stage "dependencies"
scripts/install-deps.sh

stage "build: web interface (with its type check), program and benchmarks"
# Without debug information: the same code, in two thirds of the time.
scripts/build.sh -DVH_BUILD_UNIT_TESTS=OFF -DVH_DEBUG_INFO=OFF

stage "build: core and its tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# The suite runs as a few processes (two per processor): a sanitizer binary is slow to start.
shards=$((2 * $(nproc)))
cmake -S . -B build-asan -G Ninja -DVH_BUILD_SHELL=OFF -DVH_BUILD_BENCH=OFF -DVH_SANITIZE=ON \
  -DVH_TEST_SHARDS="$shards" >/dev/null
cmake --build build-asan

stage "web interface: lint, unit tests"
(cd ui && npm run --silent lint && npm run --silent test)

stage "web interface: browser tests"
(cd ui && node tests/browser/run.mjs)

# Three runners that mostly wait (on time-outs, servers, the window) run side by side;
# each one's output is shown whole, in this order, once it has finished.
stage "stand-in services; core tests under the sanitizers; end-to-end tests (side by side)"
side_by_side \
  "stand-in services" python3 -m unittest discover -s tools/standin/tests -- \
  "core: unit and integration tests under the sanitizers" \
    env ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$shards" -- \
  "end-to-end tests of the real window" ctest --test-dir build --output-on-failure --timeout 900

stage ""
echo "== stage times"
printf '%s\n' "${stage_times[@]}"
printf '%4d s  in all\n' $((SECONDS - started))
echo "== all tests passed"
