#!/usr/bin/env bash
# Settings the frame reads before any command body runs, as a user meets them: the configuration
# file named or not, the endpoint, the output form, the login file in a folder that is not the
# user's, and the messages about server replies.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci

client=(--endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN")
fatal_line='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} '

# -- A configuration file the user names must be readable; only the default one may be missing.
mkdir -p "$E2E_TMP/folder"
for args in "--config $E2E_TMP/folder" "-c $E2E_TMP/missing.yaml" "--config=$E2E_TMP/missing.yaml"; do
  # shellcheck disable=SC2086
  run "${client[@]}" $args project list
  assert_status 1 "($args)"
  assert_err_matches "${fatal_line}failed reading config: "
  assert_eq "$(standin_count /api/rs/project)" 0 "(nothing asked with $args)"
done
run "${client[@]}" --config "$E2E_TMP/folder" project list
assert_err_contains "failed reading config: read $E2E_TMP/folder: Is a directory"
run "${client[@]}" -c "$E2E_TMP/missing.yaml" project list
assert_err_contains "failed reading config: open $E2E_TMP/missing.yaml: No such file or directory"
# VANTLE_CONFIG never names the file read, so a missing one there is no error.
VANTLE_CONFIG="$E2E_TMP/missing.yaml" run "${client[@]}" project list --no-header --format Name
assert_status 0 "(missing default file)"
# The default place as a folder is no configuration either.
mkdir -p "$HOME/.vantle/config.yaml"
run "${client[@]}" project list
assert_status 1 "(default path is a folder)"
assert_err_contains "failed reading config: read $HOME/.vantle/config.yaml: Is a directory"
rmdir "$HOME/.vantle/config.yaml"
# A file that is not YAML is named, after the parser's words, without the library's tag.
printf 'endpoint: [unclosed\n' >"$E2E_TMP/bad.yaml"
run -c "$E2E_TMP/bad.yaml" ci env
assert_status 1 "(bad yaml)"
assert_err_matches "${fatal_line}failed reading config: yaml: line [0-9]+, column [0-9]+: .*\(in $E2E_TMP/bad.yaml\)$"
assert_err_lacks "yaml-cpp"

# -- An endpoint that is not a URL is refused at start, before any request.
standin_reset
run --endpoint "http://a b" --token "$STANDIN_TOKEN" project list
assert_status 1 "(endpoint with a blank)"
assert_err_matches "${fatal_line}Cannot parse endpoint \[ http://a b \]: parse \"http://a b\": invalid character \" \" in host name$"
# Without an endpoint the message says where else it may come from.
run --token "$STANDIN_TOKEN" project list
assert_status 1 "(no endpoint)"
assert_err_matches "${fatal_line}provide endpoint using --endpoint flag$"
assert_err_contains "VANTLE_ENDPOINT"
assert_err_contains "vantlectl auth login"
run "${client[@]}" --http-limit 0 project list
assert_status 1 "(http-limit 0)"
assert_err_contains "invalid http-limit 0: the HTTP connection pool needs a size of at least 1"
# A refused token is called so.
run --endpoint "$STANDIN_URL" --token vt-wrong project list
assert_status 1 "(refused token)"
assert_err_contains "oauth2: cannot fetch token: 401"
assert_err_contains "The server refused the API token"

# -- An unknown output form stops only the commands that print a list.
export GITHUB_ACTIONS=true GITHUB_REPOSITORY=web-shop GITHUB_WORKFLOW=build GITHUB_JOB=test \
  GITHUB_RUN_NUMBER=7 GITHUB_RUN_ID=9001 GITHUB_REF=main GITHUB_SERVER_URL=https://gh.example
export VANTLE_OUTPUT=yaml VANTLE_PROJECT_ID=1
run "${client[@]}" job-run env
assert_status 0 "(job-run env with VANTLE_OUTPUT=yaml)"
assert_out_matches '^VANTLE_JOB_RUN_ID=[0-9]+$'
run "${client[@]}" launch reopen 10
assert_status 0 "(launch reopen with VANTLE_OUTPUT=yaml)"
run "${client[@]}" -o yaml launch delete 11
assert_status 0 "(launch delete with -o yaml)"
run "${client[@]}" -o yaml job-run plan --job-run-id 20 --output-file "$E2E_TMP/plan.json"
assert_status 0 "(job-run plan --output-file with -o yaml)"
assert_eq "$(jq '.tests | length' "$E2E_TMP/plan.json")" 6 "(plan written)"
run "${client[@]}" project list
assert_status 1 "(a listing with VANTLE_OUTPUT=yaml)"
assert_err_matches "${fatal_line}unknown output type$"
unset VANTLE_OUTPUT VANTLE_PROJECT_ID GITHUB_ACTIONS

# -- Error and success replies the client cannot use are described in plain words.
standin_reset
standin_fail /api/rs/project/1 400 1 \
  '{"timestamp":"2024-05-01T10:00:00Z","path":"/api/rs/project/1","status":400,"message":"bad id"}'
run "${client[@]}" project get 1
assert_status 1 "(error reply with a date timestamp)"
assert_err_matches "${fatal_line}GET /api/rs/project/1: 400 bad id$"
jq -nc '{path: "/api/rs/project/1", status: 200, count: 1, body: "{\"id\":1,\"name\":\"web-shop\"} x",
  contentType: "application/json"}' >"$E2E_TMP/spec.json"
