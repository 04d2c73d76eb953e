#!/usr/bin/env bash
# `upload --pb` in a real terminal (a detached tmux pane, 100x30): the progress line appears on
# standard error, its counts move while slow uploads go on, and it is gone without debris when the
# statistics tables print. Without --pb, or with standard error not a terminal, no byte of it is
# written.
source "$E2E_LIB/suite.sh"
command -v tmux >/dev/null || { echo "tmux is required" >&2; exit 1; }
standin_suite_begin

socket="vantle-e2e-pb-$$"
tmx() { tmux -L "$socket" "$@"; }
stop_tmux() { tmx kill-server 2>/dev/null || true; }
e2e_on_exit stop_tmux

mkdir -p "$E2E_TMP/results"
# 250 results: three upload requests of at most 100 files, each held back by the server.
for i in $(seq -w 1 250); do
  uuid="00000000-0000-4000-8000-000000000$i"
  printf '{"uuid": "%s", "name": "test %s", "status": "passed", "stage": "finished"}\n' \
    "$uuid" "$i" >"$E2E_TMP/results/$uuid-result.json"
done

# One upload in the pane: the raw bytes the terminal received go to $1.raw, the pane stays open
# after the program ends so its final screen can be read.
start_in_pane() {
  local name="$1"
  shift
  cat >"$E2E_TMP/$name.sh" <<SH
cd "$E2E_TMP"
until [ -e "$E2E_TMP/$name.go" ]; do sleep 0.05; done
trap true INT  # the shell outlives a Ctrl-C that ends the upload, to report its status
export HOME="$HOME" VANTLE_ENDPOINT="$STANDIN_URL" VANTLE_TOKEN="$STANDIN_TOKEN" VANTLE_PROJECT_ID=1
"$VANTLECTL" upload results --launch-id 12 --limit 1 $*
echo "__DONE__ \$?"
exec sleep 600
SH
  tmx new-session -d -x 100 -y 30 -s "$name" "bash $E2E_TMP/$name.sh"
  tmx pipe-pane -o -t "$name" "cat >>$E2E_TMP/$name.raw"
  touch "$E2E_TMP/$name.go"  # the program starts once every byte it writes is recorded
}

# Captures the pane every 0.2 s until the run has ended (at most three minutes); every capture is
# appended to $1.frames, separated by a line "@@"; $1.screen keeps the whole final pane.
watch_pane() {
  local name="$1" tries=0
  : >"$E2E_TMP/$name.frames"
  while [ "$tries" -lt 900 ]; do
    tmx capture-pane -p -t "$name" >"$E2E_TMP/$name.screen"
    { cat "$E2E_TMP/$name.screen"; echo "@@"; } >>"$E2E_TMP/$name.frames"
    if grep -q '^__DONE__ ' "$E2E_TMP/$name.screen"; then
      # The whole run, scrolled-off lines included.
      tmx capture-pane -p -S - -t "$name" >"$E2E_TMP/$name.screen"
      return 0
    fi
    tries=$((tries + 1))
    sleep 0.2
  done
  return 1
}

bar_line='Files: [0-9]+ found, [0-9]+ uploaded, [0-9]+ failed, [0-9]+ skipped'

# -- With --pb: the bar shows and moves, then leaves a clean screen.
standin_delay /api/rs/upload/file 1500 3
start_in_pane pb --pb
watch_pane pb || fail "upload --pb did not end in time"
screen=$(cat "$E2E_TMP/pb.screen")
assert_eq "$(grep '^__DONE__ ' <<<"$screen")" "__DONE__ 0" "(exit status with --pb)"
bars=$(grep -oE "$bar_line" "$E2E_TMP/pb.frames" | sort -u)
[ -n "$bars" ] || fail "no capture showed the progress line"
uploaded=$(grep -oE '[0-9]+ uploaded' <<<"$bars" | sort -u | wc -l)
[ "$uploaded" -ge 2 ] || fail "the uploaded count never moved: $bars"
grep -qE "$bar_line \| [0-9.]+ [KMG]?i?B of [0-9.]+ [KMG]?i?B \| [0-9.]+ [KMG]?i?B/s \| [0-9]+:[0-9]{2}$" \
  "$E2E_TMP/pb.frames" || fail "no capture showed bytes, rate and time: $bars"
