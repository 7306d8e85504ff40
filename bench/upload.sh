#!/usr/bin/env bash
# Uploads 500 files of 4 KB and one file of 200 MB to the fake document
# server through our client and through one curl process (reusing its
# connection with --next). Both sides are timed the same way: as whole
# processes, from start to exit. The two alternate in paired rounds and each
# figure is the median of the per-round ratios (our rate divided by curl's).
# Usage: bench/upload.sh BUILD_DIR   (higher ratios are better)
set -euo pipefail
BUILD=${1:?usage: bench/upload.sh BUILD_DIR}
SERVER=$BUILD/tests/fake_server/fake_tarnwick
CLIENT=$BUILD/bench/upload/bench_upload
ROUNDS=${ROUNDS:-5}
KEY=bench-key
COL=bench
for exe in "$SERVER" "$CLIENT"; do
  [[ -x $exe ]] || { echo "missing $exe (build the release preset)" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "curl is not installed" >&2; exit 1; }

WORK=$(mktemp -d)
SERVER_PID=
cleanup() {
  [[ -n $SERVER_PID ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "generating 500 x 4 KB and 1 x 200 MB in $WORK"
mkdir -p "$WORK/small"
for i in $(seq -w 1 500); do head -c 4096 /dev/urandom >"$WORK/small/f$i.bin"; done
head -c $((200 * 1024 * 1024)) /dev/urandom >"$WORK/large.bin"

"$SERVER" --port 0 --api-key "$KEY" --collection "$COL=Bench" --no-file-bytes >"$WORK/server.out" &
SERVER_PID=$!
for _ in $(seq 1 100); do [[ -s $WORK/server.out ]] && break; sleep 0.1; done
URL=$(head -n1 "$WORK/server.out")
[[ -n $URL ]] || { echo "the fake server did not start" >&2; exit 1; }
echo "fake server at $URL"

META='{"local_path":"/bench","source_type":"local_filesystem","content_type":"application/octet-stream","file_size":0,"created_date":"2024-01-01T00:00:00Z","last_modified":"2024-01-01T00:00:00Z"}'
# One curl config per workload: every upload after the first follows a "next".
# No Expect header, as our client sends none: the same exchange on both sides.
curl_config() {
  local first=1
  for f in "$@"; do
    [[ $first == 1 ]] || echo "next"
    first=0
    printf 'url = "%s/files"\nheader = "Authorization: Bearer %s"\nheader = "Expect:"\nform = "file=@%s"\nform = "collectionId=%s"\nform-string = "metadata=%s"\noutput = "/dev/null"\nwrite-out = "%%{http_code}\\n"\n' \
      "$URL" "$KEY" "$f" "$COL" "${META//\"/\\\"}"
  done
}
curl_config "$WORK"/small/*.bin >"$WORK/small.curl"
curl_config "$WORK/large.bin" >"$WORK/large.curl"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.6f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_curl() {  # prints seconds of the whole process; fails unless every answer is 201
  local t0 t1
  t0=$(now)
  curl -s -K "$1" >"$WORK/codes"
  t1=$(now)
  if grep -qv '^201$' "$WORK/codes"; then echo "curl got an unexpected status" >&2; exit 1; fi
  calc "$t1 - $t0"
}
run_ours() {  # prints seconds of the whole process and its peak memory in KB
  local t0 t1 rss
  t0=$(now)
  read -r _ _ rss < <("$CLIENT" "$URL" "$KEY" "$COL" "$@")
  t1=$(now)
  [[ -n $rss ]] || { echo "our client failed" >&2; exit 1; }
  echo "$(calc "$t1 - $t0") $rss"
}

small_ratios=() large_ratios=() os_all=() cs_all=() ol_all=() cl_all=() rss_small=0 rss_large=0
echo "both sides timed as whole processes (start to exit); rounds alternate which side goes first"
for r in $(seq 1 "$ROUNDS"); do
  if ((r % 2)); then
    read -r os rss < <(run_ours "$WORK"/small/*.bin); cs=$(run_curl "$WORK/small.curl")
  else
    cs=$(run_curl "$WORK/small.curl"); read -r os rss < <(run_ours "$WORK"/small/*.bin)
  fi
  ((rss > rss_small)) && rss_small=$rss
  if ((r % 2)); then
    read -r ol rss < <(run_ours "$WORK/large.bin"); cl=$(run_curl "$WORK/large.curl")
  else
    cl=$(run_curl "$WORK/large.curl"); read -r ol rss < <(run_ours "$WORK/large.bin")
  fi
  ((rss > rss_large)) && rss_large=$rss
  small_ratios+=("$(calc "$cs / $os")") large_ratios+=("$(calc "$cl / $ol")")
  os_all+=("$os") cs_all+=("$cs") ol_all+=("$ol") cl_all+=("$cl")
  echo "round $r: 500 x 4 KB ours ${os}s curl ${cs}s (ratio ${small_ratios[-1]}); 200 MB ours ${ol}s curl ${cl}s (ratio ${large_ratios[-1]})"
done

fmt() { awk "BEGIN { printf \"%.2f\", $1 }"; }
echo "ratios are our rate divided by curl's, median of $ROUNDS paired rounds: higher is better"
echo "RESULT upload_small_vs_curl $(fmt "$(median "${small_ratios[@]}")") ratio"
echo "RESULT upload_large_vs_curl $(fmt "$(median "${large_ratios[@]}")") ratio"
echo "RESULT upload_small_files_per_s $(fmt "500 / $(median "${os_all[@]}")") files/s"
echo "RESULT upload_small_curl_files_per_s $(fmt "500 / $(median "${cs_all[@]}")") files/s"
echo "RESULT upload_large_mb_per_s $(fmt "200 / $(median "${ol_all[@]}")") MB/s"
echo "RESULT upload_large_curl_mb_per_s $(fmt "200 / $(median "${cl_all[@]}")") MB/s"
echo "RESULT upload_small_peak_memory $(fmt "$rss_small / 1024") MB"
echo "RESULT upload_large_peak_memory $(fmt "$rss_large / 1024") MB"
