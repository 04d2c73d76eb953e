#!/usr/bin/env bash
# On GitHub Actions (GITHUB_STEP_SUMMARY set) `upload` and `watch` append a Markdown summary of the
# run to the step's summary file: the launch and its report link, the tests by status from the
# records sent, the failed and broken tests, the files not sent and the exit status. A hostile test
# name stays literal text when the summary is rendered as GitHub renders it (cmark-gfm with its
# extensions), and neither the token nor a URL password appears.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client --project 1
cd "$E2E_TMP"
command -v cmark-gfm >/dev/null || { echo "cmark-gfm is missing (scripts/install-deps.sh)" >&2; exit 1; }

hostile='[click](https://evil.example/x) ![img](https://evil.example/i.png) <img src=x onerror=alert(1)> <script>alert(1)</script> a|b `tick` **bold** www.evil.example
## forged heading'
# record FILE JSON-FIELDS...: writes a result record of the given fields (jq --arg syntax).
record() {
  local file=$1
  shift
  jq -nc "$@" >"$results/$file"
}
results="$E2E_TMP/results"
mkdir -p "$results"
record 00000001-result.json '{uuid:"00000001-aaaa-4bbb-8ccc-dddddddddddd",name:"adds to cart",status:"passed"}'
record 00000002-result.json '{uuid:"00000002-aaaa-4bbb-8ccc-dddddddddddd",name:"lists items",status:"passed"}'
record 00000003-result.json --arg name "$hostile" --arg token "$STANDIN_TOKEN" \
  '{uuid:"00000003-aaaa-4bbb-8ccc-dddddddddddd",name:$name,status:"failed",
    statusDetails:{message:("expected <b>200</b> from https://ci:s3cret@proxy.example/pay with " + $token + "\nat Cart.java:12")}}'
record 00000004-result.json '{uuid:"00000004-aaaa-4bbb-8ccc-dddddddddddd",name:"talks to db",status:"broken",statusDetails:{message:"connection refused"}}'
record 00000005-result.json '{uuid:"00000005-aaaa-4bbb-8ccc-dddddddddddd",name:"on windows",status:"skipped"}'
# One test in two attempts: failed, then passed and marked flaky.
record 00000006-result.json '{uuid:"00000006-aaaa-4bbb-8ccc-dddddddddddd",historyId:"retry",name:"retried",status:"failed",start:1000,stop:1001}'
record 00000007-result.json '{uuid:"00000007-aaaa-4bbb-8ccc-dddddddddddd",historyId:"retry",name:"retried",status:"passed",start:1002,stop:1003,statusDetails:{flaky:true}}'
printf 'nobody lists me\n' >"$results/00000008-attachment.txt"
printf 'build log\n' >"$results/build.log"

step="$E2E_TMP/step_summary.md"
# Its last line without a line feed: the summary must still start a block of its own.
printf 'An earlier step wrote this.' >"$step"
export GITHUB_STEP_SUMMARY="$step"

# -- upload: the summary is appended to what the step's file held.
run upload "$results" --launch-id 12 --exclude-files '\.log$'
assert_status 0 "(upload)"
assert_eq "$(head -n 1 "$step")" "An earlier step wrote this." "(earlier content kept)"
summary=$(tail -n +2 "$step")
want_lines=(
  "### vantlectl upload"
  "Launch [12], report: <$STANDIN_URL/launch/12>"
  "| Passed | Failed | Broken | Skipped | Flaky | Total |"
  "| 2 | 1 | 1 | 1 | 1 | 6 |"
  "#### Failed and broken tests (2)"
  "| broken | \`talks to db\` | \`connection refused\` |"
  "#### Files not sent (2)"
  "| \`results/build.log\` | \`skipped\` | \`skipped: skipped by filter: regexp filter: \\.log\$\` |"
  "| \`results/00000008-attachment.txt\` | \`orphan\` | \`can't find *-result.json or *-container.json for attachment\` |"
  "**Exit status 0**: every file found was dealt with"
)
for line in "${want_lines[@]}"; do
  grep -qxF -- "$line" <<<"$summary" || fail "the summary lacks the line [$line]:
