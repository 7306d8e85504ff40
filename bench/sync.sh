#!/usr/bin/env bash
# A whole first sync of 10,000 small files through the browser-mode program
# against one curl process, on loopback and with 20 ms added per request; the
# quiet rerun and the state store's disk writes. $1: the release build dir.
set -euo pipefail
build=${1:?usage: bench/sync.sh BUILD_DIR}
cmake --build "$build" --target vorminthal-kivrel-web fake_tarnwick >/dev/null
exec /usr/bin/python3 "$(dirname "$0")/sync/bench_sync.py" "$build"
