#!/usr/bin/env bash
# --strict (VANTLE_STRICT) makes a run that lost results fail with status 3: a file that ended
# failed or a wait that timed out. Files left out on purpose and orphans are no failure, and for
# `watch` the tests' own non-zero status wins. Without it the same runs end with status 0.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci --client --project 1 --launch 12
cd "$E2E_TMP"

good="$E2E_TMP/good"
mkdir -p "$good"
printf '{"uuid":"00000001-aaaa-4bbb-8ccc-dddddddddddd","name":"one","status":"passed"}\n' \
  >"$good/00000001-result.json"
# Left out on purpose, and an attachment no record lists.
printf 'build log\n' >"$good/build.log"
printf 'nobody lists me\n' >"$good/00000003-attachment.txt"
refused="$E2E_TMP/refused"
mkdir -p "$refused"
cp "$good/00000001-result.json" "$refused/"
printf 'a name the server refuses\n' >"$refused/back\\slash.txt"

printf 'exit 4\n' >"$E2E_TMP/failing-tests.sh"
strict_line='(--strict): exit status 3'
# case: label | expected status | whether the strict line is printed | command and options
while IFS='|' read -r label want line args; do
  [ -n "$label" ] || continue
  standin_reset
  read -r -a words <<<"$args"
  case "$label" in
    *timeout*) standin_delay /api/rs/upload/file 25000 0 ;;
  esac
  if [[ "$label" == *VANTLE_STRICT* ]]; then
    VANTLE_STRICT=true run "${words[@]}"
  else
    run "${words[@]}"
  fi
  assert_status "$want" "($label)"
  if [ "$line" = yes ]; then
    assert_eq "$(grep -cF -- "$strict_line" <<<"$OUT")" 1 "(one strict line: $label)"
  else
    assert_out_lacks "$strict_line"
  fi
done <<CASES
upload, all uploaded|0|no|upload $good --exclude-files \.log$ --strict
upload, refused file, not strict|0|no|upload $refused
upload, refused file|3|yes|upload $refused --strict
upload, refused file, VANTLE_STRICT|3|yes|upload $refused
upload, timeout, not strict|0|no|upload $good --timeout 2s
upload, timeout|3|yes|upload $good --timeout 2s --strict
watch, tests pass, all uploaded|0|no|watch --results $good --strict -- true
watch, tests pass, refused file|3|yes|watch --results $refused --strict -- true
watch, tests fail, refused file|4|no|watch --results $refused --strict -- sh $E2E_TMP/failing-tests.sh
watch, tests pass, timeout|3|yes|watch --results $good --timeout 2s --strict -- true
CASES
finish
