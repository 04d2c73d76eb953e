#!/usr/bin/env bash
# The server keeps one file per name in a session, so a name is sent from one path only: a file of
# the same name and content from another folder is skipped as a duplicate, one with other content
# fails (named at the end and counted by --strict) and the server keeps the first one's bytes.
# --ignore-passed-test-attachments leaves out an attachment only when every record that lists it
# passed.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client --project 1 --launch 12
cd "$E2E_TMP"

report_value() { jq -r "$1" "$REPORT"; }
file_value() { jq -r --arg path "$1" '.files[] | select(.path == $path) | .'"$2" "$REPORT"; }
# stored_bytes NAME: the content the last run's session holds under NAME.
stored_bytes() { cat "$(standin_session_dir "$(standin_session_in_output)")/$1" 2>/dev/null; }

# browsers DIR FIREFOX-CONTENT: one failed result per browser, each listing its own screenshot.
browsers() {
  local dir="$1" n=1 browser
  for browser in chrome firefox; do
    mkdir -p "$dir/$browser"
    printf '{"uuid":"5000000%d-0000-4000-8000-000000000001","name":"login %s","status":"failed","attachments":[{"source":"login-attachment.png"}]}\n' \
      "$n" "$browser" >"$dir/$browser/5000000$n-0000-4000-8000-000000000001-result.json"
    n=$((n + 1))
  done
  printf 'chrome shot' >"$dir/chrome/login-attachment.png"
  printf '%s' "$2" >"$dir/firefox/login-attachment.png"
}

# case: label | firefox content | strict status | firefox status | reason start
while IFS='|' read -r label content want status reason; do
  [ -n "$label" ] || continue
  dir="$E2E_TMP/$status"
  browsers "$dir" "$content"
  REPORT="$E2E_TMP/$status.json"
  standin_reset
  run upload "$dir" --report "$REPORT" --strict
  assert_status "$want" "($label)"
  assert_eq "$(stored_bytes login-attachment.png)" "chrome shot" "(the server keeps the first: $label)"
  assert_eq "$(file_value "$dir/chrome/login-attachment.png" status)" complete "($label)"
  assert_eq "$(file_value "$dir/firefox/login-attachment.png" status)" "$status" "($label)"
  got=$(file_value "$dir/firefox/login-attachment.png" reason)
  [[ "$got" == "$reason"* ]] || fail "reason [$got], want [$reason...] ($label)"
  assert_eq "$(standin_count '/api/rs/upload/file' POST)" 1 "(one request for the three files: $label)"
  if [ "$status" = failed ]; then
    assert_out_contains "File $dir/firefox/login-attachment.png failed: $reason"
    assert_out_contains "1 file was not uploaded (--strict): exit status 3"
  fi
done <<'CASES'
same content|chrome shot|0|skipped|skipped: duplicate of
other content|firefox shot|3|failed|another file named login-attachment.png was sent in this session
CASES

# -- An attachment listed by a passed and a failed test is kept; one only passed tests list goes.
shared="$E2E_TMP/shared"
mkdir -p "$shared"
for n in 1 2 3; do
  case $n in 1) status=passed sources='"shared-attachment.txt"' ;;
    2) status=failed sources='"shared-attachment.txt"' ;;
    3) status=passed sources='"passed-attachment.txt"' ;; esac
  printf '{"uuid":"5100000%d-0000-4000-8000-000000000001","name":"t%d","status":"%s","attachments":[{"source":%s}]}\n' \
    "$n" "$n" "$status" "$sources" >"$shared/5100000$n-0000-4000-8000-000000000001-result.json"
done
printf 'shared log' >"$shared/shared-attachment.txt"
printf 'passed log' >"$shared/passed-attachment.txt"
REPORT="$E2E_TMP/shared.json"
standin_reset
run upload "$shared" --ignore-passed-test-attachments --report "$REPORT" --strict
assert_status 0 "(ignore passed)"
assert_eq "$(stored_bytes shared-attachment.txt)" "shared log" "(listed by a failed test: sent)"
assert_eq "$(stored_bytes passed-attachment.txt)" "" "(listed by passed tests only: not sent)"
assert_eq "$(file_value "$shared/passed-attachment.txt" status)" skipped "(passed only)"
assert_eq "$(file_value "$shared/shared-attachment.txt" status)" complete "(shared)"

finish
