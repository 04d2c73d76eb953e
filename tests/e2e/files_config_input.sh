#!/usr/bin/env bash
# The configuration file as hostile input: only a small regular file is read, without waiting on a
# FIFO or filling the memory (under an address-space limit), aliases cannot blow it up and a key
# given twice is an error; and what the server is told about the environment.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci

client=(--endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN")
fatal_line='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} failed reading config: '
# 1 GB of address space: far more than the program needs, far less than an unbounded read takes.
address_space_limit 1000000000
# Runs the program with a time limit (a FIFO must not make it wait) and the memory limit.
run_bounded() {
  OUT=$(timeout 20 "${LIMIT[@]}" "$VANTLECTL" "$@" 2>"$E2E_TMP/stderr")
  STATUS=$?
  ERR=$(cat "$E2E_TMP/stderr")
}

mkfifo "$E2E_TMP/fifo.yaml"
truncate -s 1G "$E2E_TMP/huge.yaml"
printf 'endpoint: %s\ntoken: %s\nENDPOINT: http://elsewhere.example\n' "$STANDIN_URL" "$STANDIN_TOKEN" \
  >"$E2E_TMP/twice.yaml"
# Each level holds four aliases of the one before: 30 levels stand for 4^30 settings.
{
  echo 'l0: &l0 {x: 1, y: 2}'
  for i in $(seq 1 30); do
    p=$((i - 1))
    echo "l$i: &l$i {a: *l$p, b: *l$p, c: *l$p, d: *l$p}"
  done
} >"$E2E_TMP/bomb.yaml"
python3 -c 'print("a: " + "[" * 100000 + "]" * 100000)' >"$E2E_TMP/deep.yaml"

# -- Each is refused with the path and the reason, quickly, before anything is sent.
while IFS='|' read -r file reason; do
  run_bounded "${client[@]}" -c "$file" project list
  assert_status 1 "(-c $file)"
  assert_err_matches "${fatal_line}${reason}"
  assert_eq "$(standin_count '/api/*')" 0 "(nothing sent with -c $file)"
done <<EOF_CASES
$E2E_TMP/fifo.yaml|read $E2E_TMP/fifo.yaml: a FIFO, not a regular file$
/dev/zero|read /dev/zero: a character device, not a regular file$
$E2E_TMP/huge.yaml|read $E2E_TMP/huge.yaml: larger than 1 MiB$
/proc/self/mem|read /proc/self/mem: Input/output error$
$E2E_TMP/twice.yaml|yaml: line 3, column 1: duplicate key "endpoint" \\(in $E2E_TMP/twice.yaml\\)$
$E2E_TMP/bomb.yaml|yaml: the configuration holds more than 100000 values or 16 MiB once its aliases are expanded
$E2E_TMP/deep.yaml|yaml: line 1, column [0-9]+: nested more than [0-9]+ levels deep
EOF_CASES

# -- The default file is held to the same rules.
cp "$E2E_TMP/bomb.yaml" "$HOME/.vantle/config.yaml"
run_bounded "${client[@]}" project list
assert_status 1 "(bomb at the default place)"
assert_err_contains "once its aliases are expanded (in $HOME/.vantle/config.yaml)"
rm "$HOME/.vantle/config.yaml"

# -- Session variables: a value holding the token is left out, passwords in URLs are masked.
mkdir -p "$E2E_TMP/results"
echo '{"uuid":"0b3e1b4a-58f4-4a52-9c43-1f2b8d3e8a11","name":"ok"}' >"$E2E_TMP/results/0b3e1b4a-result.json"
AUTH_HEADER="Bearer $STANDIN_TOKEN" \
  HTTPS_PROXY="http://proxyuser:proxypass@127.0.0.1:9" \
  DATABASE_URL="postgres://app:dbpass@db/prod" \
  GIT_REMOTE="ssh://git@host/repo" \
  run "${client[@]}" upload "$E2E_TMP/results" --project-id 1 --launch-id 12
assert_status 0 "(upload with secrets in the environment)"
session=$(standin_session_in_output)
stored_env=$(standin_state | jq -c --argjson id "$session" '.sessions[] | select(.id == $id) | .environment')
value_of() { jq -r --arg k "$1" '[.[] | select(.key == $k) | .value] | if length == 0 then "(absent)" else .[0] end' <<<"$stored_env"; }
assert_eq "$(value_of AUTH_HEADER)" "(absent)"
assert_eq "$(value_of HTTPS_PROXY)" "http://proxyuser:***@127.0.0.1:9"
assert_eq "$(value_of DATABASE_URL)" "postgres://app:***@db/prod"
assert_eq "$(value_of GIT_REMOTE)" "ssh://git@host/repo"
for secret in "$STANDIN_TOKEN" proxypass dbpass; do
  grep -qF -- "$secret" <<<"$stored_env" && fail "the server was told [$secret]"
done

finish
