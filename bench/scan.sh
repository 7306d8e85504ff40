#!/bin/sh
# Change detection of an unchanged tree against find(1). $1: the release build dir.
set -eu
build=${1:?usage: bench/scan.sh BUILD_DIR}
work=${BENCH_SCAN_DIR:-$build/bench-scan-data}
exec "$build/bench/scan/bench_scan" "$work" "${BENCH_SCAN_RUNS:-9}"
