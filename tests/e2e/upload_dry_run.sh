#!/usr/bin/env bash
# `upload --dry-run` indexes, checks, orders and batches the files as an upload would, asks nothing
# of the server (no endpoint or token needed; the stand-in's request log stays empty), prints the
# batches with each file's kind and size and the files it would not send with the reason, and
# exits 0. A real upload of the same folder then sends exactly the files the plan listed.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci
cd "$E2E_TMP"

results="$E2E_TMP/results"
mkdir -p "$results"
for i in $(seq -w 1 101); do
  printf '{"uuid":"00000%s-aaaa-4bbb-8ccc-dddddddddddd","name":"t%s","status":"failed"}\n' "$i" "$i" \
    >"$results/00000$i-result.json"
done
# One result lists a small attachment and one over the 10 MiB batch limit, which goes alone.
printf '{"uuid":"00000200-aaaa-4bbb-8ccc-dddddddddddd","name":"big","status":"failed","attachments":[{"source":"small-attachment.txt"},{"source":"big-attachment.bin"}]}\n' \
  >"$results/00000200-result.json"
printf 'small\n' >"$results/small-attachment.txt"
head -c $((11 * 1024 * 1024)) /dev/zero >"$results/big-attachment.bin"
printf 'nobody lists me\n' >"$results/lonely-attachment.txt"
printf 'build log\n' >"$results/build.log"

# plan_rows: "batch<TAB>kind<TAB>size<TAB>path" for each planned file in $OUT.
plan_rows() {
  awk '/^Batch [0-9]+: / { batch = $2; sub(":", "", batch); next }
       /^Not sent:/ { batch = "" }
       batch != "" && /^  [a-z]+ +[0-9]+ bytes  / { print batch "\t" $1 "\t" $2 "\t" $4 }' <<<"$OUT"
}

# -- No endpoint, no token: the plan, status 0, nothing asked of the server.
report="$E2E_TMP/dry.json"
run upload "$results" --dry-run --exclude-files '\.log$' --project-id 1 --launch-id 12 --report "$report"
assert_status 0 "(dry run)"
assert_eq "$(standin_count)" 0 "(requests the stand-in received)"
assert_out_contains "Dry run: nothing is sent. The upload would send these batches:"
assert_out_lacks "Session ["
assert_out_lacks "Uploading Stats"
rows=$(plan_rows)
assert_eq "$(wc -l <<<"$rows" | tr -d ' ')" 104 "(planned files: 102 results and 2 attachments)"
assert_eq "$(cut -f4 <<<"$rows" | sort | uniq -d)" "" "(a file planned twice)"
# Kind and size as on disk, batches within the limits, the big file alone.
while IFS=$'\t' read -r batch kind size path; do
  assert_eq "$size" "$(stat -c %s "$path")" "(size of $path)"
  case "$path" in
    *-result.json) assert_eq "$kind" result "(kind of $path)" ;;
    *-attachment.*) assert_eq "$kind" attachment "(kind of $path)" ;;
  esac
done <<<"$rows"
while read -r count batch; do
  [ "$count" -le 100 ] || fail "batch $batch holds $count files"
done < <(cut -f1 <<<"$rows" | sort -n | uniq -c)
big_batch=$(awk -F'\t' '$4 ~ /big-attachment.bin$/ { print $1 }' <<<"$rows")
assert_eq "$(awk -F'\t' -v b="$big_batch" '$1 == b' <<<"$rows" | wc -l | tr -d ' ')" 1 "(the big file alone)"
awk -F'\t' '{ sum[$1] += $3; n[$1]++ } END { for (b in sum) if (n[b] > 1 && sum[b] >= 10485760) exit 1 }' \
  <<<"$rows" || fail "a batch of several files reaches 10 MiB"
# Results go before the attachments they list.
parent=$(awk -F'\t' '$4 ~ /00000200-result.json$/ { print $1 }' <<<"$rows")
for name in small-attachment.txt big-attachment.bin; do
  child=$(awk -F'\t' -v n="/$name" 'index($4, n) { print $1 }' <<<"$rows")
  [ "$child" -ge "$parent" ] || fail "$name in batch $child before its record's batch $parent"
done
# What would not be sent, with the reason; then the summary.
assert_out_contains "  skipped    $results/build.log: skipped: skipped by filter: regexp filter: \\.log\$"
assert_out_contains "  orphan     $results/lonely-attachment.txt: can't find *-result.json or *-container.json for attachment"
assert_out_matches "^Dry run: [0-9]+ batches of 104 files \\([0-9]+ bytes\\) would be sent; 0 failed, 1 skipped, 1 orphan$"
# The report says it was a dry run.
assert_eq "$(jq -r '[.dryRun, .sessionId, .launchId, .counts.complete, .counts.skipped, .counts.orphan] | map(tostring) | join(" ")' "$report")" \
  "true null null 104 1 1" "(dry run report)"

# -- The same folder uploaded for real sends exactly the files the plan listed.
planned=$(cut -f4 <<<"$rows" | xargs -n1 basename | sort)
run --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" upload "$results" --exclude-files '\.log$' \
  --project-id 1 --launch-id 12
assert_status 0 "(real upload)"
session=$(standin_session_in_output)
assert_eq "$(ls "$(standin_session_dir "$session")" | sort)" "$planned" "(files sent against the plan)"

# -- An endpoint and token at hand change nothing: still no request.
standin_reset
run --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" upload "$results" --dry-run --project-id 1
assert_status 0 "(dry run with a server configured)"
assert_eq "$(standin_count)" 0 "(requests with a server configured)"

# -- Without --dry-run a missing endpoint is refused as before, before anything is indexed.
run upload "$results" --project-id 1 --launch-id 12
assert_status 1 "(no endpoint, real upload)"
assert_err_contains "VANTLE_ENDPOINT"
assert_out_lacks "Indexer Stats"
assert_out_lacks "Dry run"
finish
