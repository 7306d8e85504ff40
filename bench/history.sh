#!/bin/sh
# One page of a 100,000-record history: each order, a deep page, a search, a folder. $1: the release build dir.
set -eu
build=${1:?usage: bench/history.sh BUILD_DIR}
work=${BENCH_HISTORY_DIR:-$build/bench-history-data}
exec "$build/bench/history/bench_history" "$work" "${BENCH_HISTORY_RUNS:-9}"
