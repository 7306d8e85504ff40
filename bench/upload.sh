#!/usr/bin/env bash
# Uploads 500 files of 4 KB and one file of 200 MB to the fake document
# server through our client and through one curl process (reusing its
# connection with --next), and prints our rate divided by curl's.
# Usage: bench/upload.sh BUILD_DIR   (higher ratios are better)
set -euo pipefail
BUILD=${1:?usage: bench/upload.sh BUILD_DIR}
SERVER=$BUILD/tests/fake_server/fake_tarnwick
CLIENT=$BUILD/bench/upload/bench_upload
ROUNDS=${ROUNDS:-3}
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
curl_config() {
  local first=1
  for f in "$@"; do
    [[ $first == 1 ]] || echo "next"
    first=0
    printf 'url = "%s/files"\nheader = "Authorization: Bearer %s"\nform = "file=@%s"\nform = "collectionId=%s"\nform-string = "metadata=%s"\noutput = "/dev/null"\nwrite-out = "%%{http_code}\\n"\n' \
      "$URL" "$KEY" "$f" "$COL" "${META//\"/\\\"}"
  done
}
curl_config "$WORK"/small/*.bin >"$WORK/small.curl"
curl_config "$WORK/large.bin" >"$WORK/large.curl"

now() { date +%s.%N; }
run_curl() {  # prints seconds; fails unless every answer is 201
  local t0 t1
  t0=$(now)
  curl -s -K "$1" >"$WORK/codes"
  t1=$(now)
  if grep -qv '^201$' "$WORK/codes"; then echo "curl got an unexpected status" >&2; exit 1; fi
  calc "$t1 - $t0"
}
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
min() { if [[ -z $1 ]] || [[ $(calc "($2 < $1) ? 1 : 0") == 1.000000 ]]; then echo "$2"; else echo "$1"; fi; }

ours_small= curl_small= ours_large= curl_large= rss_small=0 rss_large=0
# Alternate the tools and keep each one's best round: the machine is shared.
for r in $(seq 1 "$ROUNDS"); do
  read -r os _ rss < <("$CLIENT" "$URL" "$KEY" "$COL" "$WORK"/small/*.bin)
  ((rss > rss_small)) && rss_small=$rss
  cs=$(run_curl "$WORK/small.curl")
  read -r ol _ rss < <("$CLIENT" "$URL" "$KEY" "$COL" "$WORK/large.bin")
  ((rss > rss_large)) && rss_large=$rss
  cl=$(run_curl "$WORK/large.curl")
  echo "round $r: 500 x 4 KB ours ${os}s curl ${cs}s; 200 MB ours ${ol}s curl ${cl}s"
  ours_small=$(min "$ours_small" "$os"); curl_small=$(min "$curl_small" "$cs")
  ours_large=$(min "$ours_large" "$ol"); curl_large=$(min "$curl_large" "$cl")
done

fmt() { awk "BEGIN { printf \"%.2f\", $1 }"; }
echo "ratios are our rate divided by curl's: higher is better"
echo "RESULT upload_small_vs_curl $(fmt "$curl_small / $ours_small") ratio"
echo "RESULT upload_large_vs_curl $(fmt "$curl_large / $ours_large") ratio"
echo "RESULT upload_small_files_per_s $(fmt "500 / $ours_small") files/s"
echo "RESULT upload_small_curl_files_per_s $(fmt "500 / $curl_small") files/s"
echo "RESULT upload_large_mb_per_s $(fmt "200 / $ours_large") MB/s"
echo "RESULT upload_large_curl_mb_per_s $(fmt "200 / $curl_large") MB/s"
echo "RESULT upload_small_peak_memory $(fmt "$rss_small / 1024") MB"
echo "RESULT upload_large_peak_memory $(fmt "$rss_large / 1024") MB"
