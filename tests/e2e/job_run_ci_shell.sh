#!/usr/bin/env bash
# A CI script drives its job run by hand: eval of `job-run env`, then `job-run plan` and
# `job-run stop`, in a shell with GitHub Actions variables. Checks what the user sees and the
# requests the server received.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci

export GITHUB_ACTIONS=true GITHUB_REPOSITORY=web-shop GITHUB_WORKFLOW=build GITHUB_JOB=test \
  GITHUB_RUN_NUMBER=7 GITHUB_RUN_ID=9001 GITHUB_REF=main GITHUB_SERVER_URL=https://gh.example
export VANTLE_ENDPOINT="$STANDIN_URL" VANTLE_TOKEN="$STANDIN_TOKEN" VANTLE_PROJECT_ID=1

# -- A run the server does not know yet: env starts it and prints only the assignments.
run job-run env
assert_status 0 "(job-run env)"
assert_eq "$(wc -l <<<"$OUT" | tr -d ' ')" 4 "(four lines)"
assert_out_matches '^VANTLE_LAUNCH_ID=[0-9]+$'
assert_out_matches '^VANTLE_JOB_RUN_ID=[0-9]+$'
set -a
eval "$OUT"
set +a
assert_eq "$VANTLE_LAUNCH_URL" "$STANDIN_URL/launch/$VANTLE_LAUNCH_ID"
assert_eq "$VANTLE_JOB_RUN_URL" "$STANDIN_URL/jobrun/$VANTLE_JOB_RUN_ID"
new_run=$VANTLE_JOB_RUN_ID

assert_eq "$(standin_requests /api/rs/upload/jobrun GET | jq -r '"\(.query) \(.status)"')" \
  "projectId=1&jobUid=web-shop_build&jobRunUid=9001 404" "(lookup first)"
start=$(standin_requests /api/rs/upload/start POST | jq -c .body.json)
assert_eq "$(jq -r '.ci.type, .job.uid, .jobRun.uid, .jobRun.name, .launch.name, .launch.autoclose' <<<"$start" | paste -sd'|')" \
  "github|web-shop_build|9001|test #7|web-shop - build #test #7|false" "(start request)"
assert_eq "$(jq -c '.jobRun.parameters' <<<"$start")" '[{"name":"Branch","value":"main"}]'
assert_eq "$(standin_state | jq -r --argjson id "$new_run" '.jobRuns[] | select(.id == $id) | .launchId')" \
  "$VANTLE_LAUNCH_ID" "(the printed launch is the job run's)"

# -- The new run's plan is empty.
run job-run plan
assert_status 0 "(plan of a new run)"
assert_eq "$OUT" "There is not test cases in plan..."

# -- Stop: status passed, report link.
run job-run stop
assert_status 0 "(stop)"
assert_eq "$OUT" "Job Run [$new_run] stopped
Report link: $STANDIN_URL/jobrun/$new_run"
assert_eq "$(standin_requests /api/rs/upload/stop POST | jq -c .body.json)" \
  '{"projectId":1,"jobUid":"web-shop_build","jobRunUid":"9001","status":"passed"}'
assert_eq "$(standin_state | jq -r --argjson id "$new_run" '.jobRuns[] | select(.id == $id) | .status')" passed

# -- A run the server knows (fixture job run 20): env finds it and starts nothing.
unset VANTLE_LAUNCH_ID VANTLE_LAUNCH_URL VANTLE_JOB_RUN_ID VANTLE_JOB_RUN_URL
standin_reset
export GITHUB_RUN_ID=42 VANTLE_JOB_UID=web-shop/build
run job-run env
assert_status 0 "(env of a known run)"
assert_eq "$OUT" "VANTLE_LAUNCH_ID=11
VANTLE_LAUNCH_URL=$STANDIN_URL/launch/11
VANTLE_JOB_RUN_ID=20
VANTLE_JOB_RUN_URL=$STANDIN_URL/jobrun/20"
assert_eq "$(standin_count /api/rs/upload/start)" 0 "(no start)"
set -a
eval "$OUT"
set +a

# -- plan takes VANTLE_JOB_RUN_ID from the environment.
run job-run plan --no-header
assert_status 0 "(plan)"
assert_eq "$(awk '{print $1 " " $2}' <<<"$OUT")" "1 tests.checkout.CheckoutTest#test_checkout_001
2 tests.cart.CartTest#test_cart_002
3 tests.login.LoginTest#test_login_003
5 tests.profile.ProfileTest#test_profile_005
8 tests.login.LoginTest#test_login_008
13 tests.login.LoginTest#test_login_013"
assert_eq "$(standin_requests '/api/rs/jobrun/*/plan' GET | jq -r .path | sort -u)" /api/rs/jobrun/20/plan

# -- plan into a file: an existing longer file keeps only the plan, in one line.
plan_file="$E2E_TMP/plan.json"
head -c 4000 /dev/zero | tr '\0' x >"$plan_file"
run job-run plan --output-file "$plan_file"
assert_status 0 "(plan to a file)"
assert_eq "$OUT" "Save test plan for [6] to file [$plan_file]"
assert_eq "$(jq -c '[.version, (.tests | length), .tests[0]]' "$plan_file")" \
  '["1.0",6,{"id":1,"selector":"tests.checkout.CheckoutTest#test_checkout_001"}]'
assert_eq "$(wc -l <"$plan_file" | tr -d ' ')" 0 "(one line, no final newline)"

# -- plan into a missing directory fails and creates nothing.
run job-run plan --output-file "$E2E_TMP/missing/plan.json"
assert_status 1 "(plan into a missing directory)"
assert_err_contains "open $E2E_TMP/missing/plan.json: no such file or directory"
[ ! -e "$E2E_TMP/missing" ] || fail "the missing directory was created"

run job-run stop
assert_status 0 "(stop of the known run)"
assert_out_contains "Job Run [20] stopped"
assert_eq "$(standin_state | jq -r '.jobRuns[] | select(.id == 20) | .status')" passed

finish
