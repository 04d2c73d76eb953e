#!/usr/bin/env bash
# Files the program writes where someone else may have put a link or a FIFO first: the test plan
# of `watch` in .vantle of the working tree, the plan commands' --output-file and --report. A link
# never makes it write elsewhere, a FIFO never makes it wait, and only the path itself changes.
source "$E2E_LIB/suite.sh"
standin_suite_begin --client --project 1 --launch 12
work="$E2E_TMP/work"
mkdir -p "$work/.vantle" "$work/results"
cd "$work"
victim="$E2E_TMP/victim.txt"
printf 'precious\n' >"$victim"
chmod 600 "$victim"
victim_state() { stat -c '%i %a %s %Y' "$victim"; }
victim_before=$(victim_state)
rule="a link or special file is written to only when it is a FIFO, a terminal or /dev/null"
# Runs the program with a time limit, so a wait on a FIFO fails the suite instead of hanging it.
run_bounded() {
  OUT=$(timeout 20 "$VANTLECTL" "$@" 2>"$E2E_TMP/stderr")
  STATUS=$?
  ERR=$(cat "$E2E_TMP/stderr")
}
plan="$work/.vantle/testplan.json"

# -- watch: a committed link at the plan's name is replaced by the plan; its target is untouched.
ln -s "$victim" "$plan"
VANTLE_JOB_RUN_ID=20 run_bounded watch -- sh -c 'head -c 16 "$VANTLE_TESTPLAN_PATH"; echo'
assert_status 0 "(watch over a planted link)"
assert_out_contains '{"version":"1.0"'
[ -L "$plan" ] && fail "the plan went through the link"
assert_eq "$(jq '.tests | length' "$plan")" 6 "(the plan replaced the link)"
assert_eq "$(victim_state)" "$victim_before" "(link target untouched)"
assert_eq "$(find "$work/.vantle" -mindepth 1 | wc -l)" 1 "(no temporary file left)"

# -- watch: a FIFO at the plan's name is refused at once; the tests do not start.
rm "$plan"
mkfifo "$plan"
VANTLE_JOB_RUN_ID=20 run_bounded watch -- sh -c 'echo tests-ran'
assert_status 1 "(watch over a FIFO)"
assert_err_contains "cannot write the test plan $plan: it is a FIFO; only a regular file or a link is replaced"
assert_out_lacks "tests-ran"
[ -p "$plan" ] || fail "the FIFO was removed"
rm "$plan"

# -- --output-file of both plan commands: a link to a file or a FIFO no one reads is refused,
# quickly; /dev/stdout and a FIFO someone reads get the plan.
output_cmds=("job-run plan --job-run-id 20" "test-case plan --project-id 1")
for cmd in "${output_cmds[@]}"; do
  out="$work/plan.json"
  ln -sfn "$victim" "$out"
  # shellcheck disable=SC2086
  run_bounded $cmd --output-file "$out"
  assert_status 1 "($cmd over a link)"
  assert_err_contains "cannot write the test plan $out: it is a symbolic link to $victim (a regular file); $rule"
  [ -L "$out" ] || fail "($cmd) the link was replaced"
  assert_eq "$(victim_state)" "$victim_before" "($cmd: link target untouched)"
  rm "$out"

  mkfifo "$out"
  # shellcheck disable=SC2086
  run_bounded $cmd --output-file "$out"
  assert_status 1 "($cmd over a FIFO no one reads)"
  assert_err_contains "cannot write the test plan $out: no one reads the FIFO"
  [ -p "$out" ] || fail "($cmd) the FIFO was replaced"
  cat "$out" >"$E2E_TMP/through-fifo.json" &
  reader=$!
  # The reader counts once it waits in its open for a writer.
  standin_wait_for grep -qx wait_for_partner "/proc/$reader/wchan"
  # shellcheck disable=SC2086
  run_bounded $cmd --output-file "$out"
  assert_status 0 "($cmd into a FIFO someone reads)"
  wait "$reader"
  assert_eq "$(jq -r .version "$E2E_TMP/through-fifo.json")" "1.0" "($cmd: the plan came through the FIFO)"
  rm "$out"

  # shellcheck disable=SC2086
  run_bounded $cmd --output-file /dev/stdout
  assert_status 0 "($cmd to /dev/stdout)"
  assert_out_contains '{"version":"1.0","tests":[{"id":'
  [ -L /dev/stdout ] || fail "/dev/stdout is no longer a link"
done

# -- --report: a link to a file is refused and the run says so (status 1 for a run that went
# well); a link to standard output or /dev/null is written through; nothing is renamed.
echo '{"uuid":"0b3e1b4a-58f4-4a52-9c43-1f2b8d3e8a11","name":"ok","status":"passed"}' \
  >"$work/results/0b3e1b4a-result.json"
report="$work/report.json"
ln -sfn "$victim" "$report"
run_bounded upload results --report "$report"
assert_status 1 "(report over a link to a file)"
assert_err_contains "cannot write the report $report: it is a symbolic link to $victim (a regular file); $rule"
[ -L "$report" ] || fail "the report's link was replaced"
assert_eq "$(victim_state)" "$victim_before" "(report link target untouched)"
rm "$report"

mkfifo "$report"
run_bounded upload results --report "$report"
assert_status 1 "(report into a FIFO no one reads)"
assert_err_contains "cannot write the report $report: no one reads the FIFO"
rm "$report"

run_bounded upload results --report /dev/stdout
assert_status 0 "(report to /dev/stdout)"
assert_eq "$(sed -n '/^{$/,$p' <<<"$OUT" | jq -r '.counts.complete')" 1 "(the report follows the output)"
[ -L /dev/stdout ] || fail "/dev/stdout is no longer a link"

ln -sfn /dev/null "$report"
run_bounded upload results --report "$report"
assert_status 0 "(report through a link to /dev/null)"
[ -L "$report" ] || fail "the link to /dev/null was replaced"
assert_eq "$(find "$work" -maxdepth 1 -name '.report.json.*' | wc -l)" 0 "(no temporary file left)"

finish
