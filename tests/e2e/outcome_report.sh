#!/usr/bin/env bash
# --report FILE (VANTLE_REPORT) writes one JSON document at the end of `upload` and `watch`,
# whatever happened: a normal upload (every file with its status, kind, size, reason and attempts),
# a file the server refuses, a timeout, a session that cannot be closed, tests that fail, tests
# ended by a signal passed on to them, and a report that cannot be written.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client --project 1
cd "$E2E_TMP"

results="$E2E_TMP/results"
mkdir -p "$results"
printf '{"uuid":"00000001-aaaa-4bbb-8ccc-dddddddddddd","name":"one","status":"passed","attachments":[{"source":"00000001-attachment.txt"}]}\n' \
  >"$results/00000001-result.json"
printf 'log of test one\n' >"$results/00000001-attachment.txt"
printf '{"uuid":"00000002-aaaa-4bbb-8ccc-dddddddddddd","children":["00000001-aaaa-4bbb-8ccc-dddddddddddd"]}\n' \
  >"$results/00000002-container.json"
printf 'nobody lists me\n' >"$results/00000003-attachment.txt"
printf 'build log\n' >"$results/build.log"

# report_value FILTER: the jq FILTER over the report in $REPORT.
report_value() { jq -r "$1" "$REPORT"; }
# file_value NAME FIELD: FIELD of the report's entry for the file named NAME.
file_value() { jq -r --arg name "$1" '.files[] | select(.path | endswith("/" + $name)) | .'"$2" "$REPORT"; }
# no_leftovers DIR: the report's folder holds nothing but the report (no temporary file).
no_leftovers() {
  assert_eq "$(ls -A "$1" | tr '\n' ' ')" "$(basename "$REPORT") " "(files beside the report)"
}

# -- A normal upload: one document with the session, the counts and every file.
mkdir -p "$E2E_TMP/out"
REPORT="$E2E_TMP/out/report.json"
before=$(date -u +%Y-%m-%dT%H:%M:%S)
run upload "$results" --launch-id 12 --exclude-files '\.log$' --report "$REPORT"
after=$(date -u +%Y-%m-%dT%H:%M:%S)
assert_status 0 "(normal upload)"
session=$(standin_session_in_output)
jq -e . "$REPORT" >/dev/null || fail "the report is no JSON document"
assert_eq "$(report_value '[.formatVersion, .command, .dryRun, .sessionId, .launchId, .jobRunId, .reportLink, .timedOut, .testsExitStatus, .error] | map(tostring) | join(" ")')" \
  "1 upload false $session 12 null $STANDIN_URL/launch/12 false null null" "(run facts)"
assert_eq "$(report_value '.counts | "\(.complete) \(.failed) \(.skipped) \(.orphan) \(.unfinished)"')" \
  "3 0 1 1 0" "(counts)"
assert_eq "$(report_value '.files | length')" 5 "(one entry per indexed file)"
started=$(report_value .startedAt)
ended=$(report_value .endedAt)
[[ "$started" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z$ ]] || fail "startedAt [$started]"
[[ ! "$started" < "$before" && ! "$ended" > "${after}.999Z" && ! "$ended" < "$started" ]] ||
  fail "start [$started] and end [$ended] outside the run [$before, $after]"
while read -r name kind status attempts; do
  assert_eq "$(file_value "$name" kind)" "$kind" "(kind of $name)"
  assert_eq "$(file_value "$name" status)" "$status" "(status of $name)"
  assert_eq "$(file_value "$name" attempts)" "$attempts" "(attempts of $name)"
  assert_eq "$(file_value "$name" size)" "$(stat -c %s "$results/$name")" "(size of $name)"
  assert_eq "$(file_value "$name" path)" "$results/$name" "(path of $name)"
done <<'CASES'
00000001-result.json result complete 1
00000001-attachment.txt attachment complete 1
00000002-container.json container complete 1
00000003-attachment.txt attachment orphan 0
build.log unknown skipped 0
CASES
assert_eq "$(file_value 00000001-result.json reason)" null "(no reason for an uploaded file)"
assert_eq "$(file_value 00000003-attachment.txt reason)" \
  "can't find *-result.json or *-container.json for attachment" "(orphan's reason)"
assert_eq "$(file_value build.log reason)" 'skipped: skipped by filter: regexp filter: \.log$' "(skip reason)"
no_leftovers "$E2E_TMP/out"
# The tables are printed as without the option.
assert_out_contains "Indexer Stats"
assert_out_contains "Uploading Stats"

