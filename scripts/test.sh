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

stage "dependencies"
scripts/install-deps.sh

stage "build: web interface (with its type check), program and benchmarks"
scripts/build.sh -DVH_BUILD_UNIT_TESTS=OFF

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

stage "stand-in services"
python3 -m unittest discover -s tools/standin/tests

stage "core: unit and integration tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$shards"

stage "end-to-end tests of the real window"
ctest --test-dir build --output-on-failure --timeout 900

stage ""
echo "== stage times"
printf '%s\n' "${stage_times[@]}"
printf '%4d s  in all\n' $((SECONDS - started))
echo "== all tests passed"
