#!/usr/bin/env bash
# A server that means harm, or sits behind something that does: redirects of the token exchange
# and of uploads to elsewhere, bodies without end under a memory bound, replies nested 60,000 deep,
# a listing that never ends, forged control characters, passwords in URLs, a hung token endpoint
# and time limits that would be none. Every run ends with a clear line and its status; the token
# and the passwords never leave or show.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client --project 1
results="$E2E_TMP/results"
mkdir -p "$results"
for i in 1 2 3; do
  echo "{\"uuid\":\"0b3e1b4a-58f4-4a52-9c43-1f2b8d3e8a1$i\",\"name\":\"t$i\"}" >"$results/r$i-result.json"
done
cd "$E2E_TMP"

# scripted JSON: arms one scripted reply of the stand-in (see docs/STANDIN_SERVER.md).
scripted() { standin_admin POST /__admin/fail "$1" >/dev/null; }

# A thief: a port that writes down whoever connects to it.
python3 -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8); s.settimeout(600)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
while True:
    c, _ = s.accept(); open(sys.argv[2], "a").write("connected\n"); c.close()
' "$E2E_TMP/thief.port" "$E2E_TMP/thief.log" >/dev/null 2>&1 &
thief_pid=$!
stop_thief() { kill "$thief_pid" 2>/dev/null; }
e2e_on_exit stop_thief
standin_wait_for test -s "$E2E_TMP/thief.port"
thief="http://127.0.0.1:$(cat "$E2E_TMP/thief.port")"

# --- The token exchange redirected to another server, for every status that redirects.
for status in 301 302 303 307 308; do
  standin_reset >/dev/null
  scripted "{\"path\":\"*/oauth/token\",\"status\":$status,\"count\":0,\"location\":\"$thief/api/uaa/oauth/token\"}"
  run project get 1
  assert_status 1 "(token exchange redirected with $status)"
  assert_err_contains "Post \"$STANDIN_URL/api/uaa/oauth/token\""
  assert_err_contains "with a redirect to $thief/api/uaa/oauth/token, which is not followed: it leads to another server"
  [ ! -e "$E2E_TMP/thief.log" ] || fail "the redirected token exchange reached the other server"
  assert_eq "$(standin_count '*/oauth/token' POST)" 1 "(a refused redirect is not tried again)"
done

# --- An upload that an SSO gateway sends to its login page is a failed attempt, never a success.
standin_reset >/dev/null
scripted "{\"path\":\"/api/rs/upload/file\",\"status\":302,\"count\":0,\"location\":\"$STANDIN_URL/sso/login\"}"
run upload "$results" --launch-id 12 --strict --timeout 5s
assert_status 3 "(redirected uploads lose the results)"
assert_out_contains "302 Found with a redirect to $STANDIN_URL/sso/login, which is not followed"
assert_eq "$(standin_count /sso/login)" 0 "(the login page was asked for)"
session=$(standin_session_in_output)
[ -n "$session" ] || fail "no session started"
[ -z "$(ls -A "$(standin_session_dir "$session")" 2>/dev/null)" ] || fail "files reached the server"

# --- Bodies without end and replies nested 60,000 deep, under a 1 GiB address-space bound.
python3 -c 'print("{\"a\":" + "[" * 60000 + "]" * 60000 + ",\"b\":1}")' >"$E2E_TMP/deep.json"
# path | scripted reply | text on standard error
cases=(
  "/api/rs/project|\"status\":200,\"endless\":true|reply too large: more than 64 MiB"
  "/api/rs/project|\"status\":500,\"endless\":true|… [cut: more than 65536 bytes in all]"
  "/api/rs/project|\"status\":200,\"bodyFile\":\"$E2E_TMP/deep.json\"|JSON nested deeper than 512 levels"
  "/api/rs/project|\"status\":400,\"bodyFile\":\"$E2E_TMP/deep.json\"|… [cut: more than 65536 bytes in all]"
  "*/oauth/token|\"status\":200,\"count\":0,\"bodyFile\":\"$E2E_TMP/deep.json\"|JSON nested deeper than 512 levels"
  "*/oauth/token|\"status\":200,\"count\":0,\"endless\":true|reply too large: more than 1 MiB"
)
address_space_limit $((1024 * 1024 * 1024))
for c in "${cases[@]}"; do
  IFS='|' read -r path reply text <<<"$c"
  standin_reset >/dev/null
  scripted "{\"path\":\"$path\",$reply}"
  OUT=$("${LIMIT[@]}" "$VANTLECTL" project list 2>"$E2E_TMP/stderr")
  STATUS=$?
  ERR=$(cat "$E2E_TMP/stderr")
  assert_status 1 "($path answered $reply)"
  assert_err_contains "$text"
  [ "${#ERR}" -lt 10000 ] || fail "an error of ${#ERR} characters was printed"
