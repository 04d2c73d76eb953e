#!/usr/bin/env bash
# SIGINT, SIGTERM, SIGHUP and SIGQUIT to `upload` stop it in good order: no new file is sent, the
# uploads under way get the drain limit, the tables are printed, the report lists what was not
# sent, and the status is 128 plus the signal's number, within seconds; what the report calls
# complete is what the server holds. A second signal a second or more later ends the program at
# once (its converted JUnit folder removed); a burst counts as one. With `--junit` the converted
# folder outlives the stop (no flood of indexing errors) and goes at the end.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client --project 1
source "$E2E_LIB/faults.sh"
export TMPDIR="$E2E_TMP/tmp"
mkdir -p "$TMPDIR"
cd "$E2E_TMP"

results="$E2E_TMP/results"
faults_make_results "$results" 400
samples="$SOURCE_DIR/tests/junit/samples"
notice="received: the run stops; no new file is sent"

answered_at_least() { [ "$(standin_count /api/rs/upload/file POST)" -ge "$1" ]; }
held_at_least() { [ "$(standin_held)" -ge "$1" ]; }

# start_upload NAME ARGS...: starts `upload` in the background with every signal at its default
# action (a background job of a script ignores SIGINT and SIGQUIT otherwise), its output in
# NAME.out and its report in NAME.json; sets PID. Returns once the server holds back an upload
# (with a delay fault armed), after ANSWERED uploads were answered (default 0).
start_upload() {
  local name="$1"
  shift
  rm -f "$name.json"
  env --default-signal "$VANTLECTL" upload "$@" --launch-id 12 --limit 2 --report "$name.json" \
    >"$name.out" 2>&1 &
  PID=$!
  standin_wait_for answered_at_least "${ANSWERED:-0}" || fail "the server answered no upload ($name)"
  standin_wait_for held_at_least 1 || fail "no upload under way ($name)"
}

# stop_with NAME SIGNAL...: sends the signals to $PID at once, waits for it; sets STATUS, OUT and
# ELAPSED (seconds from the signal to the end).
stop_with() {
  local name="$1" sig started
  shift
  started=$SECONDS
  for sig in "$@"; do kill -"$sig" "$PID"; done
  wait "$PID"
  STATUS=$?
  ELAPSED=$((SECONDS - started))
  OUT=$(cat "$name.out")
  ERR=""
}

# reported_complete_held NAME: every file the report calls complete was accepted by the server
# (its log is emptied by each reset), and there are some. (A request aborted after the drain
# limit may still be stored by a server that answers late: such files are unfinished.)
reported_complete_held() {
  local complete accepted
  complete=$(jq -r '.files[] | select(.status == "complete") | .path' "$1.json" | xargs -r -n1 basename | sort)
  accepted=$(standin_requests /api/rs/upload/file POST |
    jq -r 'select(.status == 200) | .body.parts[].filename' | sort)
  [ -n "$complete" ] || fail "nothing complete in the report ($1)"
  local missing
  missing=$(comm -23 <(echo "$complete") <(echo "$accepted") | head -n 5 | tr '\n' ' ')
  [ -z "$missing" ] || fail "complete in the report, never accepted by the server ($1): $missing"
}

# -- One signal: every upload takes 2 s, so 8 batches would need 8 s after the first; the stop
# takes at most the drain limit (3 s), the abort and the session's close.
while read -r sig code; do
  standin_reset
  standin_delay /api/rs/upload/file 2000 0
  ANSWERED=1 start_upload "one-$sig" "$results"
  stop_with "one-$sig" "$sig"
  assert_status "$code" "(SIG$sig to upload)"
  [ "$ELAPSED" -le 7 ] || fail "SIG$sig: the upload took ${ELAPSED}s to stop"
  assert_eq "$(grep -c "SIG$sig $notice" <<<"$OUT")" 1 "(one line about SIG$sig)"
  assert_out_contains "Uploading Stats"
  assert_out_lacks "watcher close error"
  assert_eq "$(jq -r .error "one-$sig.json")" "interrupted by SIG$sig" "(report's error)"
  unfinished=$(jq -r .counts.unfinished "one-$sig.json")
  [ "$unfinished" -gt 0 ] || fail "SIG$sig: the report lists no file that was not sent"
  assert_eq "$(jq -r '.files | length' "one-$sig.json")" 800 "(every file in the report, SIG$sig)"
  reported_complete_held "one-$sig"
done <<'CASES'
INT 130
TERM 143
HUP 129
QUIT 131
CASES

# -- A burst (a terminal's SIGINT with a runner's SIGTERM) is one signal: the first one's status.
standin_reset
standin_delay /api/rs/upload/file 3000 0
start_upload burst "$results"
stop_with burst INT TERM
# Either may be taken first (two threads may take one each); the other is left out.
case "$STATUS" in
  130) first=SIGINT ;;
  143) first=SIGTERM ;;
  *) fail "status $STATUS after a burst of SIGINT and SIGTERM" ;;
esac
assert_eq "$(jq -r .error burst.json)" "interrupted by ${first-}" "(report after a burst)"
assert_eq "$(grep -c "$notice" <<<"$OUT")" 1 "(one line after a burst)"

# -- A large --junit upload: the converted folder stays while the watcher stops, no indexing or
# retry errors, one line about the signal, and the folder is gone at the end.
for i in $(seq 1 150); do
  sed "s/name=\"\\([^\"]*\\)\"/name=\"\\1-$i\"/g" "$samples/pytest.xml" >"$E2E_TMP/report-$i.xml"
done
standin_reset
standin_delay /api/rs/upload/file 2000 0
ANSWERED=1 start_upload junit --junit "$E2E_TMP/report-*.xml"
stop_with junit TERM
assert_status 143 "(SIGTERM to upload --junit)"
[ "$ELAPSED" -le 7 ] || fail "upload --junit took ${ELAPSED}s to stop"
assert_eq "$(grep -c "$notice" <<<"$OUT")" 1 "(one line about the signal, --junit)"
assert_out_lacks "failed to indexing"
assert_out_lacks "[ERROR]"
assert_eq "$(jq -r '[.files[] | select(.status == "failed")] | length' junit.json)" 0 \
  "(no file failed because its folder went, --junit)"
reported_complete_held junit
assert_eq "$(ls -A "$TMPDIR")" "" "(the converted folder is gone at the end, --junit)"

# -- A second signal a second later ends the program at once: no report, no converted folder.
standin_reset
standin_delay /api/rs/upload/file 6000 0
start_upload second "$results" --junit "$samples/pytest.xml"
[ -n "$(ls -A "$TMPDIR")" ] || fail "no converted folder while the upload runs"
kill -TERM "$PID"
standin_wait_for grep -q "$notice" second.out || fail "the first signal was not taken"
# The rule under test is the time between the signals.
sleep 1.1
stop_with second TERM
assert_status 143 "(a second signal)"
[ "$ELAPSED" -le 1 ] || fail "the second signal took ${ELAPSED}s to end the program"
[ ! -e second.json ] || fail "a report after the second signal"
assert_eq "$(ls -A "$TMPDIR")" "" "(the converted folder is gone after the second signal)"

finish
