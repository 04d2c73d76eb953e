#!/usr/bin/env bash
# A file whose size or change time moved while its upload request ran is not complete: the
# request counts as failed for it, the other files of the request are complete, and the file is
# looked at again and sent in its new form, so the server ends up holding what the folder holds.
source "$E2E_LIB/suite.sh"
source "$E2E_LIB/faults.sh"
standin_suite_begin --no-ci --client --project 1 --launch 12
cd "$E2E_TMP"

# One result listing one attachment; the attachment is the file that changes.
results="$E2E_TMP/results"
faults_make_results "$results" 1 6000
attachment=60000000-0000-4000-8000-000000000001-attachment.txt
REPORT="$E2E_TMP/report.json"
# delay_taken: the armed delay has been taken by a request.
delay_taken() { [ "$(standin_admin GET /__admin/faults | jq '.delays | length')" = 0 ]; }

# case: label | how the attachment changes while its request waits for the server's answer
while IFS='|' read -r label change; do
  [ -n "$label" ] || continue
  printf 'first part of the log\n' >"$results/$attachment"
  standin_reset
  # The first request (the record and its attachment) waits 3 s before the server reads it; the
  # file changes once it waits (the delay is taken when the request arrives), after the client
  # has read the file into the request.
  standin_delay /api/rs/upload/file 3000 1
  (
    standin_wait_for delay_taken
    sleep 0.5
    eval "$change"
  ) &
  changer=$!
  run upload "$results" --report "$REPORT" --strict
  wait "$changer"
  assert_status 0 "($label)"
  session=$(standin_session_in_output)
  cmp -s "$results/$attachment" "$(standin_session_dir "$session")/$attachment" ||
    fail "the server does not hold the attachment as it is now ($label)"
  assert_eq "$(jq -r --arg name "$attachment" '.files[] | select(.path | endswith("/" + $name)) | "\(.status) \(.attempts)"' "$REPORT")" \
    "complete 2" "(sent again in its new form: $label)"
  assert_out_contains "$results/$attachment changed while it was sent"
done <<'CASES'
grown|printf 'and more of it\n' >>"$results/$attachment"
shrunk|printf 'cut\n' >"$results/$attachment"
CASES

finish
