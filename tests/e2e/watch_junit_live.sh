#!/usr/bin/env bash
# `watch --junit` over tests that write one JUnit report per class a few seconds apart, the first
# one in two steps, and then rewrite one of them (a rerun that passed): every test reaches the
# server once, the rewritten one in its final form, the test the rewrite dropped is named, and the
# temporary folder is gone at the end.
source "$E2E_LIB/suite.sh"
standin_suite_begin --client --project 1
export TMPDIR="$E2E_TMP/tmp"
mkdir -p "$TMPDIR" "$E2E_TMP/work/reports"
cd "$E2E_TMP/work"

cat >"$E2E_TMP/tests.sh" <<'SH'
set -e
report() { # CLASS CASES...: one report for the class, its cases as given
  local class=$1; shift
  printf '<testsuite name="%s">%s</testsuite>\n' "$class" "$*" >"reports/TEST-$class.xml.tmp"
  mv "reports/TEST-$class.xml.tmp" "reports/TEST-$class.xml"
}
ok() { printf '<testcase classname="%s" name="%s" time="0.1"/>' "$1" "$2"; }
ko() { printf '<testcase classname="%s" name="%s"><failure message="boom"/></testcase>' "$1" "$2"; }
# Half a report first: it must wait until it is whole.
printf '<testsuite name="Cart"><testcase classname="Cart" name="adds"/>' >reports/TEST-Cart.xml
sleep 2
report Cart "$(ok Cart adds)$(ko Cart removes)$(ok Cart empties)"
sleep 3
report Shop "$(ok Shop opens)$(ok Shop closes)"
sleep 3
# The rerun: `removes` passes, `empties` is gone.
report Cart "$(ok Cart adds)$(ok Cart removes)"
echo "tests done"
SH

run watch --junit 'reports/*.xml' --launch-id 12 -- bash "$E2E_TMP/tests.sh"
assert_status 0
assert_out_contains "tests done"
assert_out_contains "Converted 5 test results from 2 JUnit reports while the tests ran"
assert_out_contains "Cart.empties is no longer in the report"

session=$(standin_session_in_output)
[ -n "$session" ] || fail "no session reported"
dir=$(standin_session_dir "$session")
# Each test once, by its full name, whatever the rewrites.
assert_eq "$(jq -r .fullName "$dir"/*-result.json | sort | tr '\n' ' ')" \
  "Cart.adds Cart.empties Cart.removes Shop.closes Shop.opens " "(each test once on the server)"
assert_eq "$(jq -r 'select(.fullName == "Cart.removes") | .status' "$dir"/*-result.json)" \
  "passed" "(the rewritten test in its final form)"
assert_eq "$(ls -A "$TMPDIR")" "" "(the temporary folder is gone)"
