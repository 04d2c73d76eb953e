#!/usr/bin/env bash
# `launch close` waits, one progress request every 2 seconds, until the server has processed the
# launch, then closes it.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client

waiting="Waiting the launch is ready to be closed..."
processed="Tests results have been processed. Launch can be closed."

# -- Launch 12 answers "not ready" to its first two progress polls: three ticks, then closed.
run launch close 12
assert_status 0 "(close after a few ticks)"
assert_eq "$OUT" "$(printf '%s\n%s\n%s\n%s' "$waiting" "$waiting" "$waiting" "$processed")"
assert_eq "$(standin_count /api/rs/launch/12/progress GET)" 3 "(one poll per tick)"
assert_eq "$(standin_count /api/rs/launch/12/close POST)" 1
assert_eq "$(standin_state | jq '.launches[] | select(.id == 12) | .closed')" true

# -- A launch that is ready at once: one waiting line, the first poll after a full tick.
start=$(date +%s%N)
run launch close 11
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
assert_status 0 "(close of a ready launch)"
assert_eq "$OUT" "$(printf '%s\n%s' "$waiting" "$processed")"
[ "$elapsed_ms" -ge 1900 ] || fail "first poll before one tick: ${elapsed_ms}ms"
assert_eq "$(standin_state | jq '.launches[] | select(.id == 11) | .closed')" true

# -- The progress request fails: its line, the server's error, and no close.
standin_reset
standin_fail /api/rs/launch/11/progress 500
run launch close 11
assert_status 1 "(progress failure)"
assert_eq "$OUT" "$(printf '%s\n%s' "$waiting" "Cannot fetch launch [11] progress information")"
assert_err_contains "500"
assert_eq "$(standin_count /api/rs/launch/11/close)" 0 "(not closed)"
assert_eq "$(standin_state | jq '.launches[] | select(.id == 11) | .closed')" false

# -- The close request itself fails: the run fails with the server's error.
standin_reset
standin_fail /api/rs/launch/11/close 409
run launch close 11
assert_status 1 "(close refused)"
assert_out_contains "$processed"
assert_err_contains "409"

# -- Without an argument.
run launch close
assert_status 1 "(close without argument)"
assert_err_contains 'error: required arg "launch-id" not set'

finish
