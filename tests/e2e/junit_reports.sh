#!/usr/bin/env bash
# JUnit XML reports of five test runners: `convert junit` writes one result per test case with the
# expected status, and `upload --junit` sends them (each attachment in or after the request of
# its record) from a temporary folder it removes afterwards, also when the run is interrupted.
# Reports that cannot be converted are named and fail the run at its end, after the others.
source "$E2E_LIB/suite.sh"
standin_suite_begin

samples="$SOURCE_DIR/tests/junit/samples"
export TMPDIR="$E2E_TMP/tmp"
mkdir -p "$TMPDIR"
cd "$E2E_TMP"

# statuses DIR: "name status" of every result record in DIR, sorted.
statuses() { jq -r '"\(.name) \(.status)"' "$1"/*-result.json | sort; }

declare -A want_counts=(
  [gradle]="3 tests (1 passed, 1 failed, 0 broken, 1 skipped)"
  [surefire]="3 tests (2 passed, 0 failed, 1 broken, 0 skipped)"
  [pytest]="3 tests (1 passed, 1 failed, 0 broken, 1 skipped)"
  [jest]="3 tests (1 passed, 1 failed, 0 broken, 1 skipped)"
  [ctest]="3 tests (1 passed, 1 failed, 0 broken, 1 skipped)"
)

# -- convert junit: each runner's shape converts; no server is needed for it.
for runner in gradle surefire pytest jest ctest; do
  run convert junit "$samples/$runner.xml" --out "converted/$runner"
  assert_status 0 "(convert $runner)"
  assert_out_contains "Converted ${want_counts[$runner]} from 1 report"
done
assert_eq "$(statuses converted/pytest)" "$(printf '%s\n' 'test_add passed' 'test_div failed' 'test_pow skipped')" "(pytest statuses)"
assert_eq "$(ls converted/jest/*-container.json | wc -l)" "2" "(one container per suite)"
# A second conversion into a folder with files is refused, unless it appends.
run convert junit "$samples/gradle.xml" --out converted/gradle
assert_status 1 "(convert into a folder that holds files)"
assert_err_contains "already holds files"
assert_eq "$(ls converted/gradle/*-result.json | wc -l)" "3" "(nothing added)"
run convert junit "$samples/pytest.xml" --out converted/gradle --append
assert_status 0 "(convert --append)"
assert_eq "$(ls converted/gradle/*-result.json | wc -l)" "6" "(added to the folder)"

# -- A broken report and a pattern that matches nothing: named, the rest converted, status 1.
printf '<testsuite name="x"><testcase name="a">' >broken.xml
run convert junit "$samples/gradle.xml" broken.xml 'nothing-*.xml' --out converted/mixed
assert_status 1 "(convert with a broken report)"
assert_out_contains "[ERROR] broken.xml: the report ends before it is complete"
assert_out_contains "[ERROR] nothing-*.xml: the pattern matches nothing"
assert_out_contains "Converted 3 tests (1 passed, 1 failed, 0 broken, 1 skipped) from 1 report"
assert_out_contains "[ERROR] 2 of 3 reports could not be converted"
assert_eq "$(ls converted/mixed/*-result.json | wc -l)" "3" "(the good report's results)"

run convert junit "$samples/gradle.xml"
assert_status 1 "(convert without --out)"
assert_err_contains 'required flag(s) "out" not set'

export VANTLE_ENDPOINT="$STANDIN_URL" VANTLE_TOKEN="$STANDIN_TOKEN"
# -- upload --junit, no result folder: every test case reaches the server.
run upload --junit "$samples/gradle.xml,$samples/pytest.xml" --junit "$samples/jest.xml" \
  --project-id 1 --launch-name "JUnit run"
assert_status 0 "(upload --junit)"
assert_out_contains "Converted 9 tests (3 passed, 3 failed, 0 broken, 3 skipped) from 3 reports"
session=$(standin_session_in_output)
[ -n "$session" ] || fail "no session line"
dir=$(standin_session_dir "$session")
assert_eq "$(ls "$dir"/*-result.json | wc -l)" "9" "(one result per test case on the server)"
assert_eq "$(ls "$dir"/*-container.json | wc -l)" "4" "(one container per suite on the server)"
assert_eq "$(jq -r 'select(.name == "test_div") | .status' "$dir"/*-result.json)" "failed" "(status on the server)"
# Attachments came in the request of their record or a later one.
standin_check_attachment_order "$dir" all
[ "$ATTACHMENTS_CHECKED" -gt 0 ] || fail "no attachment was checked"
assert_eq "$(ls -A "$TMPDIR")" "" "(the temporary folder is gone)"

# -- Beside a result folder, in the same session; a broken report fails the run at the end.
mkdir -p results
cp "$SOURCE_DIR"/examples/results/*-result.json results/
run upload results --junit "$samples/ctest.xml,broken.xml" --project-id 1 --launch-name "Mixed"
assert_status 1 "(upload with a broken report)"
assert_out_contains "[ERROR] broken.xml: the report ends before it is complete"
assert_err_contains "1 JUnit report could not be converted"
session=$(standin_session_in_output)
dir=$(standin_session_dir "$session")
for f in results/*-result.json; do
  cmp -s "$f" "$dir/$(basename "$f")" || fail "$(basename "$f") is not on the server"
done
assert_eq "$(jq -r 'select(.fullName == "e2e.upload") | .status' "$dir"/*-result.json)" "failed" "(converted result beside the folder)"
assert_eq "$(ls -A "$TMPDIR")" "" "(the temporary folder is gone after a failed run)"

# -- Reports of real runners: reruns as attempts of one test, an attachment marker and a suite
# that died reach the server as such.
data="$SOURCE_DIR/tests/junit/data"
mkdir -p real/attach
cp "$data/gotestsum/report-rerun.xml" real/rerun.xml
cp "$data/perl-tap/report.xml" real/perl.xml
cp "$data/pytest-attachment-marker/report.xml" real/attach/report.xml
printf 'log line\n' >real/attach/log.txt
run upload --junit real --project-id 1 --launch-name "Real runners"
assert_status 0 "(upload of real reports)"
assert_out_contains "Converted 24 tests (14 passed, 6 failed, 2 broken, 1 skipped, 1 flaky) from 3 reports"
assert_out_contains "attachment /home/ci/work/suites/pytest-attach/screenshot.png of test_attach.test_with_screenshot not taken"
session=$(standin_session_in_output)
dir=$(standin_session_dir "$session")
records() { jq -r "$1" "$dir"/*-result.json | sort | tr '\n' ' '; }
assert_eq "$(records 'select(.name == "TestFlaky") | .status')" "failed passed " "(both attempts stored)"
assert_eq "$(records 'select(.name == "TestFlaky") | .historyId' | wc -w)" "2" "(two records)"
assert_eq "$(jq -r 'select(.name == "TestFlaky") | .historyId' "$dir"/*-result.json | sort -u | wc -l)" "1" "(one test)"
assert_eq "$(records 'select(.name == "TestFlaky" and .status == "passed") | .statusDetails.flaky')" "true " "(the last attempt is flaky)"
assert_eq "$(records 'select(.name == "TestFail") | .status')" "failed failed failed " "(three failed attempts)"
assert_eq "$(records 'select(.name == "dies_t") | .status')" "broken " "(the suite that died)"
source=$(jq -r 'select(.name == "test_with_relative_attachment") | .attachments[] | select(.name == "log.txt") | .source' "$dir"/*-result.json)
[ -n "$source" ] || fail "the marked attachment is not listed on the server"
assert_eq "$(cat "$dir/$source" 2>/dev/null)" "log line" "(the marked file on the server)"
standin_check_attachment_order "$dir" all

# -- Interrupted: the server holds every upload for 20 s; SIGINT (job control on, as in a terminal)
# or SIGTERM (a CI cancelling the job) ends the run, and the folder goes with it.
standin_delay /api/rs/upload/file 20000 100
for sig in INT TERM; do
  set -m
  "$VANTLECTL" upload --junit "$samples/surefire.xml" --project-id 1 >"interrupted-$sig.out" 2>&1 &
  pid=$!
  set +m
  standin_wait_for grep -q "Session \[" "interrupted-$sig.out" || fail "the $sig upload never started"
  [ -n "$(ls -A "$TMPDIR")" ] || fail "no temporary folder while the upload runs ($sig)"
  started=$SECONDS
  kill -"$sig" "$pid"
  wait "$pid"
  [ $((SECONDS - started)) -lt 10 ] || fail "SIG$sig did not end the upload"
  assert_eq "$(ls -A "$TMPDIR")" "" "(the temporary folder is gone after SIG$sig)"
done

finish
