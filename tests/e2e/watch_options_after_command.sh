#!/usr/bin/env bash
# `watch` options written after the test command belong to the test command: watch runs it as
# written, and says which of its own options it saw there and when nothing will be uploaded.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client --project 1 --launch 12
work="$E2E_TMP/work"
mkdir -p "$work/out"
cd "$work" || exit 1
echo '{"uuid":"6f1c0a52-3c1e-4d0e-9f6a-2b1d7c9e8a01","name":"ok"}' >out/a-result.json

warning() { echo "--$1 after the test command goes to the test command; put vantlectl's options before it"; }
nothing_uploaded="watch has no results folder (--results): nothing will be uploaded"

# -- Options of watch after the test command: one warning for each, the test command gets them all.
run watch sh -c 'echo "args: $*"' sh --results out --timeout=5s --results again --nope --log INFO -x
assert_status 0 "(watch with its options after the test command)"
assert_out_contains "args: --results out --timeout=5s --results again --nope --log INFO -x"
assert_eq "$(grep -c "after the test command goes to the test command" <<<"$OUT")" 2 "(one line per option)"
assert_out_contains "$(warning results)"
assert_out_contains "$(warning timeout)"
assert_out_contains "$nothing_uploaded"
assert_eq "$(standin_requests /api/rs/upload/file POST | jq -s length)" 0 "(nothing uploaded)"

# -- The same options before the test command: no warning, the results are uploaded.
run watch --results out --timeout 30s sh -c 'echo "args: $*"' sh
assert_status 0 "(watch with its options first)"
assert_out_contains "args: "
assert_out_lacks "after the test command"
assert_out_lacks "$nothing_uploaded"
assert_out_matches "UploadedFiles=1"
assert_eq "$(standin_requests /api/rs/upload/file POST | jq -s length)" 1 "(one upload request)"

# -- A results folder from the environment counts; the test command's own long options raise nothing.
VANTLE_RESULTS=out run watch -- sh -c 'exit 0' sh --verbose --result out --results-dir x
assert_status 0 "(results from the environment)"
assert_out_lacks "after the test command"
assert_out_lacks "$nothing_uploaded"

finish