# The bar keeps the last of the 100 columns free: a bar that wrapped would fill the row.
awk '/Files: [0-9]+ found/ && length($0) > 99 { bad = 1 } END { exit bad }' "$E2E_TMP/pb.frames" ||
  fail "the bar filled the pane width"
# The final screen: the statistics and the closing line, no bar and no piece of one.
grep -q 'Indexer Stats' <<<"$screen" || fail "final screen lacks the statistics: $screen"
grep -q "You can find report here: $STANDIN_URL/launch/12" <<<"$screen" || fail "final screen lacks the report line"
! grep -qE 'Files: [0-9]+ found|found, [0-9]+ upl|[0-9] skipped \|' <<<"$screen" || fail "bar debris on the final screen: $screen"
# In the raw bytes: the last frame is erased before the first table line.
raw=$(tr '\r\033' 'RE' <"$E2E_TMP/pb.raw")
last_frame=$(grep -o 'RFiles: [^R]*E\[K' <<<"$raw" | tail -n 1)
[ -n "$last_frame" ] || fail "no frame in the terminal's bytes"
after_last=${raw##*"$last_frame"}
case "$after_last" in
  RE\[K*) ;;
  *) fail "the last frame is not erased: ${after_last:0:80}" ;;
esac
grep -q 'RFiles:' <<<"${raw#*Indexer Stats}" && fail "a frame was drawn after the statistics"

# -- Ctrl-C while the bar is shown: the upload ends by the signal and the line is erased.
standin_delay /api/rs/upload/file 60000 1
start_in_pane intr --pb
pane_shows_bar() { tmx capture-pane -p -t "$1" | grep -qE "$bar_line"; }
standin_wait_for pane_shows_bar intr || fail "no bar before Ctrl-C"
tmx send-keys -t intr C-c
watch_pane intr || fail "upload did not end on Ctrl-C"
screen=$(cat "$E2E_TMP/intr.screen")
assert_eq "$(grep '^__DONE__ ' <<<"$screen")" "__DONE__ 130" "(status after Ctrl-C)"
! grep -qE 'Files: [0-9]+ found|found, [0-9]+ upl' <<<"$screen" || fail "bar left after Ctrl-C: $screen"

# -- Without --pb in the same terminal: not one byte of the bar.
standin_delay /api/rs/upload/file 1000 3
start_in_pane plain
watch_pane plain || fail "upload without --pb did not end in time"
assert_eq "$(grep '^__DONE__ ' "$E2E_TMP/plain.screen")" "__DONE__ 0" "(exit status without --pb)"
! grep -qE 'Files: [0-9]+ found' "$E2E_TMP/plain.frames" || fail "a bar without --pb"
# The terminal turns each line feed into CR LF; any other CR or an escape would be the bar's.
plain_raw=$(sed 's/\r$//' "$E2E_TMP/plain.raw")
! grep -q $'[\r\033]' <<<"$plain_raw" || fail "carriage return or escape without --pb"
grep -q 'Indexer Stats' "$E2E_TMP/plain.raw" || fail "no statistics without --pb"

# -- With --pb but standard error not a terminal: no bar, the same standard error as without --pb.
cd "$E2E_TMP"
export VANTLE_ENDPOINT="$STANDIN_URL" VANTLE_TOKEN="$STANDIN_TOKEN" VANTLE_PROJECT_ID=1
"$VANTLECTL" upload results --launch-id 12 --pb >"$E2E_TMP/redirected.out" 2>"$E2E_TMP/pb.err"
assert_eq "$?" 0 "(--pb with standard error redirected)"
"$VANTLECTL" upload results --launch-id 12 >/dev/null 2>"$E2E_TMP/nopb.err"
! grep -q $'[\r\033]\\|Files: ' "$E2E_TMP/pb.err" || fail "bar bytes in redirected standard error"
cmp -s "$E2E_TMP/pb.err" "$E2E_TMP/nopb.err" || fail "standard error differs with --pb: $(cat "$E2E_TMP/pb.err")"
grep -q 'Indexer Stats' "$E2E_TMP/redirected.out" || fail "no statistics with --pb redirected"

[ -n "${E2E_KEEP:-}" ] && cp -R "$E2E_TMP" "$E2E_KEEP"  # for a look at the captures
finish
