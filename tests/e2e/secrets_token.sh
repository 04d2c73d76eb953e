#!/usr/bin/env bash
# The API token never shows: every command runs with a recognisable token at TRACE level against
# the stand-in server, and the token is searched in stdout and stderr, the test plan files, the
# packed CI environment (decoded) and the server's request log. `auth login` writes its file with
# owner-only permissions.
source "$E2E_LIB/suite.sh"

secret="vt-canary-7f3a9c51e2d84b06"
fixture="$E2E_TMP/fixture.json"
jq --arg t "$secret" '.accounts[0].apiTokens = [$t]' "$SOURCE_DIR/tools/standin-server/fixtures/default.json" >"$fixture"
standin_suite_begin --no-ci --fixture "$fixture"

export VANTLE_ENDPOINT="$STANDIN_URL"
captured="$E2E_TMP/captured"
mkdir -p "$captured"
cd "$E2E_TMP"
step=0

# run_all <args...>: runs vantlectl (bounded in time) with the token as a flag and keeps its
# stdout and stderr for the final search.
run_all() {
  step=$((step + 1))
  OUT=$(timeout 120 "$VANTLECTL" --log TRACE --token "$secret" "$@" 2>"$captured/$step.err")
  STATUS=$?
  ERR=$(cat "$captured/$step.err")
  printf '%s\n' "$OUT" >"$captured/$step.out"
}

mkdir -p results
printf '{"uuid":"00000000-0000-4000-8000-000000000001","name":"t","status":"passed"}' \
  >results/00000000-0000-4000-8000-000000000001-result.json

run_all auth login
assert_status 0 "(auth login)"
config="$HOME/.vantle/config.yaml"
[ -f "$config" ] || fail "auth login wrote no configuration file"
assert_eq "$(stat -c %a "$config")" 600 "(configuration file permissions)"

ci=(--job-uid web-shop/build --job-run-uid secret-1)
run_all job-run start --ci-type github "${ci[@]}" --project-id 1
assert_status 0 "(job-run start)"
run_all job-run env "${ci[@]}" --project-id 1
run_all job-run plan --job-run-id 20 --output-file "$captured/plan-job-run.json"
run_all job-run stop "${ci[@]}" --project-id 1
run_all job list -p 1
assert_status 0 "(job list)"
run_all job get 1
run_all project list
assert_status 0 "(project list)"
run_all project get 1
run_all launch list -p 1
assert_status 0 "(launch list)"
run_all launch create -p 1 --launch-name secret-run
run_all launch get 12 -o json
run_all launch add-issue --launch-id 12 --integration-id 3 --issue-keys JIRA-1
run_all launch merge 10,11
run_all launch reopen 12
run_all test-case list -p 1
run_all test-case plan --project-id 1 --output-file "$captured/plan-test-case.json"
run_all upload results --project-id 1 --launch-id 12
assert_status 0 "(upload)"
run_all watch --project-id 1 --launch-id 12 --results results -- true
run_all watch --silent --results results -- true
run_all launch close 12
run_all launch delete 11
# Failing paths: a refused upload and a wrong endpoint.
standin_fail /api/rs/upload/file 500 0
run_all upload results --project-id 1 --launch-id 10
cp "$STANDIN_LOG" "$captured/requests-before-reset.jsonl"
standin_reset
run_all --endpoint "http://127.0.0.1:1" project list
assert_status 1 "(unreachable server)"

# The packed CI environment, with the token in the environment as well.
step=$((step + 1))
VANTLE_TOKEN="$secret" VANTLE_JOB_UID=web-shop/build timeout 60 "$VANTLECTL" --log TRACE ci env --encode \
  >"$captured/$step.out" 2>"$captured/$step.err"
packed=$(tail -n 1 "$captured/$step.out")
base64 -d <<<"$packed" >"$captured/ci-env-decoded.json" 2>/dev/null ||
  fail "ci env --encode printed no Base64 text"
grep -q "VANTLE_JOB_UID" "$captured/ci-env-decoded.json" || fail "the packed environment lacks VANTLE_JOB_UID"

# watch writes its test plan file in the working directory's .vantle folder.
[ -f .vantle/testplan.json ] && cp .vantle/testplan.json "$captured/plan-watch.json"
cp "$STANDIN_LOG" "$captured/requests.jsonl"

leaks=$(grep -rlF -- "$secret" "$captured" || true)
if [ -n "$leaks" ]; then
  OUT=$(grep -rF -- "$secret" "$captured" | cut -c1-300)
  ERR=""
  fail "the token appears in: $(echo "$leaks" | xargs -n1 basename | paste -sd' ')"
fi
# The search must have had something to search: the TRACE log of a call and the request log.
grep -rqF "[TRACE]" "$captured" || fail "no TRACE line was captured"
[ -s "$captured/requests-before-reset.jsonl" ] || fail "the request log is empty"

finish
