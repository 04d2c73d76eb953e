#!/usr/bin/env bash
# The launch commands that read and change launches: list, create, get, delete, reopen, merge, in
# table and JSON form.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client

# -- list: table form, all columns, newest first, counts matched whatever the status case.
run launch list -p 1
assert_status 0 "(list)"
assert_eq "$(head -1 <<<"$OUT" | tr -s ' ')" "ID Name Tags Passed Failed Broken Skipped Ready"
assert_out_matches '^11 +Build #42 +smoke,release +120 +0 +2 +0 +(true|false)$'
assert_out_matches '^10 +Build #41 +smoke +240 +7 +0 +3 +(true|false)$'
assert_out_lacks "E2E pixel-7"  # a launch of another project

# -- list: `size` bounds the page, `query` is sent, `format` picks and orders, no header.
run launch ls --project-id 1 --size 2 -q 'closed = false' --format 'Name, ID' --no-header
assert_status 0 "(list with size, query, format)"
assert_eq "$(wc -l <<<"$OUT")" 2 "(two launches)"
assert_out_matches '^Build #42 +11$'
assert_out_lacks "Build #41"
last_search=$(jq -r .target <<<"$(standin_requests /api/rs/launch/__search | tail -1)")
[[ "$last_search" =~ [?\&]size=2(\&|$) ]] || fail "size not sent: $last_search"
[[ "$last_search" =~ rql=closed(\+|%20)%3D(\+|%20)false ]] || fail "query not sent: $last_search"

# -- list: JSON form is the launches as the server records them.
run launch list -p 1 -o json
assert_status 0 "(list json)"
assert_eq "$(jq -c '[.[].id] | sort' <<<"$OUT")" "[10,11,12]"
assert_eq "$(jq -c '.[] | select(.id == 10) | .statistic' <<<"$OUT")" \
  '[{"status":"passed","count":240},{"status":"failed","count":7},{"status":"skipped","count":3}]'
assert_eq "${OUT: -1}" "]" "(no newline after the array)"

# -- list without project-id is refused by the command line.
run launch list
assert_status 1 "(list without project)"
assert_err_contains 'required flag(s) "project-id" not set'

# -- create: the request carries name, tags and no auto-close; the new launch is shown.
run launch create -p 2 --launch-name "Smoke <1>" --launch-tags a,b --no-header
assert_status 0 "(create)"
assert_out_matches '^[0-9]+ +Smoke <1> +a,b +0 +0 +0 +0 +(true|false)$'
assert_eq "$(standin_requests /api/rs/launch/new POST | jq -c .body.json)" \
  '{"projectId":2,"name":"Smoke <1>","autoclose":false,"tags":["a","b"]}'
new_id=$(awk '{print $1}' <<<"$OUT")
assert_eq "$(standin_state | jq -r --argjson id "$new_id" '.launches[] | select(.id == $id) | .projectId')" 2

# -- create without a name leaves the name out of the request.
standin_reset
run launch c -p 2 -o json
assert_status 0 "(create without name)"
assert_eq "$(standin_requests /api/rs/launch/new POST | jq -c '.body.json | has("name")')" false
assert_eq "$(jq -r '.[0].projectId' <<<"$OUT")" 2

# -- get: by argument, in both forms; an unknown id fails with the server's error.
run launch get 11 --format ID,Name,Tags
assert_status 0 "(get)"
assert_eq "$(tail -1 <<<"$OUT" | tr -s ' ')" "11 Build #42 smoke,release"
run launch g 11 -o json
assert_eq "$(jq -c '[.[] | {id, name, closed}]' <<<"$OUT")" '[{"id":11,"name":"Build #42","closed":false}]'
run launch get 999
assert_status 1 "(get unknown)"
assert_err_contains "404"
run launch get
assert_status 1 "(get without argument)"
assert_err_contains 'error: required arg "launch-id" not set'
# -- the argument wins over the environment.
VANTLE_LAUNCH_ID=10 run launch get 11 --no-header --format ID
assert_eq "$OUT" "11" "(argument over VANTLE_LAUNCH_ID)"

# -- delete and reopen print nothing and change the server.
run launch delete 12
assert_status 0 "(delete)"
assert_eq "$OUT" "" "(delete prints nothing)"
assert_eq "$(standin_state | jq '[.launches[] | select(.id == 12)] | length')" 0
run launch rm 999
assert_status 1 "(delete unknown)"
run launch reopen 10
assert_status 0 "(reopen)"
assert_eq "$OUT" "" "(reopen prints nothing)"
assert_eq "$(standin_state | jq '.launches[] | select(.id == 10) | .closed')" false

# -- merge "10,11": 11 goes into 10; launch 10 is shown as it was before the merge.
standin_reset
run launch merge 10,11 --no-header --format ID,Passed
assert_status 0 "(merge one argument)"
assert_eq "$(tr -s ' ' <<<"$OUT")" "10 240"
assert_eq "$(standin_requests /api/rs/launch/merge POST | jq -c .body.json)" '{"from":11,"to":10}'
assert_eq "$(standin_state | jq '[.launches[] | select(.id == 11)] | length')" 0

# -- merge of three: each further launch into the first, in order.
standin_reset
run launch merge 10,11,12 -o json
assert_status 0 "(merge three)"
assert_eq "$(standin_requests /api/rs/launch/merge POST | jq -c '.body.json' | paste -sd' ')" \
  '{"from":11,"to":10} {"from":12,"to":10}'
assert_eq "$(jq -c '[.[].id]' <<<"$OUT")" "[10]"

# -- merge with two separate arguments sees only the first: the count error, nothing merged.
standin_reset
run launch merge 10 11
assert_status 1 "(merge two arguments)"
assert_err_contains "count of launch ids should greater then two"
assert_eq "$(standin_count /api/rs/launch/merge)" 0
run launch merge 10,x
assert_status 1 "(merge with a non-number)"
assert_eq "$(standin_count /api/rs/launch/merge)" 0

# -- a failing merge stops at once; the earlier merge stays done.
standin_reset
standin_fail /api/rs/launch/merge 500 1 '' POST
run launch merge 10,11,12
assert_status 1 "(merge failure)"
assert_eq "$(standin_count /api/rs/launch/merge)" 1 "(no merge after the failure)"
assert_eq "$OUT" "" "(nothing shown)"

finish
