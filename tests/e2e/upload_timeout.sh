#!/usr/bin/env bash
# --timeout bounds the run. The server holds every upload 25 s; with --timeout 5s the watcher
# stops waiting, the uploader waits its 3 s for the upload in flight, prints the statistics and
# aborts it, the session is closed and the process ends within seconds instead of waiting for the
# server (or --http-timeout). The same for `upload` and `watch`. Nothing the server held is
# counted as uploaded, and no duration printed is negative, also with --timeout 1s.
source "$E2E_LIB/suite.sh"
cd "$E2E_TMP"

standin_suite_begin --delay "POST /api/rs/upload/file=25000x0"
mkdir -p r2
for i in 1 2; do
  printf '{"uuid":"4f1b8a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5%d","name":"t%d","status":"passed"}\n' \
    "$i" "$i" >"r2/$i-result.json"
done
client=(--endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" --log DEBUG)
launch=(--project-id 1 --launch-id 12)

for case in "upload 5s" "watch 5s" "upload 1s"; do
  read -r command timeout <<<"$case"
  began=$(date +%s%N)
  if [ "$command" = upload ]; then
    run "${client[@]}" upload r2 "${launch[@]}" --timeout "$timeout"
  else
    run "${client[@]}" watch --results r2 "${launch[@]}" --timeout "$timeout" -- true
  fi
  elapsed_ms=$((($(date +%s%N) - began) / 1000000))
  echo "$case: ${elapsed_ms} ms"
  assert_status 0 "($case)"
  assert_out_contains "[ERROR] watcher close error: watcher closed with timeout [$timeout]"
  assert_out_contains "You can find report here"
  # Indexing settles within a few seconds, then the timeout, the uploader's 3 s and the abort.
  [ "$elapsed_ms" -lt 20000 ] || fail "$case took ${elapsed_ms} ms: the held upload was waited for"
  assert_out_contains "UploadedFiles=0"
  assert_out_contains "Uploading"
  if grep -E '(Duration|Min|Avg|Max)=-|\| +-[0-9.]+(h|m|s|ms|µs|ns) +\|' <<<"$OUT" >/dev/null; then
    fail "a negative duration was printed ($case)"
  fi
done
finish
