#!/usr/bin/env bash
# Server replies that are not JSON, have the wrong types, are huge or nested without end: the
# command ends with status 1 and a message on standard error, without a crash; a huge reply that
# is well formed is simply used up to the 64 MiB a reply may hold.
source "$E2E_LIB/suite.sh"
standin_suite_begin --client --project 1
mkdir -p "$E2E_TMP/results"
echo '{"uuid":"0b3e1b4a-58f4-4a52-9c43-1f2b8d3e8a11","name":"ok"}' >"$E2E_TMP/results/a-result.json"
cd "$E2E_TMP"

# script_reply PATH STATUS BODY_FILE [CONTENT_TYPE] [COUNT]: the next COUNT requests (default 1, 0:
# all until reset) to PATH get this reply; the body is read from a file, so it may be any size.
script_reply() {
  jq -Rsc --arg path "$1" --argjson status "$2" --arg type "${4:-application/json}" \
    --argjson count "${5:-1}" \
    '{path: $path, status: $status, count: $count, body: ., contentType: $type}' "$3" >"$E2E_TMP/spec.json"
  curl -sS --fail-with-body -X POST -H 'Content-Type: application/json' \
    --data-binary @"$E2E_TMP/spec.json" "$STANDIN_URL/__admin/fail" >/dev/null
}

# Bodies, written once.
body() { printf '%s' "$2" >"$E2E_TMP/body.$1"; }
body html '<html><body>Bad gateway</body></html>'
body truncated '{"content":[{"id":1,"name":"web'
body list_is_text '{"content":"projects"}'
body id_is_text '{"content":[{"id":"one","name":"web-shop"}]}'
body name_is_object '{"content":[{"id":1,"name":{"first":"web"}}]}'
body array '[1,2,3]'
body empty ''
body token_text 'access_token=abc'
body token_number '{"access_token":12,"token_type":"bearer","expires_in":3600}'
body session_id_text '{"id":"session"}'
python3 -c 'print("[" * 100000)' >"$E2E_TMP/body.open_nest"
python3 -c 'print("[" * 100000 + "]" * 100000)' >"$E2E_TMP/body.closed_nest"
python3 -c 'print("{\"content\":" * 100000 + "1" + "}" * 100000)' >"$E2E_TMP/body.object_nest"
# 50 MiB of text that is not JSON.
head -c $((50 * 1024 * 1024)) /dev/zero | tr '\0' 'x' >"$E2E_TMP/body.huge_text"

# command | path | status | body | content type | text on standard error
# A failed token exchange is tried once more in the plain form, so the token endpoint's replies
# are scripted for every request.
cases=(
  "project list|/api/rs/project|200|truncated|application/json|parse error"
  "project list|/api/rs/project|200|html|text/html|parse error"
  "project list|/api/rs/project|200|list_is_text|application/json|json: cannot unmarshal string into a list"
  "project list|/api/rs/project|200|id_is_text|application/json|json: cannot unmarshal string into field Project.id"
  "project list|/api/rs/project|200|name_is_object|application/json|json: cannot unmarshal object into field Project.name"
  "project list|/api/rs/project|200|array|application/json|json: cannot unmarshal array"
  "project list|/api/rs/project|200|empty|application/json|EOF"
  "project list|/api/rs/project|200|open_nest|application/json|JSON nested deeper than 512 levels"
  "project list|/api/rs/project|200|closed_nest|application/json|JSON nested deeper than 512 levels"
  "project list|/api/rs/project|200|object_nest|application/json|JSON nested deeper than 512 levels"
  "project list|/api/rs/project|200|huge_text|text/plain|parse error"
  "project list|/api/rs/project|502|html|text/html|<html><body>Bad gateway</body></html>"
  "project list|/api/rs/project|500|huge_text|text/plain|xxxxxxxx"
  "project list|/api/uaa/oauth/token|200|token_text|application/x-www-form-urlencoded|"
  "project list|/api/uaa/oauth/token|200|token_number|application/json|"
  "project list|/api/uaa/oauth/token|200|open_nest|application/json|"
  "upload results --launch-id 12|/api/rs/upload/session|200|session_id_text|application/json|json: cannot unmarshal string"
  "upload results --launch-id 12|/api/rs/upload/session|200|closed_nest|application/json|JSON nested deeper than 512 levels"
)
for c in "${cases[@]}"; do
  IFS='|' read -r command path status name type text <<<"$c"
  read -r -a words <<<"$command"
  standin_reset >/dev/null
  count=1
  [[ "$path" == */oauth/token ]] && count=0
  script_reply "$path" "$status" "$E2E_TMP/body.$name" "$type" "$count"
  run "${words[@]}"
  assert_status 1 "($command, $name reply $status from $path)"
  [ -z "$text" ] || assert_err_contains "$text"
  assert_err_matches '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} .+'
  assert_err_lacks "Sanitizer"
  assert_out_lacks "$STANDIN_TOKEN"
  assert_err_lacks "$STANDIN_TOKEN"
done

# A well-formed reply of about 37 MB is decoded and printed.
python3 -c '
import json
print(json.dumps({"content": [{"id": i, "name": "p%06d-" % i + "x" * 100, "public": False}
                             for i in range(300000)]}))' >"$E2E_TMP/body.huge_list"
standin_reset >/dev/null
script_reply /api/rs/project 200 "$E2E_TMP/body.huge_list"
run project list --no-header --format ID
assert_status 0 "(huge well-formed reply)"
assert_eq "$(wc -l <<<"$OUT")" 300000 "(every project of the huge reply printed)"
assert_eq "$(tail -n 1 <<<"$OUT" | tr -d ' ')" 299999 "(last project of the huge reply)"

finish
