#!/usr/bin/env bash
# Idle memory (PSS) and time to a usable screen of the desktop program under
# Xvfb, against a bare GTK + WebKit window with the same web view settings, in
# interleaved rounds. $1: the release build directory.
set -euo pipefail
build=${1:?usage: bench/desktop.sh BUILD_DIR}
cmake --build "$build" --target bench_desktop >/dev/null
exec "$build/bench/desktop/bench_desktop" "$build/src/shell/gtk/vorminthal-kivrel" \
  "$build/bench/desktop/bench_desktop_bare" "${KIVREL_BENCH_RUNS:-5}"
