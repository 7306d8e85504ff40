#!/usr/bin/env bash
# Starts the watcher on a tree of 10,000 directories and compares the time
# until Start returns with bare inotify_add_watch calls on the same
# directories (same run, alternating rounds, best round of each); then
# measures the delay from a change to its trigger (median of TRIGGERS).
# Usage: bench/watch.sh BUILD_DIR   (lower is better for every figure)
set -euo pipefail
BUILD=${1:?usage: bench/watch.sh BUILD_DIR}
EXE=$BUILD/bench/watch/bench_watch
if [[ ! -x $EXE ]]; then
  cmake --build "$BUILD" --target bench_watch >/dev/null
fi
"$EXE" "${DIRS:-10000}" "${ROUNDS:-9}" "${TRIGGERS:-3}"
