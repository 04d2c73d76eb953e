#!/usr/bin/env bash
# Standard output that cannot be written: a closed pipe (`| head -1`, `| true`) never ends an
# upload or a watch (one line on standard error, every file still sent, the report written, the
# run's own status), and `upload --junit` leaves no converted folder behind; a command whose
# output is its product (help, version, completion, a listing, `ci env`) fails with one line when
# that output could not be written (/dev/full).
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client --project 1
source "$E2E_LIB/faults.sh"
export TMPDIR="$E2E_TMP/tmp"
mkdir -p "$TMPDIR"
cd "$E2E_TMP"

results="$E2E_TMP/results"
faults_make_results "$results" 30
samples="$SOURCE_DIR/tests/junit/samples"
lost_line="cannot write to standard output"

# closed_run CONSUMER ARGS...: runs vantlectl with its standard output piped into CONSUMER (a
# command that closes the pipe early); sets STATUS to vantlectl's status and ERR to its standard
# error, and OUT to what CONSUMER printed.
closed_run() {
  local consumer="$1"
  shift
  # shellcheck disable=SC2086
  "$VANTLECTL" "$@" 2>"$E2E_TMP/stderr" | $consumer >"$E2E_TMP/consumed"
  STATUS=${PIPESTATUS[0]}
  OUT=$(cat "$E2E_TMP/consumed")
  ERR=$(cat "$E2E_TMP/stderr")
}

# holds_all DIR SESSION: every file of DIR is on the server in SESSION, byte for byte.
holds_all() {
  local name
  for name in $(ls "$1"); do standin_assert_holds "$2" "$1" "$name"; done
}

# -- upload and watch: the pipe closes before the first line, or after it.
for consumer in "true" "head -n 1"; do
  standin_reset
  REPORT="$E2E_TMP/report.json"
  rm -f "$REPORT"
  closed_run "$consumer" upload "$results" --launch-id 12 --strict --report "$REPORT" \
    --junit "$samples/pytest.xml"
  assert_status 0 "(upload into [$consumer])"
  assert_eq "$(grep -c "$lost_line" <<<"$ERR")" 1 "(one line about the closed output, [$consumer])"
  # The 60 files and the 4 records of the report's three tests.
  assert_eq "$(jq -r '.counts | "\(.complete) \(.failed) \(.unfinished)"' "$REPORT")" "64 0 0" \
    "(report after upload into [$consumer])"
  holds_all "$results" "$(jq -r .sessionId "$REPORT")"
  assert_eq "$(ls -A "$TMPDIR")" "" "(no converted folder left behind, [$consumer])"
done

standin_reset
work="$E2E_TMP/work"
mkdir -p "$work/out"
REPORT="$E2E_TMP/watch.json"
(cd "$work" && closed_run "head -n 1" watch --results out --launch-id 12 --report "$REPORT" -- \
  sh -c "cp $results/* out/ && seq 1 2000 && exit 6"
  echo "$STATUS" >"$E2E_TMP/status")
STATUS=$(cat "$E2E_TMP/status")
ERR=$(cat "$E2E_TMP/stderr")
assert_status 6 "(watch into a closed pipe: the tests' status)"
assert_eq "$(grep -c "$lost_line" <<<"$ERR")" 1 "(one line about the closed output, watch)"
assert_eq "$(jq -r '[.testsExitStatus, .counts.complete] | map(tostring) | join(" ")' "$REPORT")" \
  "6 60" "(report of watch into a closed pipe)"

# -- A full device: the upload goes on; a product that could not be written fails.
standin_reset
REPORT="$E2E_TMP/full.json"
"$VANTLECTL" upload "$results" --launch-id 12 --report "$REPORT" >/dev/full 2>"$E2E_TMP/stderr"
STATUS=$?
ERR=$(cat "$E2E_TMP/stderr")
assert_status 0 "(upload to a full device)"
assert_eq "$(grep -c "$lost_line" <<<"$ERR")" 1 "(upload to a full device)"
assert_eq "$(jq -r .counts.complete "$REPORT")" 60 "(report of the upload to a full device)"

while read -r words; do
  # shellcheck disable=SC2086
  "$VANTLECTL" $words >/dev/full 2>"$E2E_TMP/stderr"
  STATUS=$?
  ERR=$(cat "$E2E_TMP/stderr")
  assert_status 1 "($words >/dev/full)"
  assert_eq "$(wc -l <<<"$ERR")" 1 "(one line on standard error, $words >/dev/full)"
  assert_err_matches "(cannot write to standard output|output stream failed)"
  # The same command with somewhere to write succeeds.
  "$VANTLECTL" $words >/dev/null 2>&1 || fail "$words fails with a writable output"
done <<'CASES'
--version
--help
completion bash
project list
launch list --project-id 1
ci env
CASES

finish
