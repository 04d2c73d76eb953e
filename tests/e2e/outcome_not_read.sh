#!/usr/bin/env bash
# What was not read or not sent is said and counted: folders that cannot be listed, results paths
# that name no folder, links to folders (never followed), links whose target lies outside their
# results folder (skipped unless --follow-outside-links), a test command that cannot start, and
# watch --silent, which sends nothing. Each is an entry of --report and makes --strict exit 3,
# and the server is asked what it stored.
source "$E2E_LIB/suite.sh"
source "$E2E_LIB/faults.sh"
standin_suite_begin --no-ci --client --project 1 --launch 12
cd "$E2E_TMP"

report_value() { jq -r "$1" "$REPORT"; }
file_value() { jq -r --arg name "$1" '.files[] | select(.path | endswith("/" + $name)) | .'"$2" "$REPORT"; }
# stored: how many files the session of the last run holds on the server.
stored() {
  local session
  session=$(standin_session_in_output)
  [ -n "$session" ] || { echo 0; return; }
  standin_state | jq --argjson id "$session" '[.sessions[] | select(.id == $id) | .files[]] | length'
}
strict_line='(--strict): exit status 3'

# -- A folder whose path is too long to open (as root too), beside readable ones.
long="$E2E_TMP/long"
faults_make_results "$long" 2 4100
deep=$(python3 - "$long" <<'EOF'
import os, sys
os.chdir(sys.argv[1])
parts = []
while len(sys.argv[1]) + sum(len(p) + 1 for p in parts) < 4200:
    name = "d" * 200
    os.mkdir(name)
    os.chdir(name)
    parts.append(name)
open("41010000-0000-4000-8000-000000000001-result.json", "w").write('{"name":"deep"}\n')
print(sys.argv[1] + "/" + "/".join(parts))
EOF
)
REPORT="$E2E_TMP/long.json"
for strict in no yes; do
  standin_reset
  if [ "$strict" = yes ]; then
    run upload "$long" --report "$REPORT" --strict
    assert_status 3 "(unreadable folder, strict)"
    assert_out_contains "1 path was not read $strict_line"
  else
    run upload "$long" --report "$REPORT"
    assert_status 0 "(unreadable folder)"
  fi
  assert_eq "$(stored)" 4 "(the readable files reached the server)"
  assert_eq "$(report_value '.unreadPaths | length')" 1 "(one unreadable folder)"
  assert_eq "$(report_value '.counts.unreadPaths')" 1 "(counted)"
  unread=$(report_value '.unreadPaths[0].path')
  [[ "$deep" == "$unread"* && ${#unread} -gt 4000 ]] || fail "unreadable folder [${unread:0:80}...]"
  assert_eq "$(report_value '.unreadPaths[0].reason')" "open $unread: File name too long" "(reason)"
done

# -- Results paths that name no folder: the error line stays, the report names each path.
REPORT="$E2E_TMP/missing.json"
standin_reset
run upload "$long" "$E2E_TMP/nowhere" "$E2E_TMP/long/*.nothing" --report "$REPORT" --strict
assert_status 3 "(missing paths, strict)"
assert_out_contains "Waiting stopped immidiatley."
assert_eq "$(report_value '.unreadPaths[] | select(.path == "'"$E2E_TMP/nowhere"'") | .reason')" \
  "stat $E2E_TMP/nowhere: no such file or directory" "(missing folder)"
assert_eq "$(report_value '.unreadPaths[] | select(.path | endswith("*.nothing")) | .reason')" \
  "the pattern matches no folder" "(pattern matching nothing)"
assert_out_contains "Results path $E2E_TMP/nowhere was not read: stat $E2E_TMP/nowhere: no such file or directory"
run upload "$E2E_TMP/nowhere"
assert_status 0 "(missing folder, not strict)"

# -- A link to a folder: said, not followed, not counted as a file.
linked="$E2E_TMP/linked"
faults_make_results "$linked" 1 4200
faults_make_results "$E2E_TMP/elsewhere" 4 4201
ln -s "$E2E_TMP/elsewhere" "$linked/more"
REPORT="$E2E_TMP/linked.json"
standin_reset
run upload "$linked" --report "$REPORT" --strict
assert_status 3 "(folder link, strict)"
assert_eq "$(stored)" 2 "(only the files of the folder itself)"
assert_out_contains "$linked/more is a link to a folder: links to folders are not followed"
assert_out_contains "1 path was not read $strict_line"
assert_out_lacks "file was not uploaded"
assert_eq "$(report_value '.files | length')" 2 "(the link is no file)"
assert_eq "$(report_value '.unreadPaths[0] | "\(.path) \(.reason)"')" \
  "$linked/more a link to a folder, not followed" "(the link in the report)"

# -- Links to files: inside the results folder they are sent; outside they are skipped unless
# --follow-outside-links (VANTLE_FOLLOW_OUTSIDE_LINKS) says otherwise.
planted="$E2E_TMP/planted"
mkdir -p "$planted/sub" "$HOME/.vantle"
printf 'token: secret-token-value\n' >"$HOME/.vantle/config.yaml"
printf '{"uuid":"43000000-0000-4000-8000-000000000001","name":"t","status":"failed","attachments":[{"source":"out-attachment.txt"},{"source":"in-attachment.txt"}]}\n' \
  >"$planted/43000000-0000-4000-8000-000000000001-result.json"
ln -s "$HOME/.vantle/config.yaml" "$planted/out-attachment.txt"
printf 'real log\n' >"$planted/sub/real.txt"
ln -s sub/real.txt "$planted/in-attachment.txt"
while IFS='|' read -r label env flag want_out want_status; do
  [ -n "$label" ] || continue
  standin_reset
  REPORT="$E2E_TMP/planted-$want_out.json"
  read -r -a words <<<"upload $planted --report $REPORT $flag"
  if [ -n "$env" ]; then
    env "$env" "$VANTLECTL" "${words[@]}" >"$E2E_TMP/out" 2>"$E2E_TMP/err"
    STATUS=$?
    OUT=$(cat "$E2E_TMP/out")
  else
    run "${words[@]}"
  fi
  assert_status "$want_status" "($label)"
  session=$(standin_session_in_output)
  dir=$(standin_session_dir "$session")
  cmp -s "$planted/sub/real.txt" "$dir/in-attachment.txt" || fail "inside link not sent ($label)"
  assert_eq "$(file_value out-attachment.txt status)" "$want_out" "($label)"
  if [ "$want_out" = skipped ]; then
    [ ! -e "$dir/out-attachment.txt" ] || fail "the outside link reached the server ($label)"
    assert_eq "$(file_value out-attachment.txt reason)" \
      "a link to $HOME/.vantle/config.yaml, outside the results folder $planted (--follow-outside-links sends such links)" \
      "($label reason)"
    assert_out_contains "File $planted/out-attachment.txt skipped: a link to $HOME/.vantle/config.yaml"
  else
    cmp -s "$HOME/.vantle/config.yaml" "$dir/out-attachment.txt" || fail "allowed link not sent ($label)"
  fi
done <<CASES
by default||--strict|skipped|0
with the option||--follow-outside-links|complete|0
from the environment|VANTLE_FOLLOW_OUTSIDE_LINKS=true||complete|0
CASES

# -- A record that cannot be decoded is uploaded as it is; the attachments it lists are not sent,
# with the record named.
undecodable="$E2E_TMP/undecodable"
mkdir -p "$undecodable"
record="$undecodable/45000000-0000-4000-8000-000000000001-result.json"
printf '{"uuid":"45000000-0000-4000-8000-000000000001","start":1700000000000.5,"status":"failed","attachments":[{"source":"45-attachment.txt"}]}\n' >"$record"
printf 'log\n' >"$undecodable/45-attachment.txt"
REPORT="$E2E_TMP/undecodable.json"
standin_reset
run upload "$undecodable" --report "$REPORT" --strict
assert_status 3 "(undecodable record, strict)"
session=$(standin_session_in_output)
assert_eq "$(standin_state | jq -r --argjson id "$session" '[.sessions[] | select(.id == $id) | .files[].name] | join(",")')" \
  "$(basename "$record")" "(only the record reached the server)"
reason=$(file_value 45-attachment.txt reason)
[[ "$reason" == "listed by a record that cannot be read: $record: "* ]] || fail "attachment reason [$reason]"
assert_eq "$(file_value 45-attachment.txt status)" failed "(not sent)"
assert_out_contains "Record $record cannot be read ("
assert_out_contains "1 file was not uploaded $strict_line"

# -- A test command that cannot start: the report says why.
REPORT="$E2E_TMP/nostart.json"
run watch --results "$linked" --report "$REPORT" -- /no/such/command
assert_status 1 "(command that cannot start)"
assert_eq "$(report_value .error)" "cannot run /no/such/command: No such file or directory" "(start error)"

# -- watch --silent without a server: the tables stay, the report says nothing was sent.
REPORT="$E2E_TMP/silent.json"
silent="$E2E_TMP/silent"
faults_make_results "$silent" 1 4400
for strict in no yes; do
  args=(watch --silent --results "$silent" --timeout 1m --report "$REPORT")
  [ "$strict" = yes ] && args+=(--strict)
  VANTLE_ENDPOINT="http://127.0.0.1:1" run "${args[@]}" -- true
  if [ "$strict" = yes ]; then
    assert_status 3 "(silent, strict)"
    assert_out_contains "2 files were not uploaded $strict_line"
  else
    assert_status 0 "(silent)"
  fi
  assert_out_contains "Uploading Stats"
  assert_eq "$(report_value .silent)" true "(silent in the report)"
  assert_eq "$(report_value '[.files[].status] | unique | join(",")')" "not sent" "(nothing sent)"
  assert_eq "$(report_value '.counts | "\(.complete) \(.notSent)"')" "0 2" "(counts)"
  reason=$(report_value '.files[0].reason')
  [[ "$reason" == "silent mode: no session could be opened: "* ]] || fail "silent reason [$reason]"
done

finish
