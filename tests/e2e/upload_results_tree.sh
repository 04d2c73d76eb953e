#!/usr/bin/env bash
# `upload` of a realistic results tree into a manual session: results with nested steps and
# attachments, a container, unknown files, an excluded file, an attachment that no record lists,
# and the attachments of a passed test left out. The server must hold exactly the expected files,
# byte for byte, and no attachment may arrive before the record that lists it.
source "$E2E_LIB/suite.sh"
standin_suite_begin --client

results="$E2E_TMP/results"
cp -R "$SOURCE_DIR/examples/results" "$results"
# An attachment named by no record: it must stay local.
printf 'left over from an aborted run\n' >"$results/0badf00d-0000-4000-8000-000000000000-attachment.txt"
# A second results folder given as a second argument.
mkdir -p "$E2E_TMP/more"
cat >"$E2E_TMP/more/4e5f6a7b-8888-4c9d-8e0f-1a2b3c4d5e6f-result.json" <<'JSON'
{"uuid": "4e5f6a7b-8888-4c9d-8e0f-1a2b3c4d5e6f", "name": "Search by keyword", "status": "skipped",
 "stage": "finished", "start": 1765780050000, "stop": 1765780050001,
 "attachments": [{"name": "log", "source": "5f6a7b8c-9999-4d0e-9f1a-2b3c4d5e6f7a-attachment.txt", "type": "text/plain"}]}
JSON
printf 'search log\r\nwith a second line\n' >"$E2E_TMP/more/5f6a7b8c-9999-4d0e-9f1a-2b3c4d5e6f7a-attachment.txt"

cd "$E2E_TMP"
run up results more --project-id 1 --launch-name "Demo run" --exclude-files '\.log$' \
  --ignore-passed-test-attachments
assert_status 0 "(upload)"
assert_out_matches '^Vantle Quarnel Client v[0-9]+\.[0-9]+\.[0-9]+$'
assert_out_contains "Project [1] with name [web-shop]"
assert_out_contains "Creating new launch with name [Demo run]"
assert_out_contains "Indexer Stats"
assert_out_contains "Uploading Stats"
assert_err_lacks "$STANDIN_TOKEN"
assert_out_lacks "$STANDIN_TOKEN"

session=$(standin_session_in_output)
[ -n "$session" ] || fail "no session line"
launch=$(standin_state | jq -r --arg name "Demo run" '.launches[] | select(.name == $name) | .id')
assert_out_contains "Report link: $STANDIN_URL/launch/$launch"
assert_out_contains "You can find report here: $STANDIN_URL/launch/$launch"
# The report link is the last thing printed.
assert_eq "$(tail -n 1 <<<"$OUT")" "You can find report here: $STANDIN_URL/launch/$launch"

# -- Exactly these files reached the server, byte for byte.
expected=(
  3f1c2a9e-6b1d-4c47-9a43-2d8f6c1e0a11-result.json   # passed: its two attachments stay local
  5d2e8f10-7c3a-4b58-8e21-6a9b0c1d2e33-result.json
  1e2d3c4b-3333-4f5e-8d7c-6b5a4f3e2d1c-attachment.json
  2f3e4d5c-4444-4b6a-9f8e-7d6c5b4a3f2e-attachment.png
  8a7b6c5d-9e0f-4a1b-8c2d-3e4f5a6b7c8d-container.json
  6b5a4c3d-5555-4e1f-a2b3-c4d5e6f7a8b9-attachment.txt
  environment.properties
  checkout/0c1d2e3f-6666-4a5b-9c8d-7e6f5a4b3c2d-result.json
  checkout/ab12cd34-7777-4e5f-8a9b-0c1d2e3f4a5b-attachment.html
)
dir=$(standin_session_dir "$session")
for f in "${expected[@]}"; do
  name=$(basename "$f")
  cmp -s "$results/$f" "$dir/$name" || fail "$name differs or is missing on the server"
done
cmp -s "$E2E_TMP/more/4e5f6a7b-8888-4c9d-8e0f-1a2b3c4d5e6f-result.json" \
  "$dir/4e5f6a7b-8888-4c9d-8e0f-1a2b3c4d5e6f-result.json" || fail "the second folder's result"
cmp -s "$E2E_TMP/more/5f6a7b8c-9999-4d0e-9f1a-2b3c4d5e6f7a-attachment.txt" \
  "$dir/5f6a7b8c-9999-4d0e-9f1a-2b3c4d5e6f7a-attachment.txt" || fail "the second folder's attachment"
want=$( (for f in "${expected[@]}"; do basename "$f"; done
  echo 4e5f6a7b-8888-4c9d-8e0f-1a2b3c4d5e6f-result.json
  echo 5f6a7b8c-9999-4d0e-9f1a-2b3c4d5e6f7a-attachment.txt) | sort)
assert_eq "$(ls "$dir" | sort)" "$want" "(files on the server)"
# What the server logged as received is the same set, each file once.
assert_eq "$(standin_requests /api/rs/upload/file POST | jq -r 'select(.status == 200) | .body.parts[].filename' | sort)" \
  "$want" "(uploaded parts)"

# -- Every attachment came in the request of the record that lists it, or in a later one.
# Attachments of the passed test were left out on purpose: only those sent are checked.
standin_check_attachment_order "$dir"
[ "$ATTACHMENTS_CHECKED" -gt 0 ] || fail "no attachment was checked"

finish
