#!/usr/bin/env bash
# Result and container records that are truncated, of the wrong shape, nested without end or huge
# never stop an upload: the run ends with status 0, every file appears in the statistics, and the
# server holds every file byte for byte (the server, not the client, judges a record's content).
# A record that does not decode lists no attachments, so only the sound record's attachment goes.
source "$E2E_LIB/suite.sh"
standin_suite_begin --client --project 1
results="$E2E_TMP/results"
mkdir -p "$results"
cd "$E2E_TMP"

uuid=0b3e1b4a-58f4-4a52-9c43-1f2b8d3e8a11
deep=100000
# file name | content (python expression)
cases=(
  "sound-result.json|'{\"uuid\":\"$uuid\",\"name\":\"ok\",\"attachments\":[{\"source\":\"log-attachment.txt\"}]}'"
  "truncated-result.json|'{\"uuid\":\"$uuid\",\"name\":\"cut'"
  "truncated-container.json|'{\"uuid\":\"$uuid\",\"children\":[\"a\"'"
  "empty-result.json|''"
  "text-result.json|'\"just a text\"'"
  "types-result.json|'{\"uuid\":5,\"attachments\":\"none\",\"steps\":{}}'"
  "types-container.json|'{\"children\":[1,2],\"befores\":\"x\"}'"
  "binary-result.json|'\\xff\\xfe{\\x00'"
  "open-result.json|'[' * $deep"
  "closed-container.json|'[' * $deep + ']' * $deep"
  "objects-result.json|'{\"a\":' * $deep + '1' + '}' * $deep"
  "huge-result.json|'{\"uuid\":\"$uuid\",\"description\":\"' + 'x' * (50 * 1024 * 1024) + '\"}'"
)
names=()
for c in "${cases[@]}"; do
  IFS='|' read -r name content <<<"$c"
  python3 -c "import sys; sys.stdout.buffer.write(($content).encode('latin-1'))" >"$results/$name"
  names+=("$name")
done
echo "log" >"$results/log-attachment.txt"
names+=(log-attachment.txt)

run upload "$results" --launch-id 12
assert_status 0 "(upload of bad records)"
assert_err_lacks "Sanitizer"
total=${#names[@]}
assert_out_contains "Total files indexed: $total || Finished files: $total || Orphan Files: 0"
assert_out_matches "TotalFiles=$total +\| UploadedFiles=$total +\|"
assert_out_contains "ErrorsCount=0"
session=$(standin_session_in_output)
standin_assert_holds "$session" "$results" "${names[@]}"

finish
