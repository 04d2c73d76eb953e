#!/usr/bin/env bash
# `watch` as a command wrapper: its options end at the test command (no "--" needed), a test
# command that cannot start says why, a second signal kills a child that ignores the first while
# what it wrote is still uploaded, and the session variables the server receives: secrets masked,
# excluded names left out, an invalid exclude expression refused before any request.
source "$E2E_LIB/suite.sh"
standin_suite_begin --client --project 1 --launch 12
work="$E2E_TMP/work"
mkdir -p "$work/out"
cd "$work"

# -- Options end at the first word that is not one: -c belongs to sh, not to --config.
# args | expected status | a line the child prints ("-": none)
wrap_cases=(
  "--results|out|sh|-c|exit 4|4|-"
  "sh|-c|echo child says hi; exit 5|5|child says hi"
  "--log|DEBUG|-l|3|sh|-c|echo level debug|0|level debug"
  "--results|out|--|sh|-c|exit 6|6|-"
)
for c in "${wrap_cases[@]}"; do
  IFS='|' read -r -a fields <<<"$c"
  said=${fields[-1]}
  want=${fields[-2]}
  args=("${fields[@]:0:${#fields[@]}-2}")
  run watch "${args[@]}"
  assert_status "$want" "(watch ${args[*]})"
  [ "$said" = "-" ] || assert_out_contains "$said"
  assert_err_lacks "failed reading config"
done
# The test command's own --help and -v reach it; watch prints no help of its own.
run watch sh -c 'echo "args: $*"' sh --help -v
assert_status 0 "(child options)"
assert_out_contains "args: --help -v"
assert_out_lacks "Upload test results during test execution"

# -- A test command that cannot start: status 1 and the reason at error level, naming it.
printf 'echo never\n' >"$E2E_TMP/not-executable.sh"
start_cases=(
  "/no/such/cmd|no such file"
  "no-such-program-4f1c|command not found in PATH"
  "$E2E_TMP/not-executable.sh|permission denied"
)
for c in "${start_cases[@]}"; do
  IFS='|' read -r program reason <<<"$c"
  run watch -- "$program"
  assert_status 1 "(cannot start [$program])"
  assert_out_contains "[ERROR] cannot start the test command \"$program\": $reason"
  assert_eq "$(tail -n 1 <<<"$OUT")" "You can find report here: $STANDIN_URL/launch/12" "(closed after [$program])"
done

# -- A child that ignores SIGTERM: the first signal is passed on, a second one a second later
# kills it; the result it wrote is uploaded and the session closed; the status is 128 + 9.
rm -rf out started got-term
mkdir out
uuid=00000001-aaaa-4bbb-8ccc-dddddddddddd
stubborn="trap 'echo ignoring TERM; touch got-term' TERM
printf '{\"uuid\":\"$uuid\",\"name\":\"t\",\"status\":\"passed\"}' >out/$uuid-result.json
touch started
i=0; while [ \$i -lt 600 ]; do sleep 0.05; i=\$((i+1)); done"
"$VANTLECTL" watch --results out sh -c "$stubborn" >"$E2E_TMP/sig.out" 2>"$E2E_TMP/sig.err" &
pid=$!
standin_wait_for test -e started || fail "the child did not start"
kill -TERM "$pid"
standin_wait_for test -e got-term || fail "the first signal did not reach the child"
# The child has the first signal, so vantlectl took it before now: a second one sent once the
# second-long window has passed from now comes later than that, however slow the machine (time
# passing is what is tested here).
sleep 1.2
kill -0 "$pid" 2>/dev/null || fail "vantlectl ended on the first signal"
kill -TERM "$pid"
began=$SECONDS
wait "$pid"
STATUS=$?
OUT=$(cat "$E2E_TMP/sig.out")
ERR=$(cat "$E2E_TMP/sig.err")
assert_status 137 "(killed on the second signal)"
[ $((SECONDS - began)) -lt 20 ] || fail "the run went on for $((SECONDS - began))s after the second signal"
assert_out_contains "ignoring TERM"
assert_out_contains "killed it (SIGKILL)"
session=$(standin_session_in_output)
[ -n "$session" ] || fail "no session started"
[ -n "$session" ] && standin_assert_holds "$session" out "$uuid-result.json"
assert_eq "$(tail -n 1 <<<"$OUT")" "You can find report here: $STANDIN_URL/launch/12" "(closed after the kill)"

