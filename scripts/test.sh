#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the web interface's type check
# (in its build), lint, unit tests and browser tests; the stand-in's self-test; the
# core's GoogleTest suite under AddressSanitizer (the core's own code also under
# UndefinedBehaviorSanitizer); and the end-to-end tests of the real window (the plain
# build of the program).
#
# The GoogleTest suite is built once, with the sanitizers; the plain build holds only
# the program (and the benchmarks). Each stage's time is listed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

started=$SECONDS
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

# Runners started in the background, with their output in files until they are waited for.
job_dir=$(mktemp -d)
trap 'pids=$(jobs -p); [ -z "$pids" ] || kill $pids 2>/dev/null; rm -rf "$job_dir"' EXIT

# start_job ID NAME COMMAND...: runs the command in the background.
start_job() {
  local id=$1
  echo "$2" >"$job_dir/$id.name"
  shift 2
  (
    start=$SECONDS
    status=0
    "$@" || status=$?
    echo $((SECONDS - start)) >"$job_dir/$id.time"
    exit "$status"
  ) >"$job_dir/$id.log" 2>&1 &
  echo $! >"$job_dir/$id.pid"
}

# finish_job ID: waits for the runner, then shows its whole output under its name and
# lists its own time; fails when the runner failed.
finish_job() {
  local id=$1 status=0 name
  name=$(cat "$job_dir/$id.name")
  wait "$(cat "$job_dir/$id.pid")" || status=$?
  echo "== $name"
  cat "$job_dir/$id.log"
  stage_times+=("$(printf '%4d s    %s' "$(cat "$job_dir/$id.time" 2>/dev/null || echo 0)" "$name")")
  if [ "$status" -ne 0 ]; then
    echo "== $name: failed (exit status $status)"
    return 1
  fi
}

stage "dependencies"
scripts/install-deps.sh

stage "build: web interface (with its type check), program and benchmarks"
# Without debug information: the same code, in two thirds of the time.
scripts/build.sh -DVH_BUILD_UNIT_TESTS=OFF -DVH_DEBUG_INFO=OFF

# The sanitizer build goes on beside the next stages: the tests that mostly wait (on the
# window, the stand-in, time-outs) leave it most of the processor time, and they wait for
# conditions, not times, so a busy machine only slows them. (At a low priority it got
# almost nothing while another job kept the machine busy.) The suite then runs as a few
# processes (two per processor), as a sanitizer binary is slow to start.
shards=$((2 * $(nproc)))
cmake -S . -B build-asan -G Ninja -DVH_BUILD_SHELL=OFF -DVH_BUILD_BENCH=OFF -DVH_SANITIZE=ON \
  -DVH_TEST_SHARDS="$shards" >/dev/null
start_job asan-build "build: core and its tests under the sanitizers (beside the stages after the plain build)" \
  cmake --build build-asan

stage "stand-in services; end-to-end tests of the real window (side by side)"
start_job standin "stand-in services" python3 -m unittest discover -s tools/standin/tests
# Two at a time: the window tests take turns (they share a resource lock), and the
# configuration test, which only runs CMake, goes on beside them.
start_job e2e "end-to-end tests of the real window" ctest --test-dir build --output-on-failure --timeout 900 -j 2
failed=0
finish_job standin || failed=1
finish_job e2e || failed=1
[ "$failed" -eq 0 ]

stage "web interface: lint, unit tests"
(cd ui && npm run --silent lint && npm run --silent test)

stage "web interface: browser tests"
(cd ui && node tests/browser/run.mjs)

stage "core: the rest of its build, then its unit and integration tests under the sanitizers"
finish_job asan-build
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$shards"

stage ""
echo "== stage times"
printf '%s\n' "${stage_times[@]}"
printf '%4d s  in all\n' $((SECONDS - started))
echo "== all tests passed"
