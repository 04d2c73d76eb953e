#!/usr/bin/env bash
# `watch` runs a test command that writes results over several seconds and exits with 3: every
# result reaches the server, the child's output is relayed line by line, and vantlectl exits with 3.
source "$E2E_LIB/suite.sh"
standin_suite_begin --client --project 1
work="$E2E_TMP/work"
mkdir -p "$work/out"
cd "$work"

cat >"$E2E_TMP/tests.sh" <<'SH'
# A test run: one result with an attachment a second; halfway it waits (up to a minute) until the
# server has received an upload, which shows that results go up while the tests still run.
echo "plan path: ${VANTLE_TESTPLAN_PATH-unset}"
for i in 1 2 3 4; do
  uuid="0000000$i-aaaa-4bbb-8ccc-dddddddddddd"
  printf 'log of test %s\n' "$i" >"out/$uuid-attachment.txt"
  printf '{"uuid":"%s","name":"test %s","status":"failed","attachments":[{"source":"%s-attachment.txt"}]}' \
    "$uuid" "$i" "$uuid" >"out/$uuid-result.json"
  printf 'test %s done\r\n' "$i"
  echo "warning $i" >&2
  sleep 1
  if [ "$i" = 2 ]; then
    for _ in $(seq 600); do
      grep -q '"path":"/api/rs/upload/file"' "$STANDIN_LOG" && { echo "uploaded while running"; break; }
      sleep 0.1
    done
  fi
done
printf 'last line without a line feed'
exit 3
SH

run watch --results out --launch-id 12 -- bash "$E2E_TMP/tests.sh"
assert_status 3 "(the child's status)"
assert_out_contains "vantlectl was not able to detect CI system, watch is executed in non-ci mode."
assert_out_contains "No information about active job run..."
# The child gets the default plan path although no plan was written.
assert_out_contains "plan path: $work/.vantle/testplan.json"
[ ! -e "$work/.vantle/testplan.json" ] || fail "a plan file was written without a job run"
# Relayed line by line, the carriage return dropped, the last partial line too.
for i in 1 2 3 4; do
  grep -qx "test $i done" <<<"$OUT" || fail "stdout line $i not relayed as a whole line"
  grep -qx "warning $i" <<<"$OUT" || fail "stderr line $i not relayed"
done
grep -qx "last line without a line feed" <<<"$OUT" || fail "the last line without a line feed was lost"
# The child's lines come before the statistics.
child_line=$(grep -n -x "last line without a line feed" <<<"$OUT" | cut -d: -f1)
stats_line=$(grep -n "Uploading Stats" <<<"$OUT" | head -n 1 | cut -d: -f1)
[ -n "$stats_line" ] && [ "$child_line" -lt "$stats_line" ] || fail "child output after the statistics"

session=$(standin_session_in_output)
dir=$(standin_session_dir "$session")
for f in "$work"/out/*; do
  cmp -s "$f" "$dir/$(basename "$f")" || fail "$(basename "$f") missing or different on the server"
done
assert_eq "$(ls "$dir" | wc -l | tr -d ' ')" 8 "(four results and four attachments)"
assert_out_contains "uploaded while running"
assert_eq "$(tail -n 1 <<<"$OUT")" "You can find report here: $STANDIN_URL/launch/12"

finish
