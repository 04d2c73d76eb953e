#!/usr/bin/env bash
# Signals to `watch`: while the tests run, SIGINT, SIGTERM, SIGHUP and SIGQUIT are passed on to
# them and the run goes on to its usual end (every result uploaded, the report, the tests'
# status); once the tests have ended, a signal stops the upload in good order (tables, report,
# 128 plus the signal's number).
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client --project 1
source "$E2E_LIB/faults.sh"
cd "$E2E_TMP"

results="$E2E_TMP/results"
faults_make_results "$results" 200
work="$E2E_TMP/work"
mkdir -p "$work"
notice="received: the run stops; no new file is sent"

answered_at_least() { [ "$(standin_count /api/rs/upload/file POST)" -ge "$1" ]; }
held_at_least() { [ "$(standin_held)" -ge "$1" ]; }

# start_watch NAME SCRIPT: starts `watch` in the background over $work/NAME (every signal at
# its default action, as from a terminal), the tests being `sh -c SCRIPT` run in that folder;
# output in NAME.out, report in NAME.json; sets PID.
start_watch() {
  local name="$1"
  rm -rf "${work:?}/$name" "$name.json"
  mkdir -p "$work/$name/out"
  (cd "$work/$name" && exec env --default-signal "$VANTLECTL" watch --results out --launch-id 12 \
    --report "$E2E_TMP/$name.json" -- sh -c "$2") >"$name.out" 2>&1 &
  PID=$!
}

# finish_watch NAME: waits for $PID; sets STATUS and OUT.
finish_watch() {
  wait "$PID"
  STATUS=$?
  OUT=$(cat "$1.out")
  ERR=""
}

# Tests left without their parent (a run that died at once) are ended with the suite.
kill_left_tests() {
  local pid
  for pid in $(cat "$work"/*/tests.pid 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
}
e2e_on_exit kill_left_tests

# -- While the tests run: the signal reaches them (they say which one and end with 7), results
# they wrote are all uploaded, and the status is theirs.
while read -r sig; do
  standin_reset
  start_watch "during-$sig" "trap 'echo got-$sig >got; exit 7' $sig; echo \$\$ >tests.pid; cp $results/* out/; touch started; while :; do sleep 0.05; done"
  standin_wait_for test -e "$work/during-$sig/started" || fail "the tests did not start ($sig)"
  kill -"$sig" "$PID"
  finish_watch "during-$sig"
  assert_status 7 "(the tests' status after SIG$sig)"
  assert_eq "$(cat "$work/during-$sig/got" 2>/dev/null)" "got-$sig" "(the tests got SIG$sig)"
  assert_eq "$(jq -r '[.testsExitStatus, .error, .counts.complete] | map(tostring) | join(" ")' "during-$sig.json")" \
    "7 null 400" "(report after SIG$sig while the tests ran)"
  assert_out_lacks "$notice"
done <<'CASES'
INT
TERM
HUP
QUIT
CASES

# -- After the tests: the uploads take 2 s each; the signal stops the run in good order.
while read -r sig code; do
  standin_reset
  standin_delay /api/rs/upload/file 2000 0
  start_watch "after-$sig" "cp $results/* out/; exit 0"
  standin_wait_for answered_at_least 1 || fail "the server answered no upload ($sig)"
  standin_wait_for held_at_least 1 || fail "no upload under way ($sig)"
  started=$SECONDS
  kill -"$sig" "$PID"
  finish_watch "after-$sig"
  assert_status "$code" "(SIG$sig after the tests)"
  [ $((SECONDS - started)) -le 7 ] || fail "SIG$sig: watch took $((SECONDS - started))s to stop"
  assert_eq "$(grep -c "SIG$sig $notice" <<<"$OUT")" 1 "(one line about SIG$sig)"
  assert_out_contains "Uploading Stats"
  assert_eq "$(jq -r '[.testsExitStatus, .error] | map(tostring) | join(" ")' "after-$sig.json")" \
    "0 interrupted by SIG$sig" "(report after SIG$sig)"
  [ "$(jq -r .counts.unfinished "after-$sig.json")" -gt 0 ] ||
    fail "SIG$sig: the report lists no file that was not sent"
done <<'CASES'
TERM 143
INT 130
CASES

# -- Between the tests' end and the end of their output: a background process of theirs keeps
# the output open for a grace period; a signal then already stops the run in good order.
gone() { ! kill -0 "$(cat "$1" 2>/dev/null)" 2>/dev/null; }
standin_reset
start_watch grace "echo \$\$ >tests.pid; cp $results/* out/; sleep 30 & echo \$! >background.pid; exit 0"
standin_wait_for test -s "$work/grace/background.pid" || fail "the tests did not start (grace)"
standin_wait_for gone "$work/grace/tests.pid" || fail "the tests did not end (grace)"
kill -TERM "$PID"
finish_watch grace
kill -KILL "$(cat "$work/grace/background.pid")" 2>/dev/null
assert_status 143 "(SIGTERM while the output of the ended tests is still open)"
assert_eq "$(jq -r '[.testsExitStatus, .error] | map(tostring) | join(" ")' grace.json)" \
  "0 interrupted by SIGTERM" "(report after SIGTERM in the grace period)"

finish
