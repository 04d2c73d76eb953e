#!/usr/bin/env bash
# Discovery and the end of a run, through `upload` against the stand-in server:
#   - a pattern, or a missing path beside a real folder, uploads every file every time (the
#     indexing wait never ends before a whole discovery pass), 30 runs each;
#   - a named pipe (and a link to one) in the results folder is skipped, never opened for reading,
#     and the run ends;
#   - the run ends with one line for each file that failed or was skipped for a reason the user
#     did not choose, and for each folder that could not be read.
source "$E2E_LIB/suite.sh"
source "$E2E_LIB/faults.sh"
standin_suite_begin --client
cd "$E2E_TMP"

# holds_all OUTPUT_FILE DIR...: the session the output reports holds every file of the folders,
# byte for byte.
holds_all() {
  local out=$1 session stored dir
  shift
  session=$(sed -n 's/^Session \[\([0-9]*\)\] started$/\1/p' "$out" | head -n 1)
  [ -n "$session" ] || return 1
  stored=$(standin_session_dir "$session")
  for dir in "$@"; do
    (cd "$dir" && md5sum -- *) | (cd "$stored" 2>/dev/null && md5sum --check --status) || return 1
  done
}

# upload_runs LABEL RUNS "DIRS THAT MUST ARRIVE" ARGS...: RUNS uploads with ARGS, six at a time;
# each must end with status 0 and the server holding every file of the named folders.
upload_runs() {
  local label=$1 runs=$2 dirs=$3 i batch=() lost=0
  shift 3
  for i in $(seq 1 "$runs"); do
    ("$VANTLECTL" upload "$@" --project-id 1 >"$E2E_TMP/$label.$i.out" 2>&1
      echo $? >"$E2E_TMP/$label.$i.status") &
    batch+=($!)
    if [ "${#batch[@]}" -ge 6 ]; then
      wait "${batch[@]}"
      batch=()
    fi
  done
  [ "${#batch[@]}" -eq 0 ] || wait "${batch[@]}"
  for i in $(seq 1 "$runs"); do
    # shellcheck disable=SC2086
    if [ "$(cat "$E2E_TMP/$label.$i.status")" != 0 ] || ! holds_all "$E2E_TMP/$label.$i.out" $dirs; then
      lost=$((lost + 1))
      OUT=$(cat "$E2E_TMP/$label.$i.out")
    fi
  done
  [ "$lost" -eq 0 ] || fail "$label: $lost of $runs runs did not upload every file"
}

# -- A pattern over two folders, and a missing path before a real folder.
faults_make_results gb/one 3 5001
faults_make_results gb/two 3 5002
faults_make_results r150 75 5003
upload_runs pattern 30 "gb/one gb/two" 'gb/*'
upload_runs missing 30 "r150" /nonexistent r150
# The path that matches nothing still says so.
grep -qF 'Failed to get total files count in /nonexistent. Waiting stopped immidiatley.' "$E2E_TMP/missing.1.out" ||
  fail "no error line for the missing path"

# -- A named pipe, a link to it and a link loop beside results: the pipe and the link are skipped
# (opening the pipe would wait for a writer forever), the loop fails, and the end of the run names
# each of them with its reason; the user's own exclusion is not named.
mixed="$E2E_TMP/mixed"
faults_make_results "$mixed" 5 5004
mkfifo "$mixed/00-pipe-attachment.txt"
ln -s 00-pipe-attachment.txt "$mixed/01-pipe-result.json"
ln -s loop-b "$mixed/loop-a"
ln -s loop-a "$mixed/loop-b"
printf 'left out on purpose\n' >"$mixed/excluded.log"
OUT=$(timeout 120 "$VANTLECTL" upload "$mixed" --project-id 1 --exclude-files '\.log$' 2>"$E2E_TMP/stderr")
STATUS=$?
ERR=$(cat "$E2E_TMP/stderr")
assert_status 0 "(named pipe: 124 means the run hung)"
session=$(standin_session_in_output)
for f in "$mixed"/*-result.json "$mixed"/*-attachment.txt; do
  case "$f" in *00-pipe*|*01-pipe*) continue ;; esac
  cmp -s "$f" "$(standin_session_dir "$session")/$(basename "$f")" || fail "$(basename "$f") is not on the server"
done
# The lines come after the tables, in path order.
tail_lines=$(sed -n '/Uploading Stats/,$p' <<<"$OUT")
assert_eq "$(grep -E '^(File|Folder) ' <<<"$tail_lines")" \
  "File $mixed/00-pipe-attachment.txt skipped: not a regular file: named pipe
File $mixed/01-pipe-result.json skipped: not a regular file: named pipe
File $mixed/loop-a failed: cannot open file: open $mixed/loop-a: too many levels of symbolic links. After max retries [3]
File $mixed/loop-b failed: cannot open file: open $mixed/loop-b: too many levels of symbolic links. After max retries [3]" \
  "(end-of-run lines)"
assert_out_lacks "excluded.log skipped"

# -- A folder the client cannot read (run as an unprivileged user: root reads everything) is
# logged when the walk meets it and named at the end.
if ! id -u nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
  echo "SKIP unreadable folder: no unprivileged user 'nobody' or no setpriv"
else
  chmod 755 "$E2E_TMP"
  chown nobody "$HOME"
  cp "$VANTLECTL" "$E2E_TMP/vantlectl" && chmod 755 "$E2E_TMP/vantlectl"
  locked="$E2E_TMP/locked"
  faults_make_results "$locked" 2 5005
  faults_make_results "$locked/closed" 2 5006
  chmod -R a+rX "$locked"
  chmod 000 "$locked/closed"
  OUT=$(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups \
    "$E2E_TMP/vantlectl" upload "$locked" --project-id 1 2>"$E2E_TMP/stderr")
  STATUS=$?
  ERR=$(cat "$E2E_TMP/stderr")
  assert_status 0 "(unreadable folder)"
  assert_out_contains "Folder $locked/closed cannot be read, its files are not uploaded: open $locked/closed: Permission denied"
  assert_eq "$(sed -n '/Uploading Stats/,$p' <<<"$OUT" | grep -E '^(File|Folder) ')" \
    "Folder $locked/closed could not be read: open $locked/closed: Permission denied" "(unreadable folder named at the end)"
  chmod -R u+rwX "$locked"
fi

finish
