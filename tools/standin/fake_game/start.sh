#!/bin/sh
# Starts the game from its own folder, whatever the caller's working folder.
cd "$(dirname "$0")" || exit 1
exec ./vornhold2 "$@"
