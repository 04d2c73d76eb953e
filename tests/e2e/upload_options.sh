#!/usr/bin/env bash
# `upload` refuses options the pipeline cannot work with before anything is sent to the server,
# and without any directory it still opens and closes a session.
source "$E2E_LIB/suite.sh"
standin_suite_begin --client --project 1
mkdir -p "$E2E_TMP/results"
cd "$E2E_TMP"

# option | value | text on standard error
cases=(
  "interval|0s|upload interval parameter must be greater than zero"
  "interval|-5s|upload interval parameter must be greater than zero"
  "limit|300|invalid value 300 for option \"limit\""
  "limit|-1|invalid value -1 for option \"limit\""
  "timeout|10|timeout"
  "timeout|-1h|invalid value -1h0m0s for option \"timeout\""
  "exclude-files|(unclosed|(unclosed"
)
for c in "${cases[@]}"; do
  IFS='|' read -r option value text <<<"$c"
  standin_admin POST /__admin/log/clear >/dev/null
  run upload results "--$option=$value"
  assert_status 1 "(--$option=$value)"
  assert_err_contains "$text"
  assert_eq "$(standin_count)" 0 "(no request for --$option=$value)"
done

# -- No directory: a session is opened and closed, nothing is uploaded.
standin_admin POST /__admin/log/clear >/dev/null
run upload --launch-id 12
assert_status 0 "(no directory)"
assert_out_contains "Looking for existing launch with id [12]"
assert_out_matches '^Session \[[0-9]+\] started$'
assert_eq "$(tail -n 1 <<<"$OUT")" "You can find report here: $STANDIN_URL/launch/12"
assert_eq "$(standin_count /api/rs/upload/file)" 0 "(nothing uploaded)"

# -- A session that cannot be opened ends the run before the watcher starts.
run upload results --launch-id 999
assert_status 1 "(unknown launch)"
assert_out_contains "Cannot find launch with id [999]"
assert_out_lacks "Indexer Stats"

finish
