#!/usr/bin/env bash
# A results folder that misbehaves: files deleted, truncated or still growing while `watch` runs;
# unreadable files and folders; a symbolic-link loop; file names that are not UTF-8. In each case
# the run ends, every file the user can see ends in a final status shown in the statistics, every
# file reported complete is on the server byte for byte, and the exit status is the usual one.
source "$E2E_LIB/suite.sh"
source "$E2E_LIB/faults.sh"
standin_suite_begin
cd "$E2E_TMP"
export LC_ALL=C

client=(--endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" --log TRACE)
launch=(--project-id 1 --launch-id 12)

# -- Links that loop back into the results folder, and names that are not UTF-8: the walk ends,
# the odd names are uploaded under the same bytes.
results="$E2E_TMP/odd"
faults_make_results "$results" 3 3001
mkdir -p "$results/sub"
ln -s .. "$results/sub/up"
ln -s "$results" "$results/self"
ln -s loop-b "$results/loop-a"
ln -s loop-a "$results/loop-b"
latin1=$'caf\xe9-attachment.txt'
invalid=$'\xff\xfe-result.json'
printf 'latin-1 name\n' >"$results/$latin1"
printf '{"uuid":"30010000-0000-4000-8000-0000000000ff","name":"odd","status":"passed"}\n' >"$results/sub/$invalid"
run "${client[@]}" upload "$results" "${launch[@]}" --timeout 2m
assert_status 0 "(links and names)"
faults_check_run "$results" "(links and names)"
faults_expect_status "$invalid" complete "(not UTF-8)"
# Links to folders are not followed and are no files: each is named once as a folder link. The
# looping links are entries of their own and fail to read.
assert_eq "$(faults_summary_value 'Indexer Stats' Total)" 10 "(each file and file link indexed once)"
for link in loop-a loop-b; do faults_expect_status "$link" failed "(link $link)"; done
for link in sub/up self; do
  assert_eq "$(grep -cF "Folder link $results/$link was not followed" <<<"$OUT")" 1 "(link $link)"
done

# -- Files changed while `watch` runs: one deleted, one truncated, one still growing when first
# seen. The tests' status (0) is the exit status.
results="$E2E_TMP/changing"
mkdir -p "$results"
tests_cmd="$E2E_TMP/changing.sh"
cat >"$tests_cmd" <<'EOF'
#!/usr/bin/env bash
dir=$1
for n in 1 2 3; do
  printf '{"uuid":"3002000%d-0000-4000-8000-000000000001","name":"steady %d","status":"passed"}\n' "$n" "$n" \
    >"$dir/3002000$n-0000-4000-8000-000000000001-result.json"
done
printf 'to be deleted\n' >"$dir/30020010-deleted.log"
head -c 200000 /dev/zero | tr '\0' 'x' >"$dir/30020011-truncated.log"
printf 'line 0\n' >"$dir/30020012-growing.log"
sleep 1.5
rm "$dir/30020010-deleted.log"
: >"$dir/30020011-truncated.log"
printf 'short now\n' >"$dir/30020011-truncated.log"
for i in 1 2 3 4 5 6; do
  printf 'line %d\n' "$i" >>"$dir/30020012-growing.log"
  sleep 0.4
done
echo "tests done"
EOF
chmod +x "$tests_cmd"
# The truncated and the growing file may be sent before their last change: each state they pass
# through is an acceptable copy on the server.
md5_of() { printf '%b' "$1" | md5sum | cut -d' ' -f1; }
FAULTS_STATES["30020011-truncated.log"]="$(head -c 200000 /dev/zero | tr '\0' 'x' | md5sum | cut -d' ' -f1) $(md5_of '')"
grown="line 0\n"
FAULTS_STATES["30020012-growing.log"]=$(md5_of "$grown")
for i in 1 2 3 4 5 6; do
  grown+="line $i\n"
  FAULTS_STATES["30020012-growing.log"]+=" $(md5_of "$grown")"
done
run "${client[@]}" watch --results "$results" "${launch[@]}" --timeout 2m -- "$tests_cmd" "$results"
assert_status 0 "(changing files)"
assert_out_contains "tests done"
faults_check_run "$results" "(changing files)"
for f in deleted truncated growing; do echo "$f: ${FAULTS_STATUS[30020010-$f.log]-${FAULTS_STATUS[30020011-$f.log]-${FAULTS_STATUS[30020012-$f.log]-absent}}}"; done
for n in 1 2 3; do
  faults_expect_status "3002000$n-0000-4000-8000-000000000001-result.json" complete "(changing files)"
done
FAULTS_STATES=()

# -- Unreadable files and folders, for a client that runs as an unprivileged user (root reads
# everything, whatever the mode).
if ! id -u nobody >/dev/null 2>&1 || ! command -v setpriv >/dev/null; then
  echo "SKIP unreadable files: no unprivileged user 'nobody' or no setpriv"
else
  as_nobody=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
  chmod 755 "$E2E_TMP"
  chown nobody "$HOME"
  # A copy the user can surely run, wherever the build tree lies.
  cp "$VANTLECTL" "$E2E_TMP/vantlectl" && chmod 755 "$E2E_TMP/vantlectl"
  results="$E2E_TMP/locked"
  faults_make_results "$results" 3 3003
  mkdir -p "$results/closed"
  faults_make_results "$results/closed" 2 3004
  chmod -R a+rX "$results"
  chmod 000 "$results/30030000-0000-4000-8000-000000000002-result.json" \
    "$results/30030000-0000-4000-8000-000000000003-attachment.txt" "$results/closed"
  OUT=$("${as_nobody[@]}" "$E2E_TMP/vantlectl" "${client[@]}" upload "$results" "${launch[@]}" --timeout 2m 2>"$E2E_TMP/stderr")
  STATUS=$?
  ERR=$(cat "$E2E_TMP/stderr")
  assert_status 0 "(unreadable)"
  FAULTS_AS=("${as_nobody[@]}")
  faults_check_run "$results" "(unreadable)"
  FAULTS_AS=()
  faults_expect_status 30030000-0000-4000-8000-000000000001-result.json complete "(unreadable)"
  faults_expect_status 30030000-0000-4000-8000-000000000002-result.json failed "(unreadable file)"
  faults_expect_status 30030000-0000-4000-8000-000000000003-attachment.txt failed "(unreadable attachment)"
  chmod -R u+rwX "$results"
fi

finish
