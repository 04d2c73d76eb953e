#!/usr/bin/env bash
# On a CI machine the CI's identities become option defaults of later commands: a launch created
# without a name is named "<job name> #<run name>".
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client

export GITHUB_ACTIONS=true GITHUB_SERVER_URL=https://github.com GITHUB_REPOSITORY=octocat/Hello-World
export GITHUB_WORKFLOW="My test workflow" GITHUB_JOB=greeting_job GITHUB_RUN_ID=1658821493
export GITHUB_RUN_NUMBER=3 GITHUB_REF=refs/heads/feature-branch-1

run launch create -p 2 -o json
assert_status 0 "(create under GitHub Actions)"
assert_eq "$(standin_requests /api/rs/launch/new POST | jq -r .body.json.name)" \
  "octocat/Hello-World - My test workflow #greeting_job #3"

# A name given on the command line beats the CI default.
standin_reset
run launch create -p 2 --launch-name "Nightly" -o json
assert_status 0 "(create with a name)"
assert_eq "$(standin_requests /api/rs/launch/new POST | jq -r .body.json.name)" "Nightly"

# So does one in the environment.
standin_reset
VANTLE_LAUNCH_NAME="From env" run launch create -p 2 -o json
assert_status 0 "(create with a name in the environment)"
assert_eq "$(standin_requests /api/rs/launch/new POST | jq -r .body.json.name)" "From env"

finish
