# The one check every fault case ends with. Source after assert.sh and standin.sh:
#   source "$E2E_LIB/faults.sh"
#   run --log TRACE upload results ...
#   faults_check_run "$results" "(case name)"
#
# The client runs at log level TRACE, so that the "Indexer Stats" table lists every indexed file
# by name with its status (or DEBUG, where it lists the files that are not complete).
# faults_check_run then checks, from $OUT:
#   - every row of that table ends complete, failed, skipped or orphan, and the files add up to
#     its "Total=" summary;
#   - every regular file still in the results folder (as FAULTS_AS sees it) appears in the table
#     (by base name);
#   - every file reported complete is on the stand-in server, byte for byte, in the session that
#     the run printed ("Session [N] started");
#   - the "UploadedFiles=" count of the "Uploading Stats" table equals the complete rows.
# The fixture must not hold two files with the same base name (the server keeps base names).
# After the call FAULTS_STATUS maps each base name to its reported status, so a case can state
# the fate of particular files with faults_expect_status.

declare -gA FAULTS_STATUS=()
# Files that change while the client may be sending them: base name -> the MD5 sums of the
# contents they pass through. The server's copy of such a file must be one of those states or its
# final content (a file sent before its last change keeps the content it had then).
declare -gA FAULTS_STATES=()
# Prefix of the command that lists the results folder: set it to the unprivileged user the client
# ran as (e.g. (setpriv --reuid=65534 ...)), so files hidden from that user are not expected.
FAULTS_AS=()

# faults_table_rows: "name<TAB>status" for each file row of the indexer table in $OUT.
faults_table_rows() {
  LC_ALL=C awk -F'|' '
    /^\| Indexer Stats / { inside = 1; next }
    inside && !/^[+|]/ { exit }
    inside && /^\|/ {
      id = $2; gsub(/^ +| +$/, "", id)
      if (id ~ /^[0-9]+$/) {
        name = $3; status = $4
        gsub(/^ +| +$/, "", name); gsub(/^ +| +$/, "", status)
        print name "\t" status
      }
    }' <<<"$OUT"
}

# faults_summary_value TABLE KEY: the number after "KEY=" in the summary rows of TABLE.
faults_summary_value() {
  LC_ALL=C awk -F'|' -v title="$1" -v key="$2" '
    index($0, "| " title " ") == 1 { inside = 1; next }
    inside && !/^[+|]/ { exit }
    inside {
      for (i = 2; i <= NF; i++) {
        cell = $i; gsub(/^ +| +$/, "", cell)
        if (index(cell, key "=") == 1) { print substr(cell, length(key) + 2); exit }
      }
    }' <<<"$OUT"
}

# faults_md5 DIR: "md5<TAB>base name" for every regular file below DIR.
faults_md5() {
  find "$1" -type f -print0 2>/dev/null | xargs -0 -r md5sum 2>/dev/null |
    LC_ALL=C sed -E 's|^\\?([0-9a-f]{32})  (.*/)?([^/]*)$|\1\t\3|'
}

