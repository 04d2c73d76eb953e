#!/usr/bin/env bash
# `watch` over tests that write a result in two parts 2 seconds apart, rewrite a container (write
# and rename) after its upload so that it lists one more attachment, and add to an attachment that
# was already sent: the server never receives the half result, holds the container in its last form
# and the attachment only the rewrite lists; the changed attachment is named in a warning; each
# file counts once in the statistics.
source "$E2E_LIB/suite.sh"
standin_suite_begin --client --project 1
work="$E2E_TMP/work"
mkdir -p "$work/out"
cd "$work"

result=11111111-aaaa-4bbb-8ccc-dddddddddddd-result.json
cat >"$E2E_TMP/tests.sh" <<SH
set -e
container() { # the container record listing the given attachments
  local list="" s
  for s in "\$@"; do list="\$list\${list:+,}{\"source\":\"\$s\"}"; done
  printf '{"uuid":"22222222-aaaa-4bbb-8ccc-dddddddddddd","befores":[{"name":"setup","attachments":[%s]}]}' "\$list"
}
# Waits (up to a minute) until the server holds the named file.
on_server() {
  for _ in \$(seq 600); do ls "$STANDIN_DATA"/*/"\$1" >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "\$1 never reached the server" >&2; exit 9
}
printf '{"uuid":"11111111-aaaa-4bbb-8ccc-dddddddddddd","name":"two parts",' >out/$result
echo "first log" >out/setup-attachment.txt
echo "listed only by the rewrite" >out/late-attachment.txt
container setup-attachment.txt >out/c.tmp && mv out/c.tmp out/c-container.json
on_server c-container.json
on_server setup-attachment.txt
sleep 2
printf '"status":"failed","attachments":[]}' >>out/$result
container setup-attachment.txt late-attachment.txt >out/c.tmp && mv out/c.tmp out/c-container.json
echo "written after its upload" >>out/setup-attachment.txt
echo "tests done"
SH

run watch --results out --launch-id 12 -- bash "$E2E_TMP/tests.sh"
assert_status 0
assert_out_contains "tests done"
jq -e . "out/$result" >/dev/null || fail "the test wrote no valid record (the script is wrong)"

session=$(standin_session_in_output)
[ -n "$session" ] || fail "no session reported"
uploads() { # the sizes of every upload of the named file, in order
  standin_state | jq -r --argjson id "$session" --arg name "$1" \
    '.sessions[] | select(.id == $id) | .files[] | select(.name == $name) | .size'
}
size() { wc -c <"out/$1" | tr -d ' '; }

# The result went up once, whole: never its first part.
assert_eq "$(uploads "$result" | tr '\n' ' ')" "$(size "$result") " "(result uploads)"
# The container went up twice; the server keeps the rewrite, and the attachment it added.
assert_eq "$(uploads c-container.json | wc -l | tr -d ' ')" 2 "(container uploads)"
assert_eq "$(uploads late-attachment.txt | wc -l | tr -d ' ')" 1 "(the newly listed attachment)"
standin_assert_holds "$session" out "$result" c-container.json late-attachment.txt
# The attachment changed after its upload is not sent again, but named.
assert_eq "$(uploads setup-attachment.txt | wc -l | tr -d ' ')" 1 "(the changed attachment)"
assert_out_contains "file $work/out/setup-attachment.txt changed after it was uploaded"
assert_out_contains "file $work/out/c-container.json changed after it was uploaded; uploading it again"
# Four files, each counted once with its last upload.
assert_out_matches "TotalFiles=4 .*UploadedFiles=4 "

finish
