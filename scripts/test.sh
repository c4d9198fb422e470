#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the web interface's type check
# (in its build), lint, unit tests and browser tests; the stand-in's self-test; the
# core's GoogleTest suite under AddressSanitizer (the core's own code also under
# UndefinedBehaviorSanitizer); and the end-to-end tests of the real window (the plain
# build of the program).
#
# The GoogleTest suite is built once, with the sanitizers; the plain build holds only
# the program (and the benchmarks). Every stage runs even when one before it failed;
# the end lists each stage's time and then the stages that failed, and the run fails
# when any did.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/stages.sh

stage "dependencies" scripts/install-deps.sh

# Without debug information: the same code, in two thirds of the time.
stage "build: web interface (with its type check), program and benchmarks" \
  scripts/build.sh -DVH_BUILD_UNIT_TESTS=OFF -DVH_DEBUG_INFO=OFF

# The sanitizer build goes on beside the next stages: the tests that mostly wait (on the
# window, the stand-in, time-outs) leave it most of the processor time, and they wait for
# conditions, not times, so a busy machine only slows them. (At a low priority it got
# almost nothing while another job kept the machine busy.) The suite then runs as a few
# processes (two per processor), as a sanitizer binary is slow to start.
shards=$((2 * $(nproc)))
sanitizer_build() {
  cmake -S . -B build-asan -G Ninja -DVH_BUILD_SHELL=OFF -DVH_BUILD_BENCH=OFF -DVH_SANITIZE=ON \
    -DVH_TEST_SHARDS="$shards" >/dev/null &&
    cmake --build build-asan
}
start_job asan-build "build: core and its tests under the sanitizers (beside the stages after the plain build)" \
  sanitizer_build

# Two at a time: the window tests take turns (they share a resource lock), and the
# configuration test, which only runs CMake, goes on beside them.
standin_and_window_tests() {
  start_job standin "stand-in services" python3 -m unittest discover -s tools/standin/tests
  start_job e2e "end-to-end tests of the real window" ctest --test-dir build --output-on-failure --timeout 900 -j 2
  finish_job standin
  finish_job e2e
}
stage "stand-in services; end-to-end tests of the real window (side by side)" standin_and_window_tests

web_checks() { (cd ui && npm run --silent lint && npm run --silent test); }
stage "web interface: lint, unit tests" web_checks

browser_tests() { (cd ui && node tests/browser/run.mjs); }
stage "web interface: browser tests" browser_tests

sanitizer_tests() {
  finish_job asan-build &&
    ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$shards"
}
stage "core: the rest of its build, then its unit and integration tests under the sanitizers" sanitizer_tests

stages_report
