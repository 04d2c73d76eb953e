#!/usr/bin/env bash
# `ci env` under the environments of real CI systems: listing, packing, and carrying a packed
# environment into another job.
source "$E2E_LIB/assert.sh"

auth=(--endpoint http://127.0.0.1:9 --token e2e-token)

# Runs vantlectl with the variables of one CI (GitHub Actions, as documented) added.
github_env=(
  CI=true GITHUB_ACTIONS=true GITHUB_SERVER_URL=https://github.com
  GITHUB_REPOSITORY=octocat/Hello-World "GITHUB_WORKFLOW=My test workflow" GITHUB_JOB=greeting_job
  GITHUB_RUN_ID=1658821493 GITHUB_RUN_NUMBER=3 GITHUB_REF=refs/heads/feature-branch-1
)
gitlab_env=(
  CI=true GITLAB_CI=true CI_PROJECT_ID=17893 CI_PROJECT_NAME=ci-debug-trace
  CI_PROJECT_URL=https://gitlab.com/gitlab-examples/ci-debug-trace CI_PIPELINE_ID=52666
  CI_PIPELINE_URL=https://gitlab.com/gitlab-examples/ci-debug-trace/pipelines/52666
  CI_COMMIT_REF_NAME=master
)
# VANTLECTL itself begins with "VANTLE", so it would be listed: the program runs without it.
run_in() {
  local -n extra=$1
  shift
  OUT=$(env -u VANTLECTL "${extra[@]}" "$VANTLECTL" "$@" 2>"$E2E_TMP/stderr")
  STATUS=$?
  ERR=$(cat "$E2E_TMP/stderr")
}

none=()

# The group alone shows its help.
run_in none ci
assert_status 0 "(ci without subcommand)"
assert_out_contains 'Use `vantlectl ci env` to list the VANTLE variables'
assert_out_lacks 'VANTLE_ENVIRONMENT'
assert_out_matches '^  env +Get vantle environment variables\.$'

# Endpoint and token are needed although no server is called.
run_in none ci env
assert_status 1 "(without endpoint)"
assert_err_matches '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} provide endpoint using --endpoint flag$'
run_in none ci env --endpoint http://127.0.0.1:9
assert_status 1 "(without token)"
assert_err_contains "provide token using --token flag"

# Nothing to list outside a CI; packed, that is an empty JSON object.
run_in none ci env "${auth[@]}"
assert_status 0
assert_eq "$OUT" "" "(listing outside a CI)"
env -u VANTLECTL "$VANTLECTL" ci env --encode "${auth[@]}" >"$E2E_TMP/packed" 2>/dev/null
assert_eq "$(od -An -c "$E2E_TMP/packed" | tr -s ' ')" " e 3 0 =" "(empty pack, no line feed)"

# Under GitHub Actions the CI variables are exported and listed; the token never is.
github_env+=(VANTLE_JOB_NAME=a=b VANTLE_TOKEN=secret-token)
run_in github_env ci env "${auth[@]}"
assert_status 0
assert_eq "$(sort <<<"$OUT")" "$(sort <<'LIST'
VANTLE_CI_TYPE = github
VANTLE_JOB_UID = octocat/Hello-World_My test workflow
VANTLE_JOB_URL = https://github.com/octocat/Hello-World/actions?query=workflow%3A%22My+test+workflow%22
VANTLE_JOB_NAME = a=b
VANTLE_JOB_RUN_UID = 1658821493
VANTLE_JOB_RUN_URL = https://github.com/octocat/Hello-World/actions/runs/1658821493
VANTLE_JOB_RUN_NAME = greeting_job #3
VANTLE_JOB_RUN_BRANCH = refs/heads/feature-branch-1
LIST
)" "(github listing)"
assert_out_lacks "secret-token"

run_in github_env ci env --encode "${auth[@]}"
assert_status 0
decoded=$(base64 -d <<<"$OUT")
grep -qF '"VANTLE_JOB_NAME":"a=b"' <<<"$decoded" || fail "packed text lacks VANTLE_JOB_NAME: $decoded"
grep -qF 'secret-token' <<<"$decoded" && fail "packed text holds the token: $decoded"

# Packed on GitLab, carried to GitHub: the GitLab values win over GitHub's own detection.
run_in gitlab_env ci env --encode "${auth[@]}"
assert_status 0
packed=$OUT
carried=(VANTLE_CI_ENV="$packed" "${github_env[@]}")
run_in carried ci env "${auth[@]}"
assert_status 0
assert_out_contains "VANTLE_CI_TYPE = gitlab"
assert_out_contains "VANTLE_JOB_UID = 17893"
assert_out_contains "VANTLE_JOB_NAME = ci-debug-trace"
assert_out_contains "VANTLE_JOB_RUN_URL = https://gitlab.com/gitlab-examples/ci-debug-trace/pipelines/52666"
assert_out_lacks "VANTLE_CI_ENV"
assert_out_lacks "github"

# A packed text that does not decode ends the run at start-up with the decoder's error.
bad=(VANTLE_CI_ENV='not base64!')
run_in bad ci env "${auth[@]}"
assert_status 1 "(bad packed text)"
assert_err_contains "illegal base64 data at input byte 3"
assert_eq "$OUT" "" "(nothing listed after a bad packed text)"
not_object=(VANTLE_CI_ENV="$(printf '["VANTLE_A"]' | base64)")
run_in not_object ci env "${auth[@]}"
assert_status 1 "(packed array)"
assert_err_contains "cannot unmarshal array"

finish
