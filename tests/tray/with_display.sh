#!/usr/bin/env bash
# Runs a Windows program under Wine with a private Xvfb display, which Wine
# needs to make any window (and its notification area):
#   with_display.sh WINE_PREFIX PROGRAM [ARGS...]
set -euo pipefail
prefix=$1
shift
dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
# Xvfb picks a free display and writes its number to the pipe once it serves.
mkfifo "$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
display=$(timeout 30 head -n1 "$dir/display") || { echo "Xvfb did not start" >&2; exit 1; }
KIVREL_WINE_DISPLAY=:$display "$(dirname "$0")/../../scripts/wine-run" "$prefix" "$@"
