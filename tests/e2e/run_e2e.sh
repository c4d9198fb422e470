#!/bin/sh
# Runs one end-to-end test module inside Xvfb and a private session bus, with a small
# window manager so that maximising and minimising behave as on a desktop.
module="$1"
if command -v openbox >/dev/null 2>&1; then
  ready=$(mktemp -u "${TMPDIR:-/tmp}/vh-e2e-wm.XXXXXX")
  openbox --sm-disable --startup "touch $ready" >/dev/null 2>&1 &
  wm=$!
  # The window manager has taken the screen once it runs its start-up command.
  waited=0
  while [ ! -e "$ready" ] && kill -0 "$wm" 2>/dev/null && [ "$waited" -lt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  [ -e "$ready" ] || echo "run_e2e.sh: openbox did not start; running without a window manager" >&2
  rm -f "$ready"
fi
python3 -m unittest -v "$module"
status=$?
[ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
exit $status