$summary"
done
# The hostile test's row: one line, every part of the name inside one code span, pipes escaped.
row=$(grep -F '| failed |' <<<"$summary")
assert_eq "$(grep -c '' <<<"$row")" 1 "(the hostile name's row is one line)"
assert_eq "$row" '| failed | ``[click](https://evil.example/x) ![img](https://evil.example/i.png) <img src=x onerror=alert(1)> <script>alert(1)</script> a\|b `tick` **bold** www.evil.example\n## forged heading`` | `expected <b>200</b> from https://ci:***@proxy.example/pay with ***` |' \
  "(the hostile row)"
grep -qF "s3cret" "$step" && fail "a URL password reached the summary"
grep -qF "$STANDIN_TOKEN" "$step" && fail "the token reached the summary"

# Rendered as GitHub renders it: the only link is the report's, and no markup came from the name.
html=$(cmark-gfm -e table -e autolink -e tagfilter -e strikethrough "$step")
assert_eq "$(grep -o '<a ' <<<"$html" | wc -l)" 1 "(links in the rendered summary)"
grep -qF "<a href=\"$STANDIN_URL/launch/12\">" <<<"$html" || fail "the report link is not a link: $html"
for markup in '<img' '<script' '<b>' '<strong>**' '<h2>' '<em>'; do
  grep -qF -- "$markup" <<<"$html" && fail "the rendered summary holds [$markup]: $html"
done
grep -qF '<code>[click](https://evil.example/x) ![img](https://evil.example/i.png) &lt;img src=x onerror=alert(1)&gt; &lt;script&gt;alert(1)&lt;/script&gt; a|b `tick` **bold** www.evil.example\n## forged heading</code>' \
  <<<"$html" || fail "the hostile name is not shown literally: $html"
# Rows with their headers: the counts (2), the failed and broken tests (3), the files (3).
assert_eq "$(grep -c '<tr>' <<<"$html")" 8 "(table rows)"

# -- watch on GitHub as a CI: the job run's summary follows the upload's; the tests' status is
# the run's and is explained.
work="$E2E_TMP/watch"
mkdir -p "$work/out"
cp "$results/00000001-result.json" "$results/00000004-result.json" "$work/"
(
  export GITHUB_ACTIONS=true GITHUB_REPOSITORY=web-shop GITHUB_WORKFLOW=build GITHUB_JOB=test \
    GITHUB_RUN_NUMBER=8 GITHUB_RUN_ID=9300 GITHUB_REF=main GITHUB_SERVER_URL=https://gh.example
  cd "$work"
  run watch --results out -- sh -c 'cp 00000001-result.json 00000004-result.json out/ && exit 4'
  assert_status 4 "(the tests' status)"
  run_id=$(standin_state | jq -r '.jobRuns[] | select(.uid == "9300") | .id')
  launch=$(standin_state | jq -r --arg id "$run_id" '.jobRuns[] | select(.uid == "9300") | .launchId')
  watch_summary=$(sed -n '/^### vantlectl watch$/,$p' "$step")
  for line in "Launch [$launch], job run [$run_id], report: <$STANDIN_URL/jobrun/$run_id>" \
    "| 1 | 0 | 1 | 0 | 0 | 2 |" "#### Failed and broken tests (1)" \
    "**Exit status 4**: the test command's own exit status"; do
    grep -qxF -- "$line" <<<"$watch_summary" || fail "the watch summary lacks [$line]:
$watch_summary"
  done
  grep -q "Files not sent" <<<"$watch_summary" && fail "files listed as not sent: $watch_summary"
  [ "$E2E_FAILURES" -eq 0 ]
) || E2E_FAILURES=$((E2E_FAILURES + 1))
assert_eq "$(grep -c '^### vantlectl ' "$step")" 2 "(two summaries, one after the other)"

# -- --summary off: nothing is written, and nothing is said about it.
before=$(cat "$step")
run upload "$results" --launch-id 12 --summary off
assert_status 0 "(summary off)"
assert_eq "$(cat "$step")" "$before" "(the step's file untouched)"
assert_out_lacks "summary"
VANTLE_SUMMARY=off run upload "$results" --launch-id 12
assert_eq "$(cat "$step")" "$before" "(VANTLE_SUMMARY=off)"
finish
