#!/bin/sh
# Runs one end-to-end test module inside Xvfb and a private session bus, with a small
# window manager so that maximising and minimising behave as on a desktop.
module="$1"
if command -v openbox >/dev/null 2>&1; then
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  sleep 0.5
fi
python3 -m unittest -v "$module"
status=$?
[ -n "${wm:-}" ] && kill "$wm" 2>/dev/null
exit $status
