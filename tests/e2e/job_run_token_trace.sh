#!/usr/bin/env bash
# The API token appears in no printed line and no log line, TRACE level included, on the
# successful and the failing paths of the job-run commands and of an upload through a job-run
# session; given as a flag or through the environment.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci

export VANTLE_ENDPOINT="$STANDIN_URL" VANTLE_PROJECT_ID=1
all_output="$E2E_TMP/all-output"
: >"$all_output"

# run_all <args...>: runs vantlectl at TRACE level (only the command line sets the level) and
# keeps its stdout and stderr for the final search.
run_all() {
  run --log TRACE "$@"
  printf '%s\n%s\n' "$OUT" "$ERR" >>"$all_output"
}

ci=(--job-uid web-shop/build --job-run-uid trace-1)
export VANTLE_TOKEN="$STANDIN_TOKEN"
run_all job-run start --ci-type github "${ci[@]}" --job-run-branch main
assert_status 0 "(start)"
run_all job-run env "${ci[@]}"
assert_status 0 "(env)"
run_all job-run plan --job-run-id 20
assert_status 0 "(plan)"
run_all job-run stop "${ci[@]}"
assert_status 0 "(stop)"
cp -R "$SOURCE_DIR/examples/results" "$E2E_TMP/results"
run_all upload "$E2E_TMP/results" --ci-type github --job-uid web-shop/build --job-run-uid trace-up
assert_status 0 "(upload)"
assert_out_contains "[TRACE]"
assert_out_contains "Session variables ["

# The token as a flag, and failing paths.
unset VANTLE_TOKEN
standin_fail /api/rs/upload/start 500
run_all --token "$STANDIN_TOKEN" job-run start --ci-type github --job-uid web-shop/build \
  --job-run-uid trace-2
assert_status 1 "(refused start)"
assert_out_contains "Cannot start job run with request [api.ExternalRunStartRequest{"
standin_fail /api/rs/upload/jobrun 500
run_all --token "$STANDIN_TOKEN" job-run env --job-uid web-shop/build --job-run-uid trace-3
assert_status 1 "(refused lookup)"
run_all --token "$STANDIN_TOKEN" job-run stop --job-uid web-shop/build --job-run-uid none
assert_status 1 "(unknown run)"

[ -s "$all_output" ] || fail "nothing was captured"
if grep -qF -- "$STANDIN_TOKEN" "$all_output"; then
  OUT=$(grep -F -- "$STANDIN_TOKEN" "$all_output")
  fail "the token appears in the output"
fi

finish
