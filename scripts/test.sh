#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the core's GoogleTest suite
# (also under AddressSanitizer and UndefinedBehaviorSanitizer), the end-to-end tests of
# the real window, the stand-in's self-test, and the web interface's type check, lint,
# unit tests and browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh

echo "== web interface: type check, lint, unit tests"
(cd ui && npm run --silent typecheck && npm run --silent lint && npm run --silent test)
echo "== web interface: browser tests"
(cd ui && if npm run | grep -q "test:browser"; then npm run --silent test:browser; fi)

echo "== stand-in services"
python3 -m unittest discover -s tools/standin/tests

echo "== native tests (unit, integration, end-to-end)"
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600

echo "== core under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DVH_BUILD_SHELL=OFF -DVH_BUILD_BENCH=OFF -DVH_SANITIZE=ON >/dev/null
cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 600
echo "== all tests passed"
