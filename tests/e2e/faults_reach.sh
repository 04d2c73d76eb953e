#!/usr/bin/env bash
# A server that cannot be reached or used: a proxy that refuses large bodies with 413, a server
# gone for the whole run (`upload` fails with the session error and status 1, `watch --silent`
# still runs the tests and exits with their status), and a TLS certificate that does not verify,
# with and without --insecure.
source "$E2E_LIB/assert.sh"
source "$E2E_LIB/standin.sh"
source "$E2E_LIB/faults.sh"
trap e2e_cleanup EXIT
e2e_on_exit standin_stop
cd "$E2E_TMP"

# upload_to URL RESULTS [options...]: `upload` of RESULTS at TRACE level.
upload_to() {
  local url="$1" dir="$2"
  shift 2
  run --endpoint "$url" --token vt-ci-bot-token --log TRACE \
    upload "$dir" --project-id 1 --launch-id 12 --timeout 3m "$@"
}

# -- A proxy refusing bodies above 20,000 bytes: the batch holding a 64 KiB attachment is refused
# and halved until the attachment stands alone; it ends failed, every small file of the batch is
# uploaded, the refusal is not repeated for the same files, and the run ends with status 0.
standin_start --max-body 20000 || exit 1
results="$E2E_TMP/proxy"
faults_make_results "$results" 5 2001
big="20010000-0000-4000-8000-000000000001-attachment.txt"
head -c 65536 /dev/urandom | base64 >"$results/$big"
upload_to "$STANDIN_URL" "$results"
assert_status 0 "(413)"
faults_check_run "$results" "(413)"
faults_expect_status "$big" failed "(413)"
for name in "${!FAULTS_STATUS[@]}"; do
  [ "$name" = "$big" ] || faults_expect_status "$name" complete "(413, a small file)"
done
refused=$(standin_requests /api/rs/upload/file POST | jq -s '[.[] | select(.status == 413)] | length')
# Halving the 11 files finds the large one in at most 5 refused requests.
[ "$refused" -ge 1 ] && [ "$refused" -le 5 ] || fail "$refused replies of 413: the refusal was repeated"
standin_stop

# -- TLS with a self-signed certificate: refused without --insecure before anything is sent,
# accepted with it.
standin_start --tls || exit 1
results="$E2E_TMP/tls"
faults_make_results "$results" 5 2002
upload_to "$STANDIN_URL" "$results"
assert_status 1 "(unverified certificate)"
assert_err_matches 'certificate|SSL'
assert_eq "$(standin_count)" 0 "(requests that reached the server without verification)"
upload_to "$STANDIN_URL" "$results" --insecure
assert_status 0 "(--insecure)"
faults_check_run "$results" "(--insecure)"
faults_expect_all complete "(--insecure)"

# -- The server gone for the whole run: its port closed.
gone_url="http://127.0.0.1:$STANDIN_PORT"
standin_stop
results="$E2E_TMP/gone"
faults_make_results "$results" 5 2003
upload_to "$gone_url" "$results" --http-timeout 5s
assert_status 1 "(upload, server gone)"
assert_err_matches 'Connection refused|connect'
assert_out_lacks "Indexer Stats"

# `watch --silent`: the tests run and write their results, the program exits with their status
# and reports every file.
tests_cmd="$E2E_TMP/tests.sh"
cat >"$tests_cmd" <<'EOF'
#!/usr/bin/env bash
echo "running the tests"
printf '{"uuid":"20040000-0000-4000-8000-000000000001","name":"late","status":"failed"}\n' \
  >"$1/20040000-0000-4000-8000-000000000001-result.json"
exit 3
EOF
chmod +x "$tests_cmd"
run --endpoint "$gone_url" --token vt-ci-bot-token --log TRACE --http-timeout 5s \
  watch --silent --results "$results" --project-id 1 --launch-id 12 --timeout 1m -- "$tests_cmd" "$results"
assert_status 3 "(watch --silent, server gone)"
assert_out_contains "running the tests"
assert_out_contains "Continue in silent mode"
FAULTS_NO_SERVER=1 faults_check_run "$results" "(watch --silent)"
faults_expect_status 20040000-0000-4000-8000-000000000001-result.json complete "(watch --silent)"

finish
