#!/usr/bin/env bash
# --summary FILE (VANTLE_SUMMARY) writes the run's Markdown summary to any file, replacing it, on
# any CI or none; its lists stop at 50 entries and count the rest. A summary that cannot be written
# is one warning line and never changes the exit status, whether the run succeeds, fails strictly,
# or passes on the tests' status; a run that fails still gets its summary, saying why.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client --project 1
cd "$E2E_TMP"

results="$E2E_TMP/results"
mkdir -p "$results"
for i in $(seq 10 64); do
  printf '{"uuid":"000000%02d-aaaa-4bbb-8ccc-dddddddddddd","name":"case %d","status":"failed","statusDetails":{"message":"boom %d"}}\n' \
    "$i" "$i" "$i" >"$results/000000$i-result.json"
done
printf '{"uuid":"00000099-aaaa-4bbb-8ccc-dddddddddddd","name":"fine","status":"passed"}\n' \
  >"$results/00000099-result.json"

# -- --summary FILE replaces the file; not on GitHub, nothing else is written.
out="$E2E_TMP/out/summary.md"
mkdir -p "$E2E_TMP/out"
printf 'an older summary, longer than the new one would ever be %s\n' "$(head -c 2000000 /dev/zero | tr '\0' x)" >"$out"
run upload "$results" --launch-id 12 --summary "$out"
assert_status 0 "(upload with --summary)"
summary=$(cat "$out")
assert_eq "$(head -n 1 "$out")" "### vantlectl upload" "(the file replaced)"
grep -qxF "| 1 | 55 | 0 | 0 | 0 | 56 |" <<<"$summary" || fail "counts: $summary"
grep -qxF "#### Failed and broken tests (55)" <<<"$summary" || fail "the failures heading: $summary"
assert_eq "$(grep -c '^| failed | `case ' <<<"$summary")" 50 "(at most 50 failures listed)"
grep -qxF "and 5 more" <<<"$summary" || fail "the rest is not counted: $summary"
# In file order: the first fifty.
grep -qxF '| failed | `case 10` | `boom 10` |' <<<"$summary" || fail "case 10 missing"
grep -qF '`case 60`' <<<"$summary" && fail "case 60 is listed beyond the first fifty"
assert_out_lacks "job summary"

# -- VANTLE_SUMMARY, and a dry run: nothing was sent, and the summary says so.
env_out="$E2E_TMP/env-summary.md"
VANTLE_SUMMARY="$env_out" run upload "$results" --dry-run
assert_status 0 "(dry run)"
assert_eq "$(head -n 1 "$env_out")" "### vantlectl upload (dry run)" "(VANTLE_SUMMARY)"
grep -qxF "Dry run: nothing was sent; the tests are those an upload would send." "$env_out" ||
  fail "the dry run's line: $(cat "$env_out")"

# -- upload --junit: the converted records count, although their folder is gone by the end.
cat >"$E2E_TMP/junit.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="shop" tests="3" failures="1" errors="1">
  <testcase classname="shop.CartTest" name="adds" time="0.1"/>
  <testcase classname="shop.CartTest" name="totals" time="0.1"><failure message="expected 3 but was 4">at Cart.java:7</failure></testcase>
  <testcase classname="shop.DbTest" name="connects" time="0.1"><error message="connection refused"/></testcase>
</testsuite>
XML
junit_out="$E2E_TMP/junit.md"
run upload --junit "$E2E_TMP/junit.xml" --launch-id 12 --summary "$junit_out"
assert_status 0 "(upload --junit)"
for line in "| 1 | 1 | 1 | 0 | 0 | 3 |" '| failed | `totals` | `expected 3 but was 4` |' \
  '| broken | `connects` | `connection refused` |'; do
  grep -qxF -- "$line" "$junit_out" || fail "the JUnit summary lacks [$line]: $(cat "$junit_out")"
done

# -- A run that fails (the session cannot be opened) still writes its summary, with the error.
standin_fail /api/rs/upload/session 500 0
failed_out="$E2E_TMP/failed.md"
run upload "$results" --launch-id 12 --summary "$failed_out"
assert_status 1 "(session refused)"
grep -q '^\*\*Exit status 1\*\*: the run failed: `.*500' "$failed_out" ||
  fail "the error is not in the summary: $(cat "$failed_out")"
grep -qxF "No upload session: nothing reached the server." "$failed_out" ||
  fail "the summary claims a session: $(cat "$failed_out")"
standin_reset

# -- A summary that cannot be written: one warning line; the exit status is the run's.
missing="$E2E_TMP/no/such/folder/summary.md"
warning="cannot write the job summary $missing: no such file or directory"
one_warning() {
  assert_eq "$(printf '%s\n%s\n' "$OUT" "$ERR" | grep -c "$warning")" 1 "(one warning line $1)"
}
run upload "$results" --launch-id 12 --summary "$missing"
assert_status 0 "(unwritable summary after a good upload)"
one_warning "(upload)"
standin_fail /api/rs/upload/file 422 0
run upload "$results" --launch-id 12 --summary "$missing" --strict
assert_status 3 "(strict stays 3 with an unwritable summary)"
one_warning "(strict)"
standin_reset
GITHUB_STEP_SUMMARY="$missing" run upload "$results" --launch-id 12
assert_status 0 "(unwritable step summary)"
one_warning "(GitHub)"
work="$E2E_TMP/watch"
mkdir -p "$work/out"
(cd "$work" && run watch --results out --launch-id 12 --summary "$missing" -- sh -c 'exit 5'
  assert_status 5 "(the tests' status with an unwritable summary)"
  one_warning "(watch)"
  [ "$E2E_FAILURES" -eq 0 ]) || E2E_FAILURES=$((E2E_FAILURES + 1))
(cd "$work" && run watch --results out --launch-id 12 --summary "$missing" -- true
  assert_status 0 "(tests passed, unwritable summary)"
  one_warning "(watch, passed)"
  [ "$E2E_FAILURES" -eq 0 ]) || E2E_FAILURES=$((E2E_FAILURES + 1))

# -- A link planted where the summary goes is not followed to another file.
printf 'token: keep-me\n' >"$E2E_TMP/config.yaml"
ln -s "$E2E_TMP/config.yaml" "$E2E_TMP/planted.md"
run upload "$results" --launch-id 12 --summary "$E2E_TMP/planted.md"
assert_status 0 "(planted link)"
assert_out_contains "cannot write the job summary $E2E_TMP/planted.md: a symbolic link, not followed"
assert_eq "$(cat "$E2E_TMP/config.yaml")" "token: keep-me" "(the link's target untouched)"
finish
