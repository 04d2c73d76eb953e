#!/usr/bin/env bash
# `project list` and `project get`, in table and JSON form; the list is fetched page by page.
source "$E2E_LIB/suite.sh"

# A server holding 250 projects (ids 1..250, every third public) and the usual accounts.
fixture="$E2E_TMP/projects.json"
jq '{accounts} + {projects: [range(1; 251) | {id: ., name: "project-\(.)", isPublic: (. % 3 == 0)}]}' \
  "$STANDIN_DEFAULT_FIXTURE" >"$fixture"
standin_suite_begin --no-ci --client --fixture "$fixture"

# -- 250 projects take pages 0, 1 and 2 of size 100 and print 250 rows after the header.
run project list
assert_status 0 "(list)"
assert_eq "$(standin_requests /api/rs/project GET | jq -r .target | paste -sd' ')" \
  "/api/rs/project?page=0&size=100 /api/rs/project?page=1&size=100 /api/rs/project?page=2&size=100"
assert_eq "$(wc -l <<<"$OUT")" 251 "(header and 250 rows)"
assert_eq "$(head -1 <<<"$OUT" | tr -s ' ')" "ID Name Public"
assert_eq "$(sed -n 2p <<<"$OUT" | tr -s ' ')" "1 project-1 false"
assert_eq "$(tail -1 <<<"$OUT" | tr -s ' ')" "250 project-250 false"
assert_eq "$(awk 'NR > 1 {print $1}' <<<"$OUT" | sort -n | uniq | wc -l)" 250 "(no project twice)"

# -- JSON form: every project, in order, with the server's keys.
run project ls -o json
assert_status 0 "(list json)"
assert_eq "$(jq length <<<"$OUT")" 250
assert_eq "$(jq -c '.[2]' <<<"$OUT")" '{"id":3,"name":"project-3","isPublic":true}'
assert_eq "$(jq -c '[.[].id] == [range(1; 251)]' <<<"$OUT")" true "(in order)"

# -- format and no-header; an unknown column fails before anything is printed.
run project list --format Public,ID --no-header
assert_eq "$(sed -n 3p <<<"$OUT" | tr -s ' ')" "true 3"
run project list --format ID,id
assert_status 1 "(unknown column)"
assert_eq "$OUT" "" "(nothing printed)"
assert_err_contains 'unknown column "id"'

# -- A refused page fails the command with the server's error and prints nothing.
standin_fail /api/rs/project 503
run project list
assert_status 1 "(refused page)"
assert_eq "$OUT" "" "(nothing printed)"
assert_err_contains "503"

# -- get: by argument, by VANTLE_PROJECT_ID, by the group's option; both forms.
run project get 7
assert_status 0 "(get by argument)"
assert_eq "$(tr -s ' ' <<<"$OUT")" "$(printf 'ID Name Public\n7 project-7 false')"
by_argument="$OUT"
VANTLE_PROJECT_ID=7 run project get
assert_status 0 "(get by environment)"
assert_eq "$OUT" "$by_argument" "(environment shows the same project)"
VANTLE_PROJECT_ID=9 run project g 7 --no-header --format Name
assert_eq "$OUT" "project-7" "(argument over environment)"
run project --project-id 6 get -o json
assert_status 0 "(get by the group's option)"
assert_eq "$(jq -c . <<<"$OUT")" '[{"id":6,"name":"project-6","isPublic":true}]'
run project get +8 --no-header --format ID
assert_eq "$OUT" "8" "(a sign is allowed)"

# -- get: refusals.
before=$(standin_count /api/rs/project/*)
for bad in x 7x "" 1.5 +-3 " 7"; do
  run project get "$bad"
  assert_status 1 "(get [$bad])"
  assert_err_contains "project id should be number"
done
assert_eq "$(standin_count /api/rs/project/*)" "$before" "(no request for a bad id)"
run project get
assert_status 1 "(get without id)"
assert_err_contains "please provide project ID"
run project get 999
assert_status 1 "(get unknown)"
assert_err_contains "404"

finish
