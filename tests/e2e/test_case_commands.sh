#!/usr/bin/env bash
# `test-case list` and `test-case plan`: every matching test case, fetched page by page, shown in
# table and JSON form or written as a test plan file.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client

search_pages() { standin_requests /api/rs/testcase/__search GET | jq -r '.target | capture("page=(?<p>[0-9]+)&size=(?<s>[0-9]+)") | "\(.p)/\(.s)"' | paste -sd' '; }

# -- The 250 test cases of project 1 take pages 0, 1 and 2 of 100, newest first.
run test-case list -p 1
assert_status 0 "(list)"
assert_eq "$(search_pages)" "0/100 1/100 2/100"
assert_eq "$(wc -l <<<"$OUT")" 251 "(header and 250 rows)"
assert_eq "$(head -1 <<<"$OUT" | tr -s ' ')" "ID Name"
assert_eq "$(awk 'NR > 1 {print $1}' <<<"$OUT" | sort -n | uniq | wc -l)" 250 "(no test case twice)"
assert_eq "$(awk 'NR > 1 {print $1}' <<<"$OUT" | sort -rn | paste -sd,)" \
  "$(awk 'NR > 1 {print $1}' <<<"$OUT" | paste -sd,)" "(server order kept)"
assert_eq "$(standin_requests /api/rs/testcase/__search | jq -r .target | grep -c 'projectId=1&rql=true&')" 3

# -- JSON form with the server's keys; the query reaches every page request.
standin_reset
run test-case ls --project-id 1 -q 'name ~= checkout' -o json
assert_status 0 "(list json)"
count=$(jq length <<<"$OUT")
[ "$count" -gt 0 ] && [ "$count" -lt 250 ] || fail "query matched $count test cases"
assert_eq "$(jq '[.[] | select(.name | contains("checkout") | not)] | length' <<<"$OUT")" 0
assert_eq "$(jq -c '.[0] | keys_unsorted' <<<"$OUT")" '["id","projectId","name","fullName"]'

run test-case list
assert_status 1 "(list without project)"
assert_err_contains 'required flag(s) "project-id" not set'

# -- plan without output-file shows ID and Selector (the full name); project-id from the
# -- environment is enough.
standin_reset
VANTLE_PROJECT_ID=2 run test-case plan
assert_status 0 "(plan shown)"
assert_eq "$(head -1 <<<"$OUT" | tr -s ' ')" "ID Selector"
assert_out_matches '^305 +e2e\.device\.RotationTest#test_device_rotation_5$'
assert_eq "$(wc -l <<<"$OUT")" 6
run test-case plan --project-id 2 -o json
assert_eq "$(jq -c '.[-1]' <<<"$OUT")" '{"id":301,"selector":"e2e.device.RotationTest#test_device_rotation_1"}'

# -- plan with output-file writes one compact line, over a longer earlier file.
plan_file="$E2E_TMP/plans/plan.json"
mkdir -p "$E2E_TMP/plans"
head -c 100000 /dev/zero | tr '\0' x >"$plan_file"
run test-case plan --project-id 2 --output-file "$plan_file" -q 'id = 302'
assert_status 0 "(plan written)"
assert_eq "$OUT" "Save test plan for [1] to file [$plan_file]"
assert_eq "$(cat "$plan_file")" '{"version":"1.0","tests":[{"id":302,"selector":"e2e.device.RotationTest#test_device_rotation_2"}]}'
assert_eq "$(tail -c 1 "$plan_file" | od -An -c | tr -d ' ')" "}" "(no final newline)"

# -- a relative output path is taken from the working directory.
(cd "$E2E_TMP/plans" && "$VANTLECTL" test-case plan --project-id 2 --output-file rel.json >/dev/null)
assert_eq "$(jq '.tests | length' "$E2E_TMP/plans/rel.json")" 5 "(relative path)"

# -- into a folder that does not exist: the command fails and creates nothing.
run test-case plan --project-id 2 --output-file "$E2E_TMP/missing/plan.json"
assert_status 1 "(plan into a missing folder)"
[ ! -e "$E2E_TMP/missing" ] || fail "the folder was created"

# -- a query that matches nothing: the message, no file.
run test-case plan --project-id 1 -q 'id = 77777' --output-file "$E2E_TMP/plans/none.json"
assert_status 0 "(empty plan)"
assert_eq "$OUT" "There is not test cases in plan..."
[ ! -e "$E2E_TMP/plans/none.json" ] || fail "a file was written for an empty plan"

finish
