#!/usr/bin/env bash
# A 60-second outage (every upload answered 503) in the middle of an `upload` of 2,000 files: the
# batches pause between attempts long enough to outlast it, so every file reaches the server,
# byte for byte, and the run ends with status 0.
source "$E2E_LIB/suite.sh"
standin_suite_begin

results="$E2E_TMP/results"
mkdir -p "$results"
for i in $(seq 1 2000); do
  uuid=$(printf '00000000-0000-4000-8000-%012d' "$i")
  printf '{"uuid":"%s","name":"test %d","status":"passed","stage":"finished"}\n' "$uuid" "$i" \
    >"$results/$uuid-result.json"
done
cd "$E2E_TMP"

# Uploads are held back a little so the outage surely begins while most files are still to go.
standin_delay /api/rs/upload/file 300 0
"$VANTLECTL" --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" upload results \
  --project-id 1 --launch-id 12 --limit 2 >"$E2E_TMP/out" 2>"$E2E_TMP/err" &
upload_pid=$!

uploads_done() { [ "$(standin_requests /api/rs/upload/file POST | jq -s '[.[] | select(.status == 200)] | length')" -ge 2 ]; }
standin_wait_for uploads_done || fail "no upload got through before the outage"
standin_admin POST /__admin/fail '{"path": "/api/rs/upload/file", "status": 503, "forMs": 60000}' >/dev/null
outage_start=$(date +%s)

wait "$upload_pid"
STATUS=$?
OUT=$(cat "$E2E_TMP/out")
ERR=$(cat "$E2E_TMP/err")
assert_status 0 "(upload through the outage)"
[ $(($(date +%s) - outage_start)) -ge 55 ] || fail "the upload ended before the outage did"

refused=$(standin_requests /api/rs/upload/file POST | jq -s '[.[] | select(.status == 503)] | length')
[ "$refused" -gt 0 ] || fail "no upload met the outage"

session=$(standin_session_in_output)
[ -n "$session" ] || fail "no session was started"
dir=$(standin_session_dir "$session")
missing=0
for f in "$results"/*; do
  cmp -s "$f" "$dir/$(basename "$f")" || missing=$((missing + 1))
done
assert_eq "$missing" 0 "(files missing or different on the server)"

finish