done

# --- A listing that never says it is the last: stopped after 1,000 pages.
standin_reset >/dev/null
scripted '{"path":"/api/rs/project","status":200,"count":0,"pager":true}'
run project list
assert_status 1 "(endless listing)"
assert_err_contains "the server's listing did not end after 1000 pages and 100000 records"
assert_eq "$(standin_count /api/rs/project GET)" 1000 "(pages asked for)"

# --- Control characters of a server's text reach neither the terminal nor the CI log.
standin_reset >/dev/null
forged='p\u001b]0;pwned\u0007\u001b[31mred\r\n::error::forged'
scripted "{\"path\":\"/api/rs/project/1\",\"status\":200,\"body\":{\"id\":1,\"name\":\"$forged\"}}"
run project get 1
assert_status 0 "(project with a forged name)"
assert_out_contains 'p\x1b]0;pwned\x07\x1b[31mred\r\n::error::forged'
scripted "{\"path\":\"/api/rs/project/1\",\"status\":404,\"body\":{\"status\":404,\"message\":\"$forged\"}}"
run project get 1
assert_status 1 "(error with a forged message)"
assert_err_contains 'p\x1b]0;pwned\x07\x1b[31mred\r\n::error::forged'
raw=$(printf '%s%s' "$OUT" "$ERR" | tr -d '\n\t' | LC_ALL=C tr -d '[:print:]' | LC_ALL=C tr -d '\200-\377')
assert_eq "$raw" "" "(control characters printed)"

# --- Passwords in the endpoint and in a proxy never show: errors, report links, the report.
standin_reset >/dev/null
secret_endpoint="${STANDIN_URL/http:\/\//http://gw:GatewayPass@}"
run --endpoint "$secret_endpoint" upload "$results" --launch-id 12 --report "$E2E_TMP/report.json"
assert_status 0 "(upload through an endpoint with a password)"
assert_out_contains "Report link: ${STANDIN_URL/http:\/\//http://gw:***@}/launch/12"
assert_eq "$(jq -r .reportLink "$E2E_TMP/report.json")" "${STANDIN_URL/http:\/\//http://gw:***@}/launch/12"
run --endpoint "http://gw:GatewayPass@127.0.0.1:1" project get 1
assert_status 1 "(unreachable endpoint with a password)"
assert_err_contains "http://gw:***@127.0.0.1:1/"
http_proxy='http://ciuser:Pr0xyPassw0rd@127.0.0.1:99999' NO_PROXY= no_proxy= run project get 1
assert_status 1 "(unusable proxy with a password)"
assert_err_contains "ciuser:***@127.0.0.1:99999"
for text in GatewayPass Pr0xyPassw0rd; do
  assert_out_lacks "$text"
  assert_err_lacks "$text"
  ! grep -q "$text" "$E2E_TMP/report.json" || fail "$text in the report"
done

# --- Time limits: none is refused, below a millisecond is one, a hung token endpoint is asked once.
for timeout in 0s -5s; do
  run --http-timeout="$timeout" project get 1
  assert_status 1 "(--http-timeout $timeout)"
  assert_err_contains "invalid http-timeout $timeout: the time limit must be positive"
done
standin_reset >/dev/null
standin_delay /api/rs/project/1 3000 >/dev/null
run --http-timeout 999us project get 1
assert_status 1 "(--http-timeout 999us against a held reply)"
assert_err_contains "time limit exceeded"
standin_reset >/dev/null
standin_delay '*/oauth/token' 3000 >/dev/null
run --http-timeout 1s project get 1
assert_status 1 "(hung token endpoint)"
assert_err_contains "time limit exceeded"
# The held exchange is logged last, once its hold ends: then the count is final.
held_exchange_logged() {
  [ "$(standin_requests '*/oauth/token' | jq -s '[.[] | select(.fault == "delay")] | length')" -ge 1 ]
}
standin_wait_for held_exchange_logged || fail "the held token exchange was never logged"
assert_eq "$(standin_count '*/oauth/token')" 1 "(token exchanges after a time-out)"

# --- --insecure beside --ca-cert would silently drop the check the CA is given for.
echo "not read" >"$E2E_TMP/ca.pem"
run --insecure --ca-cert "$E2E_TMP/ca.pem" project get 1
assert_status 1 "(--insecure with --ca-cert)"
assert_err_contains "--insecure and --ca-cert cannot be used together"

assert_out_lacks "$STANDIN_TOKEN"
assert_err_lacks "$STANDIN_TOKEN"
finish
