#!/usr/bin/env bash
# Records whose steps nest 100,000 levels deep (a result's steps, a container's befores) are read
# for their attachments like any other: the run must neither overflow the stack nor lose the other
# files, and ends with status 0 with every file on the server.
source "$E2E_LIB/suite.sh"
standin_suite_begin --client --project 1
results="$E2E_TMP/results"
mkdir -p "$results"
cd "$E2E_TMP"

deep=100000
# file name | list key | uuid
cases=(
  "steps-result.json|steps|0b3e1b4a-58f4-4a52-9c43-1f2b8d3e8a11"
  "befores-container.json|befores|1b3e1b4a-58f4-4a52-9c43-1f2b8d3e8a11"
  "afters-container.json|afters|2b3e1b4a-58f4-4a52-9c43-1f2b8d3e8a11"
)
names=(sound-result.json)
echo '{"uuid":"3b3e1b4a-58f4-4a52-9c43-1f2b8d3e8a11","name":"ok"}' >"$results/sound-result.json"
for c in "${cases[@]}"; do
  IFS='|' read -r name key uuid <<<"$c"
  python3 -c "
n = $deep
print('{\"uuid\":\"$uuid\",\"$key\":[' + '{\"steps\":[' * n + ']}' * n + ']}')" >"$results/$name"
  names+=("$name")
done

run upload "$results" --launch-id 12
assert_status 0 "(upload of deeply nested steps)"
assert_err_lacks "Sanitizer"
assert_err_lacks "Segmentation"
total=${#names[@]}
assert_out_matches "TotalFiles=$total +\| UploadedFiles=$total +\|"
session=$(standin_session_in_output)
standin_assert_holds "$session" "$results" "${names[@]}"

finish
