#!/usr/bin/env bash
# `watch`: how the child is started (no shell, arguments one by one, its environment and the test
# plan path), what happens when it cannot start or no server answers, long output lines, and
# SIGTERM passed on to the child.
source "$E2E_LIB/suite.sh"
standin_suite_begin --client --project 1 --launch 12
work="$E2E_TMP/work"
mkdir -p "$work"
cd "$work"

# -- No test command.
run watch
assert_status 1 "(no argument)"
assert_eq "$(sed -n 2,4p <<<"$OUT")" "Watch requires an argument, please add the required argument as per the following example:
vantlectl watch -- <tests execution with arguments>
vantlectl was not able to detect CI system, watch is executed in non-ci mode." "(usage, then the CI line)"
assert_err_contains "watch requires an argument"

# -- Arguments reach the program one by one, untouched by any shell.
run watch -- printf '[%s]\n' 'a b' '$HOME' '*' '; exit 9'
assert_status 0 "(printf)"
assert_eq "$(grep '^\[' <<<"$OUT")" '[a b]
[$HOME]
[*]
[; exit 9]'

# -- A program that cannot be started: status 1 after the session was closed; a command line in
# one argument is one program name.
for cmd in "no-such-program-4f1c" "echo hello"; do
  run watch -- "$cmd"
  assert_status 1 "(cannot start [$cmd])"
  assert_eq "$(tail -n 1 <<<"$OUT")" "You can find report here: $STANDIN_URL/launch/12" "(closed after [$cmd])"
  # The error line names the program; no line is the output of an `echo` that ran.
  ! grep -qx "hello" <<<"$OUT" || fail "[$cmd] ran as a command line"
done

# -- The test plan path: the default when unset or empty, the caller's own when set.
plan_probe=(sh -c 'echo "plan=$VANTLE_TESTPLAN_PATH"; env | grep -c "^VANTLE_TESTPLAN_PATH="')
run watch -- "${plan_probe[@]}"
assert_out_contains "plan=$work/.vantle/testplan.json"
VANTLE_TESTPLAN_PATH= run watch -- "${plan_probe[@]}"
assert_out_contains "plan=$work/.vantle/testplan.json"
assert_eq "$(grep -x '[0-9]*' <<<"$OUT")" 1 "(one entry only)"
standin_admin POST /__admin/log/clear >/dev/null
VANTLE_TESTPLAN_PATH=/opt/plans/mine.json VANTLE_JOB_RUN_ID=20 run watch -- "${plan_probe[@]}"
assert_out_contains "plan=/opt/plans/mine.json"
assert_out_lacks "No information about active job run..."
assert_eq "$(standin_count '/api/rs/jobrun/*/plan')" 0 "(no plan fetched when the path is set)"

# -- With a job run, its plan is written to .vantle/testplan.json before the tests start.
VANTLE_JOB_RUN_ID=20 run watch -- sh -c 'cat "$VANTLE_TESTPLAN_PATH"; echo'
assert_status 0 "(plan)"
assert_out_contains "Save test plan for [6] to file [$work/.vantle/testplan.json]"
assert_out_contains '{"version":"1.0","tests":[{"id":1,"selector":"tests.checkout.CheckoutTest#test_checkout_001"},'

# -- A line over the longest accepted one ends that relay only; the child is not harmed by it.
run watch --stdout-max-buff-size 1024 -- sh -c \
  'echo before; head -c 4000 /dev/zero | tr "\0" x; echo; echo after; echo on stderr >&2; exit 4'
assert_status 4 "(long line)"
assert_out_contains "before"
assert_out_contains "[ERROR] failed to scan out pipe: token too long"
assert_out_lacks "after"
assert_out_contains "on stderr"

# -- At level WARN the child's output is not shown; the status is still the child's.
run watch --log WARN -- sh -c 'echo hidden; exit 6'
assert_status 6 "(log WARN)"
assert_out_lacks "hidden"

# -- Silent mode with no server: the tests run and the status is the child's.
port=$(cat "$STANDIN_DIR/port")
VANTLE_ENDPOINT="http://127.0.0.1:1" run watch --silent -- sh -c 'echo tests ran; exit 5'
assert_status 5 "(silent)"
assert_out_contains "Failed to get uploading session. Continue in silent mode. Reason: "
assert_out_contains "tests ran"
VANTLE_ENDPOINT="http://127.0.0.1:1" run watch -- sh -c 'echo tests ran; exit 5'
assert_status 1 "(not silent)"
assert_err_contains "Failed to get uploading session. : "
assert_out_lacks "tests ran"
[ "$port" = "$(cat "$STANDIN_DIR/port")" ] || fail "server port changed"

# -- SIGTERM to vantlectl reaches the child; vantlectl still closes the session and exits with
# the child's status (the child's own, or 128 + 15 when the signal ended it).
# child script | expected status | line the child prints on SIGTERM
sig_cases=(
  'trap "echo child got TERM; exit 7" TERM; touch started; while :; do sleep 0.1; done|7|child got TERM'
  'touch started; exec sleep 60|143|'
)
for c in "${sig_cases[@]}"; do
  IFS='|' read -r script want said <<<"$c"
  rm -f started
  "$VANTLECTL" watch -- bash -c "$script" >"$E2E_TMP/sig.out" 2>"$E2E_TMP/sig.err" &
  pid=$!
  standin_wait_for test -e started || fail "the child did not start"
  kill -TERM "$pid"
  wait "$pid"
  STATUS=$?
  OUT=$(cat "$E2E_TMP/sig.out")
  ERR=$(cat "$E2E_TMP/sig.err")
  assert_status "$want" "(SIGTERM, [$script])"
  assert_eq "$(tail -n 1 <<<"$OUT")" "You can find report here: $STANDIN_URL/launch/12" "(closed after SIGTERM)"
  [ -z "$said" ] || assert_out_contains "$said"
done

finish
