#!/usr/bin/env bash
# A folder of 100,000 small result files, uploaded with a large --limit as a user would: the run
# ends with status 0, every file is complete and on the server byte for byte. Run at DEBUG level,
# where the indexer table lists only the files that are not complete.
# 200,000 small files (ours and the server's copies) are written, hashed and removed: in memory
# where the machine has it, so the disk of a shared machine does not set the pace.
if [ -z "${TMPDIR-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
source "$E2E_LIB/suite.sh"
source "$E2E_LIB/faults.sh"
standin_suite_begin
cd "$E2E_TMP"

count=${FAULTS_MANY_FILES:-100000}
results="$E2E_TMP/many"
mkdir -p "$results"
(cd "$results" && awk -v n="$count" 'BEGIN {
  for (i = 1; i <= n; i++) {
    uuid = sprintf("40000000-0000-4000-8000-%012d", i)
    file = uuid "-result.json"
    printf("{\"uuid\":\"%s\",\"name\":\"t%d\",\"status\":\"passed\"}\n", uuid, i) > file
    close(file)
  }
}')

started=$(date +%s)
run --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" --log DEBUG \
  upload "$results" --project-id 1 --launch-id 12 --limit 8 --timeout 10m
echo "upload of $count files: status $STATUS in $(($(date +%s) - started)) s"
assert_status 0 "(many files)"
faults_check_run "$results" "(many files)"
faults_expect_all complete "(many files)"
assert_eq "$(faults_summary_value 'Indexer Stats' Completed)" "$count" "(Completed=)"

finish
