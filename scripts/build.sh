#!/usr/bin/env bash
# Builds the web interface (type check included), then the native program and its
# tests (into build/). Arguments go to CMake's configure step (-DVH_BUILD_UNIT_TESTS=OFF).
set -euo pipefail
cd "$(dirname "$0")/.."
(cd ui && npm run --silent build)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVH_BUILD_UNIT_TESTS=ON -DVH_DEBUG_INFO=ON "$@" >/dev/null
cmake --build build
