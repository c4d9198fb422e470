#!/bin/sh
# Replay Tools @VERSION@: lists the replays in the game's replay folder.
ls "$HOME/.vornhold2/game/replays" 2>/dev/null
