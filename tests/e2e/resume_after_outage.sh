#!/usr/bin/env bash
# An outage of the server (every upload answered 503) cuts an `upload` short: its report lists
# what did not get through. `upload --resume` of that report sends exactly those files into the
# same launch, in a new session, leaving out the one that changed and the one that went away since
# (both named); resuming its own report then finds nothing left to send.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client --project 1

results="$E2E_TMP/results"
mkdir -p "$results/nested"
for i in $(seq 1 300); do
  uuid=$(printf '00000000-0000-4000-8000-%012d' "$i")
  folder="$results"
  [ $((i % 10)) -eq 0 ] && folder="$results/nested"
  printf '{"uuid":"%s","name":"test %d","status":"failed","stage":"finished","attachments":[{"name":"log","source":"%s-attachment.txt","type":"text/plain"}]}\n' \
    "$uuid" "$i" "$uuid" >"$folder/$uuid-result.json"
  printf 'log of test %d\n' "$i" >"$folder/$uuid-attachment.txt"
done
cd "$E2E_TMP"
said() { grep -qF -- "$1" <<<"$OUT$ERR" || fail "the run did not say [$1]"; }

# A report that cannot be read, that is no run report or that names no launch sends nothing.
printf '{"formatVersion": 1, "launchId": null, "files": []}\n' >dry.json
printf '{"name": "something else"}\n' >other.json
while IFS='|' read -r report args want; do
  # shellcheck disable=SC2086
  "$VANTLECTL" upload --resume "$report" $args >"$E2E_TMP/out" 2>"$E2E_TMP/err"
  STATUS=$?
  OUT=$(cat "$E2E_TMP/out")
  ERR=$(cat "$E2E_TMP/err")
  assert_status 1 "(resume $report $args)"
  said "$want"
done <<'CASES'
missing.json||cannot read the report missing.json: open missing.json: No such file or directory
other.json||other.json is not a run report: it has no "formatVersion"
dry.json||dry.json names no launch
dry.json|results|--resume takes no results paths
CASES
assert_eq "$(standin_count)" 0 "(requests of the refused resumes)"

# The first batches get through; then the server is out for longer than the run waits.
standin_delay /api/rs/upload/file 1000 0
"$VANTLECTL" upload results --launch-id 12 --limit 2 --timeout 8s --report first.json \
  >"$E2E_TMP/out" 2>"$E2E_TMP/err" &
upload_pid=$!
uploads_done() { [ "$(standin_requests /api/rs/upload/file POST | jq -s '[.[] | select(.status == 200)] | length')" -ge 1 ]; }
standin_wait_for uploads_done || fail "no upload got through before the outage"
standin_admin POST /__admin/fail '{"path": "/api/rs/upload/file", "status": 503, "forMs": 12000}' >/dev/null
outage_end=$(($(date +%s) + 13))
wait "$upload_pid"
STATUS=$?
OUT=$(cat "$E2E_TMP/out")
assert_status 0 "(an upload cut short by the outage)"
first_session=$(standin_session_in_output)
[ -n "$first_session" ] || fail "the first run started no session"
jq -e '.launchId == 12' first.json >/dev/null || fail "the first report names another launch"
not_sent=$(jq -r '.files[] | select(.status != "complete") | .path' first.json | sort)
sent=$(jq -r '.files[] | select(.status == "complete") | .path' first.json | sort)
[ -n "$not_sent" ] || fail "the outage cut nothing short"
[ -n "$sent" ] || fail "nothing got through before the outage"
jq -e '[.files[] | select(.modifiedAt | test("^[0-9-]{10}T[0-9:]{8}[.][0-9]{9}Z$") | not)] == []' \
  first.json >/dev/null || fail "a file of the report has no modification time"

# One file still to send changes, another goes away.
changed=$(grep -- '-attachment.txt$' <<<"$not_sent" | sed -n 1p)
removed=$(grep -- '-attachment.txt$' <<<"$not_sent" | sed -n 2p)
[ -n "$removed" ] || fail "fewer than two attachments were left to send"
printf 'rewritten after the run\n' >>"$changed"
rm "$removed"
while [ "$(date +%s)" -lt "$outage_end" ]; do sleep 0.5; done

expected=$(grep -v -x -F -e "$changed" -e "$removed" <<<"$not_sent" | sort)
"$VANTLECTL" upload --resume first.json --report second.json --strict >"$E2E_TMP/out" 2>"$E2E_TMP/err"
STATUS=$?
OUT=$(cat "$E2E_TMP/out")
ERR=$(cat "$E2E_TMP/err")
assert_status 0 "(the resumed run)"
second_session=$(standin_session_in_output)
[ -n "$second_session" ] && [ "$second_session" != "$first_session" ] ||
  fail "the resumed run opened no session of its own"
assert_out_contains "Looking for existing launch with id [12]"
said "$changed is not sent again: changed since the earlier run's report"
said "$removed is not sent again: gone since the earlier run's report"

# The server holds in the new session exactly the files that were missing, byte for byte.
stored=$(ls "$(standin_session_dir "$second_session")" | sort)
assert_eq "$stored" "$(xargs -n1 basename <<<"$expected" | sort)" "(files the resumed run sent)"
while read -r path; do
  cmp -s "$path" "$(standin_session_dir "$second_session")/$(basename "$path")" ||
    fail "the server does not hold $path byte for byte"
done <<<"$expected"
# Records still went before the attachments they list.
standin_check_attachment_order "$(standin_session_dir "$second_session")"
[ "$ATTACHMENTS_CHECKED" -gt 0 ] || fail "no resent record listed a resent attachment"
launch=$(standin_state | jq --argjson s "$second_session" '.sessions[] | select(.id == $s) | .launchId')
assert_eq "$launch" 12 "(launch of the resumed session)"
jq -e '.launchId == 12 and .counts.failed == 0 and .counts.unfinished == 0' second.json >/dev/null ||
  fail "the resumed run's report: $(jq -c '.counts' second.json)"
for path in "$changed" "$removed"; do
  jq -e --arg p "$path" '[.files[] | select(.path == $p and .status == "skipped")] | length == 1' \
    second.json >/dev/null || fail "the resumed report does not list $path as left out"
done

# Nothing is left: resuming the resumed run sends nothing.
uploads_before=$(standin_count /api/rs/upload/file POST)
"$VANTLECTL" upload --resume second.json --report third.json >"$E2E_TMP/out" 2>"$E2E_TMP/err"
STATUS=$?
OUT=$(cat "$E2E_TMP/out")
assert_status 0 "(resuming a run with nothing left)"
assert_eq "$(standin_count /api/rs/upload/file POST)" "$uploads_before" "(uploads of the last resume)"
third_session=$(standin_session_in_output)
assert_eq "$(ls "$(standin_session_dir "$third_session")" 2>/dev/null | wc -l)" 0 \
  "(files in the last session)"

finish
