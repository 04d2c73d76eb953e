#!/usr/bin/env bash
# `job list` and `job get`, in table and JSON form.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client

# -- list: the jobs of the project, one request, all columns.
run job list -p 1
assert_status 0 "(list)"
assert_eq "$(tr -s ' ' <<<"$OUT")" "$(printf '%s\n' \
  "ID Name URL ExternalID Type" \
  "1 Build https://ci.example.com/web-shop/build web-shop/build github" \
  "2 Nightly https://ci.example.com/web-shop/nightly web-shop/nightly gitlab")"
assert_eq "$(standin_count /api/rs/job GET)" 1
[[ "$(standin_requests /api/rs/job GET | jq -r .target)" == *projectId=1* ]] || fail "project not sent"

run job ls --project-id 2 -o json
assert_status 0 "(list json)"
assert_eq "$(jq -c '[.[] | {id, externalId, parameters}]' <<<"$OUT")" \
  '[{"id":3,"externalId":"mobile-app/e2e","parameters":[{"id":3,"name":"DEVICE","defaultValue":"pixel-7"}]}]'

run job list -p 3 --no-header
assert_status 0 "(list of a project without jobs)"
assert_eq "$OUT" ""
run job list -p 3 -o json
assert_eq "$OUT" "[]" "(empty JSON list)"

VANTLE_PROJECT_ID=1 run job list
assert_status 1 "(list without project on the command line)"
assert_err_contains 'required flag(s) "project-id" not set'

# -- get: by argument, both forms.
run job get 2 --format ExternalID,ID --no-header
assert_status 0 "(get)"
assert_eq "$(tr -s ' ' <<<"$OUT")" "web-shop/nightly 2"
run job g 3 -o json
assert_eq "$(jq -c '[.[] | {id, name, type}]' <<<"$OUT")" '[{"id":3,"name":"E2E","type":"jenkins"}]'
run job get 404
assert_status 1 "(get unknown)"
assert_err_contains "404"
run job get
assert_status 1 "(get without argument)"
assert_err_contains 'error: required arg "job-id" not set'

finish
