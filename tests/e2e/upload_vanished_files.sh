#!/usr/bin/env bash
# A file whose bytes never reached the server is never counted as uploaded. 500 files, one upload
# at a time, each held 3 s by the server; ten files of the batches waiting behind the first are
# deleted while the first upload is held. They end skipped ("no such file or directory"),
# every file reported complete is on the server, and "UploadedFiles=" counts only those.
source "$E2E_LIB/suite.sh"
source "$E2E_LIB/faults.sh"
cd "$E2E_TMP"

standin_suite_begin --delay "POST /api/rs/upload/file=3000x0"
results="$E2E_TMP/vanishing"
faults_make_results "$results" 250 3001
# Batches of 100 are formed in path order, results first, one every 100 ms: results 150 to 154
# travel in the second batch, attachments 240 to 244 in the fifth, both waiting while the first is
# held. (On a slow machine the first pass finds only the first results ready, and their
# attachments join that first batch: files numbered from 150 on are never in it.)
doomed=()
for i in 150 151 152 153 154; do doomed+=("$(printf '30010000-0000-4000-8000-%012d-result.json' "$i")"); done
for i in 240 241 242 243 244; do doomed+=("$(printf '30010000-0000-4000-8000-%012d-attachment.txt' "$i")"); done

"$VANTLECTL" --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" --log TRACE \
  upload "$results" --project-id 1 --launch-id 12 -l 1 --timeout 3m >"$E2E_TMP/out" 2>"$E2E_TMP/err" &
client=$!
# Deleted once the first upload is held, the five results have joined the batches waiting behind
# it and the five attachments are known (ready, their batch not formed yet).
doomed_waiting() {
  local name
  grep -q "START uploading" "$E2E_TMP/out" || return 1
  for name in "${doomed[@]:0:5}"; do
    grep -qF "/$name joins a batch" "$E2E_TMP/out" || return 1
  done
  for name in "${doomed[@]:5}"; do
    grep -qF "/$name is valid" "$E2E_TMP/out" || return 1
  done
}
standin_wait_for doomed_waiting || fail "the ten files were not waiting behind the first upload"
for name in "${doomed[@]}"; do rm -f "$results/$name"; done
wait "$client"
STATUS=$?
OUT=$(cat "$E2E_TMP/out")
ERR=$(cat "$E2E_TMP/err")
assert_status 0
faults_check_run "$results" "(files deleted before their batch)"
for name in "${doomed[@]}"; do
  status="${FAULTS_STATUS[$name]-<absent>}"
  [ "$status" = skipped ] || fail "$name was deleted before it was sent but ended [$status]"
  [ ! -e "$(standin_session_dir "$(standin_session_in_output)")/$name" ] ||
    fail "$name is on the server although it was deleted before its batch"
done
finish