# -- From the environment; a file the server refuses ends failed with the server's answer.
standin_reset
refused="$E2E_TMP/refused"
mkdir -p "$refused"
cp "$results/00000001-result.json" "$results/00000001-attachment.txt" "$refused/"
printf 'a name the server refuses\n' >"$refused/back\\slash.txt"
REPORT="$E2E_TMP/env-report.json"
VANTLE_REPORT="$REPORT" run upload "$refused" --launch-id 12
assert_status 0 "(refused file, not strict)"
assert_eq "$(report_value '.counts | "\(.complete) \(.failed)"')" "2 1" "(counts with a refused file)"
assert_eq "$(file_value 'back\slash.txt' status)" failed "(refused file)"
reason=$(file_value 'back\slash.txt' reason)
[[ "$reason" == *"400"* ]] || fail "the refused file's reason [$reason] lacks the server's answer"
attempts=$(file_value 'back\slash.txt' attempts)
[ "$attempts" -ge 1 ] || fail "the refused file was sent $attempts times"

# -- A timeout: the wait ends, the files still on their way are unfinished.
standin_reset
standin_delay /api/rs/upload/file 25000 0
REPORT="$E2E_TMP/timeout.json"
run upload "$refused" --launch-id 12 --timeout 2s --report "$REPORT"
assert_status 0 "(timeout, not strict)"
assert_eq "$(report_value .timedOut)" true "(timed out)"
[ "$(report_value '.counts.complete')" -eq 0 ] || fail "files held by the server counted complete"
[ "$(report_value '.counts.unfinished')" -ge 1 ] || fail "no file left unfinished by the timeout"
assert_eq "$(report_value '[.files[].status] | map(select(. == "unfinished" or . == "failed")) | length')" \
  "$(report_value '.files | length')" "(every file unfinished or failed)"
standin_reset

# -- The session cannot be closed (a CI job run whose stop fails): status 1, the report says why.
(
  export GITHUB_ACTIONS=true GITHUB_REPOSITORY=web-shop GITHUB_WORKFLOW=build GITHUB_JOB=test \
    GITHUB_RUN_NUMBER=8 GITHUB_RUN_ID=9200 GITHUB_REF=main GITHUB_SERVER_URL=https://gh.example
  standin_fail /api/rs/upload/stop 500 1
  REPORT="$E2E_TMP/close.json"
  run upload "$results" --report "$REPORT"
  assert_status 1 "(close failed)"
  run_id=$(standin_state | jq -r '.jobRuns[] | select(.uid == "9200") | .id')
  assert_eq "$(report_value .jobRunId)" "$run_id" "(job run of the CI session)"
  assert_eq "$(report_value .reportLink)" "$STANDIN_URL/jobrun/$run_id" "(job run link)"
  [ "$(report_value .error)" != null ] || fail "the close error is not in the report"
  assert_eq "$(report_value '.counts.complete')" 4 "(files uploaded before the close)"
  [ "$E2E_FAILURES" -eq 0 ]
) || E2E_FAILURES=$((E2E_FAILURES + 1))
standin_reset

# -- watch: tests that fail keep their status; the report holds it.
work="$E2E_TMP/watch"
mkdir -p "$work/out"
cp "$results/00000001-result.json" "$results/00000001-attachment.txt" "$work/"
REPORT="$E2E_TMP/watch.json"
(cd "$work" && run watch --results out --launch-id 12 --report "$REPORT" -- \
  sh -c 'cp 00000001-result.json 00000001-attachment.txt out/ && exit 4'
  assert_status 4 "(the tests' status)"
  [ "$E2E_FAILURES" -eq 0 ]) || E2E_FAILURES=$((E2E_FAILURES + 1))
assert_eq "$(report_value '[.command, .testsExitStatus, .timedOut, .counts.complete] | map(tostring) | join(" ")')" \
  "watch 4 false 2" "(watch with failing tests)"

# -- watch: SIGTERM is passed on to the tests; the report is still written, with their status.
REPORT="$E2E_TMP/signal.json"
rm -f "$work/started"
(cd "$work" && exec "$VANTLECTL" watch --results out --launch-id 12 --report "$REPORT" -- \
  sh -c 'touch started; exec sleep 30') >"$E2E_TMP/signal.out" 2>&1 &
pid=$!
standin_wait_for test -e "$work/started" || fail "the tests did not start"
kill -TERM "$pid"
wait "$pid"
STATUS=$?
assert_status 143 "(tests ended by the signal)"
assert_eq "$(report_value '[.testsExitStatus, .counts.complete] | map(tostring) | join(" ")')" \
  "143 2" "(report after the signal)"

# -- A report that cannot be written: one error line; status 1 only when the run went well.
missing="$E2E_TMP/no/such/folder/report.json"
run upload "$results" --launch-id 12 --report "$missing"
assert_status 1 "(unwritable report after a good upload)"
assert_eq "$(printf '%s\n%s\n' "$OUT" "$ERR" | grep -c "cannot write the report $missing: no such file or directory")" 1 \
  "(one line naming the report)"
(cd "$work" && run watch --results out --launch-id 12 --report "$missing" -- sh -c 'exit 5'
  assert_status 5 "(the tests' status wins over the report)"
  assert_out_contains "[ERROR] cannot write the report $missing: no such file or directory"
  [ "$E2E_FAILURES" -eq 0 ]) || E2E_FAILURES=$((E2E_FAILURES + 1))
finish
