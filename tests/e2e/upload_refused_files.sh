#!/usr/bin/env bash
# A file the server refuses for good fails alone. Thirteen results and `back\slash.txt`, a name the
# stand-in answers with 400: the batch is halved until the refused file stands alone, so the
# thirteen reach the server, the refused file ends failed with the server's message, the 400 is not
# repeated for the same files, and the run ends quickly with status 0.
source "$E2E_LIB/suite.sh"
source "$E2E_LIB/faults.sh"
cd "$E2E_TMP"

standin_suite_begin
results="$E2E_TMP/refused"
mkdir -p "$results"
for i in $(seq 1 13); do
  printf '{"uuid":"5f1b8a7e-1c2d-4e5f-8a9b-0c1d2e3f4a%02d","name":"t%d","status":"passed"}\n' \
    "$i" "$i" >"$results/$i-result.json"
done
printf 'a file the server refuses for its name\n' >"$results/back\\slash.txt"

began=$(date +%s%N)
run --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" --log TRACE \
  upload "$results" --project-id 1 --launch-id 12 --timeout 3m
elapsed_ms=$((($(date +%s%N) - began) / 1000000))
echo "upload took ${elapsed_ms} ms"
assert_status 0
faults_check_run "$results" "(a refused name)"
faults_expect_status 'back\slash.txt' failed
for i in $(seq 1 13); do faults_expect_status "$i-result.json" complete; done
assert_eq "$(faults_summary_value 'Uploading Stats' UploadedFiles)" 13 "(uploaded files)"
assert_out_matches '\[ERROR\] Failed to upload file: .*/back\\slash\.txt\. Reason: failed sending upload request: sess: [0-9]+, err: POST /api/rs/upload/file: 400 '
refusals=$(standin_requests /api/rs/upload/file POST | jq -s '[.[] | select(.status == 400)] | length')
echo "400 replies: $refusals"
# Halving 14 files finds the refused one in at most 5 refused requests; nothing is repeated.
[ "$refusals" -le 5 ] || fail "the refusal was repeated: $refusals replies of 400"
[ "$elapsed_ms" -lt 30000 ] || fail "the upload took ${elapsed_ms} ms: refusals were retried with pauses"
finish
