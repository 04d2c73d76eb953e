#!/usr/bin/env bash
# `convert junit` of a report with thousands of test cases into a folder that takes no file: the
# writer tasks all meet the failure, yet the user sees one line naming the report and the reason,
# and the command ends with status 1.
source "$E2E_LIB/assert.sh"
cd "$E2E_TMP"

awk 'BEGIN {
  print "<testsuites>"
  for (s = 0; s < 4; s++) {
    printf "<testsuite name=\"Suite%d\" timestamp=\"2024-05-01T10:00:00\">\n", s
    for (i = 0; i < 1000; i++) {
      printf "<testcase name=\"case%d\" classname=\"com.acme.Suite%d\" time=\"0.01\">", i, s
      printf "<system-out>case %d</system-out></testcase>\n", i
    }
    print "</testsuite>"
  }
  print "</testsuites>"
}' >many.xml

# A read-only folder; root writes into one anyway, so it gets a read-only file system instead, or
# failing that a folder of /proc, which takes no new file from anyone.
readonly_dir=$E2E_TMP/readonly
mkdir -p "$readonly_dir"
chmod 555 "$readonly_dir"
if [ "$(id -u)" = 0 ]; then
  if mount -t tmpfs -o ro,size=1m tmpfs "$readonly_dir" 2>/dev/null; then
    unmount_readonly() { umount "$readonly_dir"; }
    e2e_on_exit unmount_readonly
  else
    readonly_dir=/proc/self/fdinfo
  fi
fi

run convert junit many.xml --out "$readonly_dir"
assert_status 1 "(convert into a folder that takes no file)"
assert_eq "$(grep -c '\[ERROR\] many.xml' <<<"$OUT")" "1" "(one error line for the report: $OUT)"
assert_out_matches "\[ERROR\] many.xml: cannot write $readonly_dir/[0-9a-f-]+-(attachment.txt|result.json): "
assert_out_contains "Converted 0 tests (0 passed, 0 failed, 0 broken, 0 skipped) from 0 reports"
assert_out_contains "[ERROR] 1 of 1 reports could not be converted"

# The same report into a writable folder: every case and suite is there.
run convert junit many.xml --out converted
assert_status 0 "(convert into a writable folder)"
assert_out_contains "Converted 4000 tests (4000 passed, 0 failed, 0 broken, 0 skipped) from 1 report"
assert_eq "$(ls converted | grep -c -- '-result.json$')" "4000" "(one result per case)"
assert_eq "$(ls converted | grep -c -- '-attachment.txt$')" "4000" "(one output per case)"
assert_eq "$(jq -s 'map(.children | length) | add' converted/*-container.json)" "4000" "(containers list every case)"

finish
