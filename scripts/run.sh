#!/usr/bin/env bash
# Installs what is missing, builds, starts the local stand-in services and opens the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
python3 tools/standin/standin.py serve --ready-file .cache/standin-ready.json &
standin=$!
trap 'kill $standin 2>/dev/null || true' EXIT
for _ in $(seq 1 600); do [ -f .cache/standin-ready.json ] && break; sleep 0.1; done
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the launcher under Xvfb (nothing will be visible)." >&2
  exec xvfb-run -a dbus-run-session -- build/src/shell/vornhold2-launcher
fi
build/src/shell/vornhold2-launcher
