#!/usr/bin/env bash
# `launch add-issue`: issue keys go to the launch of the current job run or of the given id.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client

# The issue bodies sent, one compact JSON document per request.
issues_sent() { standin_requests '/api/rs/launch/*/issue/export' POST | jq -c '[.path, .body.json]'; }

# -- By launch id: one issue per key, each with the integration id; nothing printed.
run launch add-issue --launch-id 10 --integration-id 5 --issue-keys A,B
assert_status 0 "(add-issue by id)"
assert_eq "$OUT" "" "(prints nothing)"
assert_eq "$(issues_sent)" \
  '["/api/rs/launch/10/issue/export",[{"name":"A","integrationId":5},{"name":"B","integrationId":5}]]'

# -- current-launch wins over launch-id: the job run 42 of web-shop/build belongs to launch 11.
standin_reset
run launch add-issue --current-launch --launch-id 10 --project-id 1 --job-uid web-shop/build \
  --job-run-uid 42 --integration-id 7 --issue-keys JIRA-1 -o json
assert_status 0 "(add-issue current launch)"
assert_eq "$(issues_sent)" '["/api/rs/launch/11/issue/export",[{"name":"JIRA-1","integrationId":7}]]'
assert_eq "$(standin_count /api/rs/upload/jobrun GET)" 1 "(job run looked up once)"

# -- The job-run identities may come from the environment, as in a CI.
standin_reset
VANTLE_PROJECT_ID=1 VANTLE_JOB_UID=web-shop/build VANTLE_JOB_RUN_UID=42 \
  run launch add-issue --current-launch --integration-id 7 --issue-keys K
assert_status 0 "(add-issue current launch from the environment)"
assert_eq "$(issues_sent | jq -r '.[0]')" "/api/rs/launch/11/issue/export"

# -- A job run the server does not know: the lookup line, the server's error, no issue sent.
standin_reset
run launch add-issue --current-launch --launch-id 10 --project-id 1 --job-uid web-shop/build \
  --job-run-uid nope --integration-id 7 --issue-keys K
assert_status 1 "(add-issue without job run)"
assert_out_contains "Cannot find current job run by project id [1], job uid [web-shop/build], job run uid [nope]"
assert_err_contains "404"
assert_eq "$(issues_sent)" "" "(no issue sent)"

# -- Neither current-launch nor a launch id.
run launch add-issue --integration-id 7 --issue-keys K
assert_status 1 "(add-issue without launch)"
assert_err_contains '`launch-id` is required'
assert_eq "$(standin_count '/api/rs/launch/*')" 0 "(no launch request)"

# -- An unknown launch id fails with the server's error before any issue is sent.
run launch add-issue --launch-id 999 --integration-id 7 --issue-keys K
assert_status 1 "(add-issue unknown launch)"
assert_err_contains "404"
assert_eq "$(issues_sent)" "" "(no issue sent for an unknown launch)"

# -- integration-id and issue-keys are required on the command line.
run launch add-issue --launch-id 10 --issue-keys K
assert_status 1 "(without integration-id)"
assert_err_contains 'required flag(s) "integration-id" not set'
VANTLE_ISSUE_KEYS=K run launch add-issue --launch-id 10 --integration-id 7
assert_status 1 "(issue keys only in the environment)"
assert_err_contains 'required flag(s) "issue-keys" not set'

finish
