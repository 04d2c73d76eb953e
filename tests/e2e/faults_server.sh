#!/usr/bin/env bash
# Server and network faults during `upload`: bursts of 500 and 503, a connection cut in the
# middle of a multipart body, a server slower than http-timeout, a bearer token that expires
# during the run, a token endpoint that refuses Basic credentials. In each case every file ends
# in a final status shown in the statistics, every file reported complete is on the server byte
# for byte, and the run ends with status 0 (single upload failures never change it).
source "$E2E_LIB/suite.sh"
source "$E2E_LIB/faults.sh"
standin_suite_begin
cd "$E2E_TMP"

# upload_case NAME COUNT PREFIX [options...]: uploads a fresh folder of results named after the case
# (distinct file names, so no case can pass on another case's uploads) at TRACE level.
upload_case() {
  local name="$1" count="$2" prefix="$3"
  shift 3
  results="$E2E_TMP/$name"
  faults_make_results "$results" "$count" "$prefix"
  run --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" --log TRACE \
    upload "$results" --project-id 1 --launch-id 12 --timeout 3m "$@"
  echo "$name: status $STATUS, $(grep -o 'Watcher finished in \[[^]]*\]' <<<"$OUT")"
}

# logged_statuses PATH: the statuses the server answered to PATH, in order, comma-separated.
logged_statuses() {
  standin_requests "$1" POST | jq -r .status | paste -sd, -
}

# -- Bursts of 500 and 503: the batch pauses and tries again; nothing is lost.
standin_reset
standin_fail /api/rs/upload/file 500 2
standin_fail /api/rs/upload/file 503 2
upload_case bursts 20 1001
assert_status 0 "(bursts)"
faults_check_run "$results" "(bursts)"
faults_expect_all complete "(bursts)"
assert_eq "$(logged_statuses /api/rs/upload/file | cut -d, -f1-4)" "500,500,503,503" "(the burst reached the client)"

# -- A connection cut after 2,000 bytes of a multipart body, without a reply.
standin_reset
standin_drop /api/rs/upload/file 2000 1
upload_case dropped 30 1002
assert_status 0 "(dropped body)"
faults_check_run "$results" "(dropped body)"
faults_expect_all complete "(dropped body)"
assert_eq "$(standin_requests /api/rs/upload/file POST | jq -s '[.[] | select(.dropped)] | length')" 1 \
  "(one upload was cut)"

# -- A server slower than http-timeout: the first two uploads are held 4 s, the client gives up
# after 1 s and tries again.
standin_reset
standin_delay /api/rs/upload/file 4000 2
upload_case slow 10 1003 --http-timeout 1s
assert_status 0 "(slow server)"
faults_check_run "$results" "(slow server)"
faults_expect_all complete "(slow server)"
[ "$(standin_count /api/rs/upload/file POST)" -ge 3 ] || fail "the slow uploads were not tried again"

# -- Tokens that live 12 s, renewed 10 s before expiry, over a run of several slow batches: no
# request is ever sent with an expired token.
standin_reset
standin_token '{"lifetime": 12}'
standin_delay /api/rs/upload/file 1500 0
upload_case token_expiry 160 1004 --limit 1
assert_status 0 "(token expiry)"
faults_check_run "$results" "(token expiry)"
faults_expect_all complete "(token expiry)"
[ "$(standin_count '*/api/uaa/oauth/token' POST)" -ge 2 ] || fail "the token was never renewed"
assert_eq "$(jq -s '[.[] | select(.auth == "expired" or .status == 401)] | length' "$STANDIN_LOG")" 0 \
  "(requests refused for their token)"

# -- The token endpoint refuses Basic credentials: the exchange goes on without them, once.
standin_reset
standin_refuse_basic
upload_case refuse_basic 10 1005
assert_status 0 "(refused Basic)"
faults_check_run "$results" "(refused Basic)"
faults_expect_all complete "(refused Basic)"
[ "$(standin_requests '*/api/uaa/oauth/token' POST | jq -s '[.[] | select(.auth == "basic")] | length')" -le 1 ] ||
  fail "Basic credentials were sent again after the refusal"

finish