# -- A reader of our output that goes away early (`| head`) does not end the run: the tests run
# to their end, their result is uploaded and the status is theirs.
rm -rf out finished
mkdir out
uuid=00000002-aaaa-4bbb-8ccc-dddddddddddd
chatty="i=0; while [ \$i -lt 300 ]; do echo line \$i; i=\$((i+1)); done
printf '{\"uuid\":\"$uuid\",\"name\":\"t\",\"status\":\"passed\"}' >out/$uuid-result.json
touch finished; exit 3"
"$VANTLECTL" watch --results out sh -c "$chatty" 2>"$E2E_TMP/pipe.err" | head -n 2 >/dev/null
STATUS=${PIPESTATUS[0]}
assert_status 3 "(output reader gone)"
[ -e finished ] || fail "the tests did not run to their end"
standin_wait_for test -n "$(standin_state | jq -r --arg f "$uuid-result.json" \
  '.sessions[].files[] | select(.name == $f) | .name')" || fail "the result was not uploaded"

# -- Session variables: secret-named values masked, excluded names left out (option and variable,
# on watch and upload).
# The value of a variable of the session whose id is $1, or <absent>.
session_var() {
  standin_state | jq -r --argjson id "$1" --arg key "$2" \
    '[.sessions[] | select(.id == $id) | .environment[]? | select(.key == $key) | .value][0] // "<absent>"'
}
export GITHUB_TOKEN=ghp_e2e_secret AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI db_password=hunter2 \
  NPM_TOKEN=npm_abc PLAIN_VALUE=visible INTERNAL_URL=http://10.1.2.3 BUILD_TAG=b-17
check_vars() {  # $1: what ran
  local session
  session=$(standin_session_in_output)
  [ -n "$session" ] || { fail "no session started ($1)"; return; }
  assert_eq "$(session_var "$session" GITHUB_TOKEN)" "***" "($1: GITHUB_TOKEN)"
  assert_eq "$(session_var "$session" AWS_SECRET_ACCESS_KEY)" "***" "($1: AWS_SECRET_ACCESS_KEY)"
  assert_eq "$(session_var "$session" db_password)" "***" "($1: db_password)"
  assert_eq "$(session_var "$session" NPM_TOKEN)" "***" "($1: NPM_TOKEN)"
  assert_eq "$(session_var "$session" PLAIN_VALUE)" "visible" "($1: PLAIN_VALUE)"
  assert_eq "$(session_var "$session" INTERNAL_URL)" "<absent>" "($1: INTERNAL_URL excluded)"
  assert_eq "$(session_var "$session" BUILD_TAG)" "<absent>" "($1: BUILD_TAG excluded)"
  assert_eq "$(session_var "$session" VANTLE_TOKEN)" "<absent>" "($1: VANTLE_TOKEN)"
  standin_state | grep -q -e ghp_e2e_secret -e wJalrXUtnFEMI -e hunter2 &&
    fail "a secret value reached the server ($1)"
}
run watch --session-vars-exclude '^INTERNAL_' --session-vars-exclude 'TAG$' true
assert_status 0 "(watch with excludes)"
check_vars "watch"
VANTLE_SESSION_VARS_EXCLUDE='^INTERNAL_,^BUILD_' run upload out
assert_status 0 "(upload with excludes from the environment)"
check_vars "upload"
# In CI mode the names are printed, never the values.
VANTLE_CI_TYPE=github VANTLE_JOB_UID=build VANTLE_JOB_RUN_UID=run-wrapper-1 \
  run watch --session-vars-exclude '^INTERNAL_,TAG$' true
assert_status 0 "(CI watch)"
assert_out_matches '^Session variables \[.*GITHUB_TOKEN.*\]$'
assert_out_lacks "ghp_e2e_secret"
check_vars "CI watch"

# -- An invalid expression is refused before anything is sent.
standin_admin POST /__admin/log/clear >/dev/null
for cmd in watch upload; do
  arg=true
  [ "$cmd" = upload ] && arg=out
  VANTLE_JOB_RUN_ID=20 run "$cmd" --session-vars-exclude '(unclosed' -- "$arg"
  assert_status 1 "($cmd, invalid expression)"
  assert_err_contains 'invalid session-vars-exclude expression "(unclosed": missing )'
done
assert_eq "$(standin_count)" 0 "(no request with an invalid expression)"

finish
