#!/usr/bin/env bash
# `convert junit` holds a bounded amount of memory whatever the report's size: one case whose
# <system-out> is 1 GB, a report of 50,000 cases in 50 suites, and a windows-1252 report with a
# 100 MB output each convert with the address space held to 64 MiB. A reader that keeps the
# document, or a whole output, in memory needs a multiple of the report and fails there.
#
# The bound is on address space, so what only reserves it is kept small for the run: threads get
# 1 MiB stacks, and malloc one arena (each further arena reserves 64 MiB it never uses here).
source "$E2E_LIB/assert.sh"
cd "$E2E_TMP"

if ldd "$VANTLECTL" 2>/dev/null | grep -Eq 'lib(a|t|ub)san'; then
  echo "SKIP: a sanitizer build reserves far more address space than any bound" >&2
  exit 0
fi

# The reports and their conversions need about 2.3 GB: on tmpfs when it has room, else here.
work=$E2E_TMP/big
free_kib=$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $4 }')
if [ "${free_kib:-0}" -gt $((4 * 1024 * 1024)) ]; then
  work=$(mktemp -d /dev/shm/vantle-junit-big.XXXXXX)
  remove_work() { rm -rf "$work"; }
  e2e_on_exit remove_work
fi
mkdir -p "$work"

bound=$((64 * 1024 * 1024))
bounded_convert() {
  OUT=$(ulimit -s 1024 && MALLOC_ARENA_MAX=1 prlimit --as=$bound "$VANTLECTL" convert junit "$@" 2>&1)
  STATUS=$?
}

# The attachment file of the only result in the folder, and that result.
only_result() { find "$1" -name '*-result.json'; }
attachment_of() { jq -r '.attachments[0].source' "$(only_result "$1")"; }

# -- One case, 1 GB of output: the output goes into its attachment file as it is read, and a
# marker line at its very end is still found.
line='a line of the test output, as long as a line of a real log would be, more or less ....'
output_bytes=$((1000 * 1000 * 1000))
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n'
  printf '<testsuite name="big" timestamp="2024-05-01T10:00:00"><testcase classname="c" name="huge"'
  printf ' time="1"><system-out>'
  yes "$line" | head -c "$output_bytes"
  printf '\n[[PROPERTY|size=huge]]\n</system-out></testcase></testsuite>\n'
} >"$work/one.xml"
bounded_convert "$work/one.xml" --out "$work/one-out"
rm -f "$work/one.xml"
assert_status 0 "(1 GB of output under a 64 MiB bound: $OUT)"
assert_out_contains "Converted 1 tests (1 passed, 0 failed, 0 broken, 0 skipped) from 1 report"
written=$(stat -c %s "$work/one-out/$(attachment_of "$work/one-out")")
assert_eq "$written" "$((output_bytes + 24))" "(the whole output reached its attachment)"
assert_eq "$(jq -c '.parameters' "$(only_result "$work/one-out")")" '[{"name":"size","value":"huge"}]' \
  "(the marker line after 1 GB of output)"
rm -rf "$work/one-out"

# -- 50,000 cases of 1 KB in 50 suites, a tenth failed: every case converts, each suite's
# container lists its own results.
awk 'BEGIN {
  print "<testsuites name=\"many\">"
  while (length(filler) < 1000) filler = filler "0123456789abcdefghijklmnopqrstuvwxyz"
  for (s = 0; s < 50; s++) {
    printf "<testsuite name=\"Suite%d\" timestamp=\"2024-05-01T10:00:00\">\n", s
    for (i = 0; i < 1000; i++) {
      printf "<testcase name=\"case%d\" classname=\"com.acme.Suite%d\" time=\"0.01\">", i, s
      if (i % 10 == 0) printf "<failure message=\"boom %d\">trace of %d</failure>", i, i
      printf "<system-out>case %d %s</system-out></testcase>\n", i, substr(filler, 1, 900)
    }
    print "</testsuite>"
  }
  print "</testsuites>"
}' >"$work/many.xml"
bounded_convert "$work/many.xml" --out "$work/many-out"
assert_status 0 "(50,000 cases under a 64 MiB bound: $OUT)"
assert_out_contains "Converted 50000 tests (45000 passed, 5000 failed, 0 broken, 0 skipped) from 1 report"
children=$(find "$work/many-out" -name '*-container.json' -exec jq '.children | length' {} + | sort -u)
assert_eq "$children" "1000" "(every suite's container lists its 1,000 results)"
rm -rf "$work/many-out" "$work/many.xml"

# -- windows-1252, 100 MB of output: decoded piece by piece on the way to its file.
{
  printf '<?xml version="1.0" encoding="windows-1252"?>\n'
  printf '<testsuite name="legacy"><testcase classname="c" name="gr\xfc\xdfe"><system-out>'
  yes "$(printf 'Gr\xfc\xdfe aus der Ausgabe')" | head -c $((100 * 1000 * 1000))
  printf '</system-out></testcase></testsuite>\n'
} >"$work/legacy.xml"
bounded_convert "$work/legacy.xml" --out "$work/legacy-out"
assert_status 0 "(a windows-1252 report under a 64 MiB bound: $OUT)"
assert_eq "$(jq -r '.name' "$(only_result "$work/legacy-out")")" "grüße" "(the name decoded)"
attachment="$work/legacy-out/$(attachment_of "$work/legacy-out")"
assert_eq "$(head -n 1 "$attachment")" "Grüße aus der Ausgabe" "(the output decoded)"
assert_eq "$(grep -c $'\xfc' "$attachment" || true)" "0" "(no byte of the old encoding left)"

finish