standin_admin POST /__admin/fail "$(cat "$E2E_TMP/spec.json")" >/dev/null
run "${client[@]}" project get 1
assert_status 1 "(stray bytes after the reply)"
assert_err_matches "${fatal_line}GET /api/rs/project/1: the reply is not valid JSON: parse error"
assert_err_lacks "json.exception"

# -- `size` is accepted, and a value other than 100 says that it changes nothing.
mkdir -p "$E2E_TMP/results"
echo '{"uuid":"0b3e1b4a-58f4-4a52-9c43-1f2b8d3e8a11","name":"ok"}' >"$E2E_TMP/results/a-result.json"
run "${client[@]}" upload "$E2E_TMP/results" --project-id 1 --launch-id 12 --size 5
assert_status 0 "(upload --size 5)"
assert_eq "$(grep -c 'is ignored: an upload request always carries at most 100 files and 10 MiB' <<<"$OUT")" 1
run "${client[@]}" upload "$E2E_TMP/results" --project-id 1 --launch-id 12
assert_out_lacks "is ignored"

# -- Help shows the launch name drawn in this run (a new one in every run, nothing else changes)
#    and each default once.
drawn_launch_name() { sed -n 's/.*Launch name for create (default "\(Launch-[a-zA-Z]\{8\}\)")$/\1/p' <<<"$OUT"; }
run upload --help
first="$OUT"
first_name=$(drawn_launch_name)
[ -n "$first_name" ] || fail "upload --help shows no drawn launch name: $(grep launch-name <<<"$OUT")"
run upload --help
second_name=$(drawn_launch_name)
if [ -z "$second_name" ] || [ "$second_name" = "$first_name" ]; then
  fail "two runs of upload --help show the launch names '$first_name' and '$second_name'"
fi
assert_eq "${OUT//$second_name/}" "${first//$first_name/}" "(the rest of the help is the same)"
run --help
assert_out_matches 'Set log level\. Available: \[FATAL, ERROR, WARN, INFO, DEBUG, TRACE\]\. Default: INFO$'
assert_out_lacks '(default "INFO")'
run watch --help
assert_out_contains "vantlectl watch -- mvn clean test"

# -- auth login as a user who owns the file but not its folder: the file is rewritten in place.
if ! id -u nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null || [ "$(id -u)" != 0 ]; then
  echo "SKIP login in a folder that is not the user's: needs root, setpriv and the user 'nobody'"
else
  as_nobody=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
  cp "$VANTLECTL" "$E2E_TMP/vantlectl" && chmod 755 "$E2E_TMP/vantlectl"
  shared="$E2E_TMP/shared"
  mkdir -p "$shared" "$E2E_TMP/nobody-home"
  chmod 755 "$E2E_TMP" "$shared"
  chown nobody "$E2E_TMP/nobody-home"
  printf 'endpoint: old\ntoken: old\nproject-id: 3\n' >"$shared/cfg.yaml"
  chown nobody "$shared/cfg.yaml"
  chmod 644 "$shared/cfg.yaml"
  login_as_nobody() {
    OUT=$(HOME="$E2E_TMP/nobody-home" "${as_nobody[@]}" "$E2E_TMP/vantlectl" "${client[@]}" auth login --config "$1" 2>"$E2E_TMP/stderr")
    STATUS=$?
    ERR=$(cat "$E2E_TMP/stderr")
  }
  login_as_nobody "$shared/cfg.yaml"
  assert_status 0 "(login into a file in a root-owned folder)"
  assert_eq "$OUT" "Successfully authorized as user [ci-bot]..."
  assert_eq "$(cat "$shared/cfg.yaml")" "$(printf 'endpoint: %s\ntoken: %s' "$STANDIN_URL" "$STANDIN_TOKEN")"
  assert_eq "$(stat -c '%a %U' "$shared/cfg.yaml")" "600 nobody"
  assert_eq "$(find "$shared" -mindepth 1 | wc -l)" 1 "(nothing else created)"
  # A file of another user, writable by us or not, could not be made owner-only: refused before
  # anything is written, content and mode as they were, no success line.
  for mode in 644 666; do
    printf 'endpoint: keep\ntoken: keep-token\n' >"$shared/root.yaml"
    chmod "$mode" "$shared/root.yaml"
    login_as_nobody "$shared/root.yaml"
    assert_status 1 "(login into a file of another user, mode $mode)"
    assert_out_lacks "Successfully authorized"
    assert_err_contains "the configuration file $shared/root.yaml belongs to root, so it cannot be made readable by its owner only: not written"
    assert_eq "$(cat "$shared/root.yaml")" "$(printf 'endpoint: keep\ntoken: keep-token')" "(mode $mode)"
    assert_eq "$(stat -c '%a %U' "$shared/root.yaml")" "$mode root" "(mode $mode)"
  done
  # The same in a folder we may write to: the file is not taken from its owner by a rename.
  chmod 1777 "$shared"
  login_as_nobody "$shared/root.yaml"
  assert_status 1 "(another user's file in a shared folder)"
  assert_err_contains "belongs to root"
  assert_eq "$(stat -c '%a %U' "$shared/root.yaml")" "666 root"
  assert_eq "$(find "$shared" -mindepth 1 | wc -l)" 2 "(no temporary file left)"
  chmod 755 "$shared"
fi

finish
