#!/usr/bin/env bash
# The job-run commands when the server refuses or does not know things.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client --project 1

# -- A lookup answered with 500 fails `env` and starts nothing; stdout stays empty.
standin_fail /api/rs/upload/jobrun 500
run job-run env --job-uid web-shop/build --job-run-uid run-500
assert_status 1 "(env after a 500)"
assert_eq "$OUT" "" "(nothing on stdout)"
assert_err_contains "500"
assert_eq "$(standin_count /api/rs/upload/start)" 0 "(no start after a 500)"

# -- A job UID the server does not know is reported and the run still starts.
standin_reset
run job-run start --ci-type github --job-uid ghost/job --job-run-uid g-1 --job-run-branch dev \
  --launch-name "Ghost run"
assert_status 0 "(start with an unknown job)"
assert_out_contains "Cannot find job by uid [ghost/job]"
assert_out_contains "Job Run params [Branch=dev]"
assert_out_matches '^Job run \[[0-9]+\] started successfully$'
assert_eq "$(standin_requests /api/rs/upload/start POST | jq -c '[.body.json.job.parameters, .body.json.launch.name]')" \
  '[[{"name":"Branch","defaultValue":"dev","required":false}],"Ghost run"]'

# -- Without a launch name the default is "Launch-" and 8 letters, new for every run.
standin_reset
run job-run start --ci-type github --job-uid ghost/job --job-run-uid g-2
first=$(standin_requests /api/rs/upload/start POST | jq -r .body.json.launch.name)
standin_reset
run job-run start --ci-type github --job-uid ghost/job --job-run-uid g-3
second=$(standin_requests /api/rs/upload/start POST | jq -r .body.json.launch.name)
[[ "$first" =~ ^Launch-[a-zA-Z]{8}$ ]] || fail "launch name [$first]"
[ "$first" != "$second" ] || fail "launch names repeat: [$first]"

# -- Stopping a job run the server does not know.
run job-run stop --job-uid web-shop/build --job-run-uid nope
assert_status 1 "(stop of an unknown run)"
assert_eq "$OUT" "Cannot find current job run by project id [1], job uid [web-shop/build], job run uid [nope]"
assert_eq "$(standin_count /api/rs/upload/stop)" 0

# -- A refused stop.
standin_fail /api/rs/upload/stop 500
run job-run stop --job-uid web-shop/build --job-run-uid 42
assert_status 1 "(refused stop)"
assert_eq "$OUT" "Job Run [20] stopped with error"

# -- plan: no job run at all, and a job run with an empty plan.
run job-run plan
assert_status 0 "(plan without a job run)"
assert_eq "$OUT" "No information about active job run..."
run job-run ls --job-run-id 21
assert_status 0 "(empty plan)"
assert_eq "$OUT" "There is not test cases in plan..."
run job-run plan --job-run-id 999
assert_status 1 "(plan of an unknown job run)"
assert_err_contains "404"

finish
