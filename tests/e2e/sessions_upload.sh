#!/usr/bin/env bash
# How `upload` obtains its session: manual sessions in an existing and in a new launch, a closed
# launch refused on the CI path only, a job UID the server does not know, and the session
# variables the server keeps (never the token).
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci

results="$E2E_TMP/results"
cp -R "$SOURCE_DIR/examples/results" "$results"
cd "$E2E_TMP"
export VANTLE_ENDPOINT="$STANDIN_URL" VANTLE_TOKEN="$STANDIN_TOKEN" VANTLE_PROJECT_ID=1
export SESSION_PROBE=probe-value

# -- Manual session in an existing launch.
run upload results --launch-id 11
assert_status 0 "(manual upload into launch 11)"
session=$(standin_session_in_output)
assert_eq "$(grep -E '^(Project|Looking|Launch|Session|Report|You can)' <<<"$OUT")" \
  "Project [1] with name [web-shop]
Looking for existing launch with id [11]
Launch [11] with name [Build #42]
Session [$session] started
Report link: $STANDIN_URL/launch/11
You can find report here: $STANDIN_URL/launch/11"
assert_eq "$(standin_requests /api/rs/upload/session POST | jq -c '[.query, .body.json.launchId, .body.json.projectId]')" \
  '["manual=true",11,0]'
[ "$(standin_count /api/rs/upload/file POST)" -ge 1 ] || fail "no file was uploaded"
assert_eq "$(standin_count /api/rs/upload/start)" 0 "(no job run on the manual path)"
stored_env=$(standin_state | jq -c --argjson id "$session" '.sessions[] | select(.id == $id) | .environment')
assert_eq "$(jq -r '.[] | select(.key == "SESSION_PROBE") | .value' <<<"$stored_env")" probe-value
grep -qF -- "$STANDIN_TOKEN" <<<"$stored_env" && fail "the token is among the session variables"

# -- Manual session in a new launch.
standin_reset
run upload results --launch-name "Manual nightly" --launch-tags a,b
assert_status 0 "(manual upload into a new launch)"
assert_out_contains "Creating new launch with name [Manual nightly]"
assert_eq "$(standin_requests /api/rs/launch/new POST | jq -c .body.json)" \
  '{"projectId":1,"name":"Manual nightly","autoclose":false,"tags":["a","b"]}'
launch=$(standin_state | jq -r '.launches[] | select(.name == "Manual nightly") | .id')
assert_out_contains "Launch [$launch] with name [Manual nightly]"
assert_eq "$(standin_requests /api/rs/upload/session POST | jq -r .body.json.launchId)" "$launch"

# -- A closed launch: the CI path refuses it before asking for a session.
standin_reset
run upload results --ci-type github --job-uid web-shop/build --job-run-uid closed-1 --launch-id 10
assert_status 1 "(CI upload into a closed launch)"
assert_eq "$(tail -n 2 <<<"$OUT")" "Launch [10] name [Build #41]
Cannot upload results to a closed launch"
assert_err_contains "launch is closed"
assert_eq "$(standin_count /api/rs/upload/session)" 0 "(no session request)"
assert_eq "$(standin_count /api/rs/upload/start POST)" 1 "(the job run was started and stays)"

# -- The manual path does not check: it asks for the session and the server answers.
standin_reset
run upload results --launch-id 10
assert_eq "$(standin_count /api/rs/upload/session POST)" 1 "(manual path asks for a session)"
assert_out_lacks "Cannot upload results to a closed launch"

# -- A job UID the server does not know is reported; the run starts and the results go up.
standin_reset
run upload results --ci-type github --job-uid ghost/job --job-run-uid g-7 --job-run-branch dev
assert_status 0 "(CI upload with an unknown job)"
assert_out_contains "Cannot find job by uid [ghost/job]"
assert_out_contains "Job uid [ghost/job]"
assert_out_contains "Job Run params [Branch=dev]"
session=$(standin_session_in_output)
[ -n "$session" ] || fail "no session was opened"
run_id=$(standin_state | jq -r '.jobRuns[] | select(.uid == "g-7") | .id')
assert_out_contains "Job Run [$run_id] stopped"
assert_eq "$(standin_state | jq -r --argjson id "$run_id" '.jobRuns[] | select(.id == $id) | .status')" passed

finish