# faults_check_run RESULTS_DIR LABEL: the checks above, for the run whose output is in $OUT.
# At TRACE the table lists every file; at DEBUG it lists only the files not complete, so a file
# missing from it counts as complete (and must then be on the server).
faults_check_run() {
  local results="$1" label="${2-}" name status path sum total complete=0 session dir full=""
  FAULTS_STATUS=()
  grep -q '^| Indexer Stats ' <<<"$OUT" || { fail "no indexer table printed $label"; return; }
  grep -qE '^\| +# +\| +NAME +\|' <<<"$OUT" && full=1
  while IFS=$'\t' read -r name status; do
    FAULTS_STATUS["$name"]="$status"
    case "$status" in
      complete | failed | skipped | orphan) ;;
      *) fail "$name ended in status [$status], not a final one $label" ;;
    esac
  done < <(faults_table_rows)

  while IFS= read -r -d '' path; do
    name="${path##*/}"
    [ -n "${FAULTS_STATUS[$name]+set}" ] && continue
    if [ -n "$full" ]; then
      fail "$name is in the results folder but not in the statistics $label"
    else
      FAULTS_STATUS["$name"]=complete
    fi
  done < <("${FAULTS_AS[@]}" find "$results" -type f -print0 2>/dev/null)
  total=$(faults_summary_value 'Indexer Stats' Total)
  assert_eq "${#FAULTS_STATUS[@]}" "$total" "(files against Total= $label)"
  for name in "${!FAULTS_STATUS[@]}"; do
    [ "${FAULTS_STATUS[$name]}" = complete ] && complete=$((complete + 1))
  done
  [ -n "$full" ] || assert_eq "$complete" "$(faults_summary_value 'Indexer Stats' Completed)" \
    "(files not listed against Completed= $label)"

  session=$(standin_session_in_output)
  # FAULTS_NO_SERVER=1: a run without a session (watch --silent), whose files count as sent.
  if [ "$complete" -gt 0 ] && [ -z "${FAULTS_NO_SERVER-}" ]; then
    [ -n "$session" ] || { fail "files reported complete without a session $label"; return; }
    dir=$(standin_session_dir "$session")
    local -A local_sum=() server_sum=()
    while IFS=$'\t' read -r sum name; do local_sum["$name"]=$sum; done < <(faults_md5 "$results")
    while IFS=$'\t' read -r sum name; do server_sum["$name"]=$sum; done < <(faults_md5 "$dir")
    for name in "${!FAULTS_STATUS[@]}"; do
      [ "${FAULTS_STATUS[$name]}" = complete ] || continue
      if [ -z "${server_sum[$name]+set}" ]; then
        fail "$name reported complete but not on the server $label"
      elif [ -n "${local_sum[$name]+set}" ] && [ "${local_sum[$name]}" != "${server_sum[$name]}" ] &&
        ! [[ " ${FAULTS_STATES[$name]-} " == *" ${server_sum[$name]} "* ]]; then
        fail "$name reported complete but the server's copy differs $label"
      fi
    done
  fi
  echo "checked $total files $label: $(for name in "${!FAULTS_STATUS[@]}"; do echo "${FAULTS_STATUS[$name]}"; done | sort | uniq -c | paste -sd, - | tr -s ' ')"
  assert_eq "$(faults_summary_value 'Uploading Stats' UploadedFiles)" "$complete" \
    "(UploadedFiles= against complete files $label)"
}

# faults_expect_status NAME STATUS LABEL: the file NAME was reported with STATUS.
faults_expect_status() {
  assert_eq "${FAULTS_STATUS[$1]-<absent>}" "$2" "(status of $1 ${3-})"
}

# faults_expect_all STATUS LABEL: every row of the indexer table has STATUS.
faults_expect_all() {
  local name
  for name in "${!FAULTS_STATUS[@]}"; do
    [ "${FAULTS_STATUS[$name]}" = "$1" ] || fail "$name is ${FAULTS_STATUS[$name]}, want $1 ${2-}"
  done
}

# faults_make_results DIR COUNT [PREFIX]: COUNT small result files, each with one attachment
# listed, so both kinds and their ordering take part.
faults_make_results() {
  local dir="$1" count="$2" prefix="${3:-0000}" i uuid
  mkdir -p "$dir"
  for i in $(seq 1 "$count"); do
    uuid=$(printf '%s0000-0000-4000-8000-%012d' "$prefix" "$i")
    printf '{"uuid":"%s","name":"test %d","status":"failed","stage":"finished","attachments":[{"name":"log","source":"%s-attachment.txt","type":"text/plain"}]}\n' \
      "$uuid" "$i" "$uuid" >"$dir/$uuid-result.json"
    printf 'log of test %d\n' "$i" >"$dir/$uuid-attachment.txt"
  done
}
