#!/usr/bin/env bash
# `upload` in CI mode (GitHub Actions variables): the job run is started, the results go into a
# job-run session and the job run is stopped with "passed". Then upload requests that fail (500,
# dropped connection) are retried and nothing is lost.
source "$E2E_LIB/suite.sh"
standin_suite_begin

results="$E2E_TMP/results"
cp -R "$SOURCE_DIR/examples/results" "$results"
cd "$E2E_TMP"

# Checks that every file the sample tree uploads is in session $1's folder, byte for byte.
assert_all_uploaded() {
  local dir f
  dir=$(standin_session_dir "$1")
  for f in $(cd "$results" && find . -type f \( -name '*-result.json' -o -name '*-container.json' \
    -o -name '*-attachment.*' -o -name '*.properties' \) | sort); do
    cmp -s "$results/$f" "$dir/$(basename "$f")" || fail "$(basename "$f") differs or is missing ${2-}"
  done
}

# -- CI mode from the CI's own variables.
(
  unset CI
  export GITHUB_ACTIONS=true GITHUB_REPOSITORY=web-shop GITHUB_WORKFLOW=build GITHUB_JOB=test \
    GITHUB_RUN_NUMBER=8 GITHUB_RUN_ID=9100 GITHUB_REF=main GITHUB_SERVER_URL=https://gh.example
  export VANTLE_ENDPOINT="$STANDIN_URL" VANTLE_TOKEN="$STANDIN_TOKEN" VANTLE_PROJECT_ID=1
  run upload results
  assert_status 0 "(CI upload)"
  run_id=$(standin_state | jq -r '.jobRuns[] | select(.uid == "9100") | .id')
  [ -n "$run_id" ] || fail "no job run was started"
  assert_eq "$(standin_state | jq -r --argjson id "$run_id" '.jobRuns[] | select(.id == $id) | .status')" \
    passed "(job run stopped)"
  assert_eq "$(standin_requests /api/rs/upload/stop POST | jq -r .body.json.status)" passed
  session=$(standin_session_in_output)
  # A job-run session: opened without ?manual, for the started job run.
  assert_eq "$(standin_requests /api/rs/upload/session POST | jq -r '"\(.query)|\(.body.json.jobRunId)"')" \
    "|$run_id" "(job-run session request)"
  assert_out_contains "Session [$session] finished"
  assert_out_contains "Job Run [$run_id] stopped"
  assert_eq "$(tail -n 1 <<<"$OUT")" "Report link: $STANDIN_URL/jobrun/$run_id"
  assert_all_uploaded "$session" "(CI session)"
  [ "$E2E_FAILURES" -eq 0 ]
) || E2E_FAILURES=$((E2E_FAILURES + 1))

# -- Faults: two uploads answered 500 and one connection cut mid-body are retried.
standin_reset
export VANTLE_ENDPOINT="$STANDIN_URL" VANTLE_TOKEN="$STANDIN_TOKEN"
standin_fail /api/rs/upload/file 500 2
standin_drop /api/rs/upload/file 200 1
run upload results --project-id 1 --launch-id 12 --limit 1
assert_status 0 "(upload with faults)"
session=$(standin_session_in_output)
assert_all_uploaded "$session" "(after faults)"
assert_eq "$(standin_requests /api/rs/upload/file POST | jq -r 'select(.fault != null) | .fault' | sort | paste -sd,)" \
  "drop,status,status" "(the three faults happened)"
assert_out_contains "You can find report here: $STANDIN_URL/launch/12"

finish
