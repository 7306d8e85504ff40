#!/bin/sh
# Detection at 10k, 100k and 1M files: quiet and first runs, peak memory, the
# state file per record. $1: the release build dir. The trees (about 1.1
# million files, mostly sparse) are made once in a cache folder and kept.
set -eu
build=${1:?usage: bench/scale.sh BUILD_DIR}
work=${BENCH_SCALE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vorminthal-kivrel/bench-scale}
cmake --build "$build" --target bench_scale >/dev/null
exec "$build/bench/scale/bench_scale" "$work" "${BENCH_SCALE_RUNS:-3}"
