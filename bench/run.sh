#!/usr/bin/env bash
# The benchmark suite in one command: builds a Release vantlectl and stand-in server, starts the
# server on loopback, generates the data in a temporary folder and measures start-up, many small
# files, large files, watch rescans and JUnit conversion, each beside its target. Prints one table and writes it as
# Markdown, with the machine description, to <build dir>/bench-results.md.
#
# Usage: bench/run.sh [--quick] [--build-dir DIR] [--vantlectl BIN --server BIN] [--out FILE]
#                     [--reps N]
#   --quick        small sizes and one repetition: checks that the suite works (about a minute)
#   --build-dir    Release build folder (default build-bench); configured and built when needed
#   --vantlectl, --server   use these binaries instead of building (both or neither)
#   --out          Markdown file (default <build dir>/bench-results.md)
#   --reps         repetitions of each upload run, the median is reported (default 3)
# Exit status: 0 when every measurement was obtained (a missed target is a figure, not an error),
# 1 when a run failed (client error, files lost on the way).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
quick=0
build_dir=$repo/build-bench
client=""
server=""
out=""
reps=3
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --build-dir) build_dir=$(realpath -m "$2"); shift ;;
    --vantlectl) client=$(realpath "$2"); shift ;;
    --server) server=$(realpath "$2"); shift ;;
    --out) out=$(realpath -m "$2"); shift ;;
    --reps) reps=$2; shift ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
if { [ -n "$client" ] && [ -z "$server" ]; } || { [ -z "$client" ] && [ -n "$server" ]; }; then
  echo "run.sh: give both --vantlectl and --server, or neither" >&2
  exit 2
fi
out=${out:-$build_dir/bench-results.md}

# Sizes. The full suite follows the targets' definitions; --quick only shows that every step works.
if [ "$quick" = 1 ]; then
  reps=1
  small_results=200
  large_count=20
  large_mib=2
  watch_seconds=20
  junit_cases=2000
  junit_output_mb=20
  hyperfine_runs=(--warmup 1 --runs 5)
else
  small_results=10000
  large_count=20
  large_mib=100
  watch_seconds=60
  junit_cases=200000
  junit_output_mb=1000
  hyperfine_runs=(--warmup 5 --min-runs 50)
fi

log() { echo "== $(date +%T) $*" >&2; }
die() { echo "run.sh: $*" >&2; exit 1; }

for tool in hyperfine /usr/bin/time md5sum curl jq openssl awk xargs; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done

# ---------------------------------------------------------------------------------------------
# Binaries

if [ -z "$client" ]; then
  command -v cmake >/dev/null || die "cmake is missing"
  # Configured every time: module folders are found by globbing, so a new one needs a new pass.
  log "configuring $build_dir (Release)"
  cmake -S "$repo" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
  log "building vantlectl and standin-server in $build_dir"
  cmake --build "$build_dir" --target vantlectl standin-server -j2 >/dev/null
  client=$build_dir/src/vantlectl
  server=$build_dir/tools/standin-server/standin-server
fi
[ -x "$client" ] || die "no vantlectl at $client"
[ -x "$server" ] || die "no standin-server at $server"

# The build type of a binary: from the CMake cache of the tree it was built in.
build_type_of() {
  local dir
  dir=$(dirname "$1")
  while [ "$dir" != / ]; do
    if [ -f "$dir/CMakeCache.txt" ]; then
      sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$dir/CMakeCache.txt"
      return
    fi
    dir=$(dirname "$dir")
  done
  echo unknown
}
build_type=$(build_type_of "$client")

# ---------------------------------------------------------------------------------------------
# Work folder, disk check, server

work=$(mktemp -d "${TMPDIR:-/tmp}/vantle-bench.XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Peak: the large files once in the results folder and once in the server's data folder, plus the
# small files twice (4 KiB blocks).
need_mib=$((2 * large_count * large_mib + 2 * small_results * 2 * 4 / 1024 + 64))
free_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
[ "$free_mib" -ge "$need_mib" ] || die "needs $need_mib MiB free in $work, has $free_mib MiB"

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
started_at=$(date -u '+%Y-%m-%d %H:%M UTC')

mkdir -p "$work/data" "$work/home"
log "starting the stand-in server"
"$server" --fixture "$repo/tools/standin-server/fixtures/default.json" --data-dir "$work/data" \
  --port-file "$work/port" >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 300); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || die "the stand-in server did not start: $(cat "$work/server.out")"
url=http://127.0.0.1:$(cat "$work/port")
token=vt-ci-bot-token

# The client runs with a clean environment: no CI is detected, no user configuration is read.
client_env=(env -i "PATH=$PATH" "HOME=$work/home" "LANG=C.UTF-8")
upload_args=(-e "$url" -t "$token" upload --project-id 1 --launch-name bench)

# Forget what earlier runs uploaded: session folders and the request log.
reset_server() {
  find "$work/data" -mindepth 1 -maxdepth 1 -type d -exec rm -rf {} +
  curl -sf -X POST -H "Content-Type: application/json" -d "{}" "$url/__admin/log/clear" >/dev/null
}

# Number of files the server has stored, in all sessions.
stored_files() { find "$work/data" -mindepth 2 -type f | wc -l; }

# Number of file parts the server accepted (status 200), from its request log.
accepted_parts() {
  jq -s '[.[] | select(.path == "/api/rs/upload/file" and .status == 200) | .body.parts | length]
         | add // 0' "$work/data/requests.jsonl"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }
now() { date +%s.%N; }

failed=0
# Copies the client's output of a failed run, with the server's request log, beside the results.
keep_for_diagnosis() {
  local dest
  dest=$(dirname "$out")/bench-failed-$(basename "$1")
  mkdir -p "$(dirname "$out")"
  { cat "$1"; echo "--- server request log"; cat "$work/data/requests.jsonl"; } >"$dest" 2>&1 || true
  log "kept the failed run's output in $dest"
}
rows=()
# add_row FIGURE MEASURED TARGET COMPARISON RESULT
add_row() { rows+=("$1|$2|$3|$4|$5"); }
verdict() { if awk "BEGIN { exit !($1) }"; then echo pass; else echo miss; fi; }

# Runs the client under /usr/bin/time; sets run_wall, run_cpu (user+sys) and run_rss_kib.
timed_client() {
  local logfile=$1
  shift
  local t0 t1
  t0=$(now)
  if ! /usr/bin/time -f '%U %S %M' -o "$work/time.txt" "${client_env[@]}" "$client" "$@" \
    >"$logfile" 2>&1; then
    tail -20 "$logfile" >&2
    die "vantlectl $* failed (output above)"
  fi
  t1=$(now)
  run_wall=$(calc "$t1 - $t0")
  read -r user sys run_rss_kib <"$work/time.txt"
  run_cpu=$(calc "$user + $sys")
}

# ---------------------------------------------------------------------------------------------
# Start-up

log "start-up: hyperfine"
# /bin/true runs in the same hyperfine run, so the ratio compares starts under the same load. A
# start is about a millisecond and the spread between runs minutes apart is large, so the full
# suite makes three runs of 300 starts each and reports the median of the three.
ci_env_args=(-e http://127.0.0.1:9 -t bench ci env)
if [ "$quick" = 1 ]; then startup_runs=1 startup_hyperfine=("${hyperfine_runs[@]}")
else startup_runs=3 startup_hyperfine=(--warmup 20 --runs 300); fi
"${client_env[@]}" "$client" "${ci_env_args[@]}" >/dev/null || die "vantlectl ci env failed"
for run in $(seq "$startup_runs"); do
  "${client_env[@]}" hyperfine -N "${startup_hyperfine[@]}" --export-json "$work/startup-$run.json" \
    /bin/true "$client --version" "$client ${ci_env_args[*]}" >"$work/hyperfine.out" 2>&1 ||
    { cat "$work/hyperfine.out" >&2; die "hyperfine failed"; }
done
# The median over the runs of result $1's median wall time in ms; with $2, of its ratio to /bin/true.
startup_median() {
  for run in $(seq "$startup_runs"); do
    jq ".results[$1].median * 1000 ${2:+/ (.results[0].median * 1000)}" "$work/startup-$run.json"
  done | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
true_ms=$(startup_median 0)
add_row "start-up: /bin/true (median wall)" "$(calc "$true_ms" 2) ms" "—" "the floor of a process start" info
for i in 1 2; do
  name=$([ $i = 1 ] && echo "--version" || echo "ci env")
  ms=$(startup_median $i)
  ratio=$(calc "$(startup_median $i ratio)" 2)
  if [ $i = 1 ]; then target="≤ 1.5 × /bin/true" result=$(verdict "$ratio <= 1.5"); else target="—" result=info; fi
  add_row "start-up: vantlectl $name (median wall)" "$(calc "$ms" 2) ms" "$target" \
    "$ratio × /bin/true (median of $startup_runs runs)" "$result"
done

# ---------------------------------------------------------------------------------------------
# Many small files: N results, each listing one 1 KiB attachment

# Documented timer values of the upload command's pipeline, in seconds.
update_interval=1   # first discovery one period after the start
index_check=1       # the indexing wait checks once a second; its first check waits for the first
                    # discovery pass (one update interval after the start) and can end it
post_waiting=2      # drain checks, counted from the end of the indexing wait
second_look=0.2     # a successful drain check looks again after 200 ms
process_interval=0.1 # --interval default: one batching tick, `limit` batches per tick

# floor_seconds FILES LIMIT: the earliest end the timers allow, printed with its computation.
floor_seconds() {
  awk -v files="$1" -v limit="$2" -v up="$update_interval" -v ic="$index_check" \
    -v pw="$post_waiting" -v look="$second_look" -v tick="$process_interval" '
    function ceil(x) { return (x == int(x)) ? x : int(x) + 1 }
    BEGIN {
      batches = ceil(files / 100); ticks = ceil(batches / limit)
      last = up + ticks * tick; drain = (ic > up) ? ic : up
      checks = ceil((last - drain) / pw); if (checks < 1) checks = 1
      floor = drain + checks * pw + look
      printf "%.3f\n", floor
      printf "limit %d: %d files -> %d batches of 100 -> %d ticks of %.1f s; last batch leaves at %.1f s + %.1f s = %.1f s; drain starts after the indexing wait at %.0f s; %d check(s) of %.0f s -> %.1f s + %.1f s second look = %.1f s\n", limit, files, batches, ticks, tick, up, ticks * tick, last, drain, checks, pw, drain + checks * pw, look, floor > "/dev/stderr"
    }'
}

# The rows that grow with the number of files (bench/scale_rows.sh) share the file generator.
source "$repo/bench/scale_rows.sh"

small_dir=$work/small
log "generating $small_results results with one 1 KiB attachment each"
small_files=$((2 * small_results))
scale_generate "$small_dir" "$small_files"

for limit in 2 8; do
  floor=$(floor_seconds "$small_files" "$limit")
  : >"$work/walls"; : >"$work/cpus"; : >"$work/rss"; : >"$work/server_ms"
  for rep in $(seq "$reps"); do
    log "small files, limit $limit, run $rep of $reps"
    reset_server
    timed_client "$work/small-$limit-$rep.log" "${upload_args[@]}" --limit "$limit" "$small_dir"
    got=$(stored_files)
    if [ "$got" -ne "$small_files" ]; then
      failed=1
      add_row "small files, limit $limit: files received" "$got" "$small_files" "lost $((small_files - got))" FAIL
    keep_for_diagnosis "$work/small-$limit-$rep.log"
      continue 2
    fi
    echo "$run_wall" >>"$work/walls"
    calc "$run_cpu / $small_files * 1000000" 1 >>"$work/cpus"; echo >>"$work/cpus"
    echo "$run_rss_kib" >>"$work/rss"
    jq -s '[.[] | select(.path == "/api/rs/upload/file") | .ms] | add // 0' \
      "$work/data/requests.jsonl" >>"$work/server_ms"
  done
  wall=$(median <"$work/walls")
  over=$(calc "($wall / $floor - 1) * 100" 1)
  add_row "small files, limit $limit: wall (median of $reps)" "$(calc "$wall" 2) s" \
    "≤ floor + 15 % ($(calc "$floor * 1.15" 2) s)" "floor $floor s, $over % over" \
    "$(verdict "$wall <= $floor * 1.15")"
  add_row "small files, limit $limit: CPU per file (user+sys)" "$(median <"$work/cpus") µs" "—" \
    "$small_files files, all received" info
  add_row "small files, limit $limit: client peak RSS" "$(calc "$(median <"$work/rss") / 1024" 1) MiB" \
    "—" "" info
  add_row "small files, limit $limit: server time in upload requests" \
    "$(calc "$(median <"$work/server_ms") / 1000" 2) s" "—" "summed request times from the server's log" info
done
rm -rf "$small_dir"

# ---------------------------------------------------------------------------------------------
# Large files: one result listing N attachments of M MiB

large_dir=$work/large
one_dir=$work/one
mkdir -p "$large_dir" "$one_dir"
log "generating $large_count attachments of $large_mib MiB"
attachments_json=""
for i in $(seq -w 1 "$large_count"); do
  f=$large_dir/blob-$i-attachment.bin
  { openssl enc -aes-128-ctr -pass "pass:blob$i" -nosalt </dev/zero 2>/dev/null || true; } |
    head -c $((large_mib * 1048576)) >"$f"
  [ "$(stat -c %s "$f")" -eq $((large_mib * 1048576)) ] || die "could not write $f"
  attachments_json+="${attachments_json:+,}{\"name\":\"blob $i\",\"source\":\"blob-$i-attachment.bin\",\"type\":\"application/octet-stream\"}"
done
echo "{\"uuid\":\"6a1f0c3e-5b2d-4c1e-9f3a-7d8e9f0a1b2c\",\"name\":\"large\",\"status\":\"failed\",\"attachments\":[$attachments_json]}" \
  >"$large_dir/large-result.json"
echo '{"uuid":"0c5e7a1b-2d3f-4a5b-8c6d-9e0f1a2b3c4d","name":"small","status":"failed"}' \
  >"$one_dir/one-result.json"
large_files=$((large_count + 1))
# Bytes of the files under a folder.
bytes_under() { find "$1" -mindepth 1 -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
large_bytes=$(bytes_under "$large_dir")

# The server holds every large file in full: count and bytes of the stored files.
large_received() {
  [ "$(stored_files)" -eq "$large_files" ] &&
    [ "$(find "$work/data" -mindepth 2 -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')" -eq "$large_bytes" ]
}

# A session the way the client opens one: token, launch, manual upload session.
open_session() {
  local bearer launch
  bearer=$(curl -sf -X POST "$url/api/uaa/oauth/token" --data "grant_type=apitoken&token=$token" | jq -r .access_token)
  launch=$(curl -sf -X POST -H "Authorization: Bearer $bearer" -H 'Content-Type: application/json' \
    --data '{"projectId":1,"name":"bench-floor","autoclose":false,"tags":null}' "$url/api/rs/launch/new" | jq -r .id)
  session=$(curl -sf -X POST -H "Authorization: Bearer $bearer" -H 'Content-Type: application/json' \
    --data "{\"projectId\":0,\"launchId\":$launch,\"environment\":[]}" "$url/api/rs/upload/session?manual=true" | jq -r .id)
  session_bearer=$bearer
  [ -n "$session" ] && [ "$session" != null ] || die "could not open an upload session with curl"
}

: >"$work/floors"
for rep in $(seq "$reps"); do
  log "large files floor (md5sum, then curl at parallelism 2), run $rep of $reps"
  reset_server
  open_session
  t0=$(now)
  md5sum "$large_dir"/* >/dev/null
  # Same batches as the client: the result alone first in line, then one file per request, two
  # requests at a time (the client's default limit).
  printf '%s\n' "$large_dir"/large-result.json "$large_dir"/blob-*-attachment.bin |
    xargs -P 2 -I{} curl -sf -o /dev/null -H "Authorization: Bearer $session_bearer" \
      -F "file=@{};type=application/octet-stream" "$url/api/rs/upload/file?id=$session"
  t1=$(now)
  large_received || die "the curl floor run lost files"
  calc "$t1 - $t0" >>"$work/floors"; echo >>"$work/floors"
done
large_floor=$(median <"$work/floors")

: >"$work/large_walls"; : >"$work/one_walls"; : >"$work/large_rss"
for rep in $(seq "$reps"); do
  log "large files, vantlectl, run $rep of $reps"
  reset_server
  timed_client "$work/large-$rep.log" "${upload_args[@]}" "$large_dir"
  if ! large_received; then
    failed=1
    add_row "large files: files received" "$(stored_files)" "$large_files" "files lost or short" FAIL
    keep_for_diagnosis "$work/large-$rep.log"
    break
  fi
  echo "$run_wall" >>"$work/large_walls"
  echo "$run_rss_kib" >>"$work/large_rss"
  log "one small result, vantlectl, run $rep of $reps"
  reset_server
  timed_client "$work/one-$rep.log" "${upload_args[@]}" "$one_dir"
  [ "$(stored_files)" -eq 1 ] || { failed=1; add_row "one small result: files received" "$(stored_files)" 1 lost FAIL; }
  echo "$run_wall" >>"$work/one_walls"
done
if [ -s "$work/large_walls" ]; then
  large_wall=$(median <"$work/large_walls")
  one_wall=$(median <"$work/one_walls")
  extra=$(calc "$large_wall - $one_wall")
  ratio=$(calc "$extra / $large_floor" 2)
  peak_mib=$(calc "$(sort -n "$work/large_rss" | tail -1) / 1024" 1)
  add_row "large files ($large_count × $large_mib MiB): extra time over one small result" \
    "$(calc "$extra" 2) s" "≤ 1.3 × floor" \
    "$(calc "$large_wall" 2) s − $(calc "$one_wall" 2) s; floor $(calc "$large_floor" 2) s (md5sum + curl); ratio $ratio" \
    "$(verdict "$ratio <= 1.3")"
  add_row "large files: client peak RSS (highest of $reps)" "$peak_mib MiB" "< 64 MiB" \
    "$(calc "$peak_mib / 64 * 100" 0) % of target" "$(verdict "$peak_mib < 64")"
fi

# ---------------------------------------------------------------------------------------------
# Watch rescans: CPU of the client while the child runs, after the folder is uploaded

# utime + stime of a process, in clock ticks.
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }

log "watch rescans: vantlectl watch -- sleep $watch_seconds over $large_count × $large_mib MiB"
reset_server
watch_start=$(now)
"${client_env[@]}" "$client" -e "$url" -t "$token" watch --project-id 1 --launch-name bench \
  --results "$large_dir" -- sleep "$watch_seconds" >"$work/watch.log" 2>&1 &
watch_pid=$!
deadline=$(calc "$watch_start + $watch_seconds - 4")
until [ "$(accepted_parts)" -ge "$large_files" ] && large_received; do
  awk "BEGIN { exit !($(now) > $deadline) }" && break
  sleep 0.2
done
if [ "$(accepted_parts)" -ge "$large_files" ] && large_received; then
  t1=$(now); c1=$(cpu_ticks "$watch_pid")
  sleep "$(calc "$watch_start + $watch_seconds - 1 - $(now)")"
  t2=$(now); c2=$(cpu_ticks "$watch_pid")
  hz=$(getconf CLK_TCK)
  window=$(calc "$t2 - $t1" 1)
  pct=$(calc "($c2 - $c1) / $hz / ($t2 - $t1) * 100" 2)
  add_row "watch rescans: client CPU once uploaded" "$pct % of one core" "< 5 %" \
    "over the last $window s of the child's $watch_seconds s ($(calc "$large_bytes / 1048576" 0) MiB in the folder)" \
    "$(verdict "$pct < 5")"
else
  add_row "watch rescans: client CPU once uploaded" "—" "< 5 %" \
    "the folder was not uploaded within $watch_seconds s: no window to measure" miss
fi
wait "$watch_pid" || { tail -20 "$work/watch.log" >&2; die "vantlectl watch failed"; }
if ! large_received; then
  failed=1
  add_row "watch rescans: files received" "$(stored_files)" "$large_files" "files lost or short" FAIL
fi

# ---------------------------------------------------------------------------------------------
# JUnit conversion: one report of N test cases of about 1 KB each (a tenth failed with a trace,
# every case with a line of output), converted into result files

log "JUnit conversion: $junit_cases test cases"
junit_report="$work/junit-report.xml"
awk -v n="$junit_cases" 'BEGIN {
  print "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
  print "<testsuites name=\"bench\">"
  per_suite = 1000
  while (length(filler) < 1000) filler = filler "0123456789abcdefghijklmnopqrstuvwxyz"
  for (i = 0; i < n; i++) {
    if (i % per_suite == 0) {
      if (i > 0) print "</testsuite>"
      printf "<testsuite name=\"com.example.bench.Suite%d\" timestamp=\"2024-05-01T10:00:00\" hostname=\"bench\">\n", i / per_suite
      print "<properties><property name=\"java.version\" value=\"17.0.9\"/></properties>"
    }
    printf "<testcase name=\"case%d\" classname=\"com.example.bench.Suite%d\" time=\"0.%03d\">", i, i / per_suite, i % 1000
    if (i % 10 == 0) {
      printf "<failure message=\"expected: &lt;%d&gt; but was: &lt;%d&gt;\" type=\"AssertionError\">", i, i + 1
      for (j = 0; j < 6; j++) printf "\tat com.example.bench.Suite%d.case%d(Suite.java:%d)\n", i / per_suite, i, j + 10
      printf "</failure>"
    }
    printf "<system-out><![CDATA[case %d: started, %s, finished]]></system-out>", i, substr(filler, 1, 780 + (i % 7) * 10)
    print "</testcase>"
  }
  print "</testsuite>"
  print "</testsuites>"
}' >"$junit_report"
junit_bytes=$(stat -c %s "$junit_report")
junit_mb=$(calc "$junit_bytes / 1000000" 1)
timed_client "$work/junit.log" convert junit "$junit_report" --out "$work/junit-out"
converted=$(find "$work/junit-out" -name '*-result.json' | wc -l)
if [ "$converted" -ne "$junit_cases" ]; then
  failed=1
  add_row "JUnit conversion: results written" "$converted" "$junit_cases" "test cases lost" FAIL
fi
rate=$(calc "$junit_bytes / 1000000 / $run_wall" 1)
rss_ratio=$(calc "$run_rss_kib * 1024 / $junit_bytes" 2)
add_row "JUnit conversion: $junit_mb MB, $junit_cases test cases (wall)" "$rate MB/s" ">= 100 MB/s" \
  "$(calc "$run_wall" 2) s, CPU $(calc "$run_cpu" 2) s" "$(verdict "$rate >= 100")"
add_row "JUnit conversion: client peak RSS" "$(calc "$run_rss_kib / 1024" 1) MiB" "< 64 MiB" \
  "$rss_ratio × the report" "$(verdict "$run_rss_kib < 65536")"
# The floor: only creating the same files (names and sizes) in the same file system, with one
# open, write and close each on as many threads as the conversion writes with.
if command -v c++ >/dev/null; then
  c++ -O2 -std=c++20 -pthread -o "$work/junit_floor" "$repo/bench/junit_floor.cpp"
  mkdir "$work/junit-floor"
  read -r floor_files _ floor_wall floor_user floor_sys \
    < <("$work/junit_floor" "$work/junit-out" "$work/junit-floor" "$(( $(nproc) > 2 ? $(nproc) : 2 ))")
  add_row "JUnit conversion: floor, creating the $floor_files files alone (wall)" \
    "$(calc "$junit_bytes / 1000000 / ($floor_wall > 0.001 ? $floor_wall : 0.001)" 1) MB/s" "—" \
    "$(calc "$floor_wall" 2) s, CPU $(calc "$floor_user + $floor_sys" 2) s" info
  rm -rf "$work/junit-floor"
fi
rm -rf "$work/junit-out" "$junit_report"

# JUnit conversion of one case whose <system-out> is N MB (1 GB; 20 MB with --quick): the output
# goes straight into its attachment file, so the peak stays that of a small report.
log "JUnit conversion: one output of $junit_output_mb MB"
junit_big="$work/junit-output.xml"
{
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="big"><testcase classname="c" '
  printf 'name="output" time="1"><system-out>'
  # (yes ends on the broken pipe: kept out of the pipeline's status)
  head -c $((junit_output_mb * 1000 * 1000)) < <(
    yes 'a line of the test output, as long as a line of a real log would be, more or less')
  printf '</system-out></testcase></testsuite>\n'
} >"$junit_big"
timed_client "$work/junit-big.log" convert junit "$junit_big" --out "$work/junit-big-out"
big_bytes=$(stat -c %s "$junit_big")
add_row "JUnit conversion: one output of $junit_output_mb MB, client peak RSS" \
  "$(calc "$run_rss_kib / 1024" 1) MiB" "< 64 MiB" \
  "$(calc "$big_bytes / 1000000 / $run_wall" 1) MB/s, $(calc "$run_wall" 2) s" \
  "$(verdict "$run_rss_kib < 65536")"
rm -rf "$work/junit-big-out" "$junit_big"

# ---------------------------------------------------------------------------------------------
# Growth with the number of files: an idle watch, uploads of growing size (bench/scale_rows.sh)

idle_watch_row
growth_rows

load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# ---------------------------------------------------------------------------------------------
# Report

cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
mem=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
mode=$([ "$quick" = 1 ] && echo "quick (small sizes, one run each: checks the suite, not the targets)" ||
  echo "full, $reps runs of each upload (median)")

{
  echo "# Benchmark results"
  echo
  echo "- date: $started_at"
  echo "- machine: ${cpu_model:-unknown CPU}, $(nproc) cores, $mem memory, $(uname -sr)"
  echo "- build type: $build_type ($client)"
  echo "- mode: $mode"
  echo "- load average: before $load_before, after $load_after (1, 5, 15 min)"
  echo
  echo "| Figure | Measured | Target | Comparison | Result |"
  echo "|---|---|---|---|---|"
  for row in "${rows[@]}"; do echo "| ${row//|/ | } |"; done
} >"$work/results.md"
mkdir -p "$(dirname "$out")"
cp "$work/results.md" "$out"

echo
printf '%s\n' "${rows[@]}" | awk -F'|' '
  { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } }
  END {
    split("Figure|Measured|Target|Comparison|Result", head, "|")
    for (i = 1; i <= 5; i++) if (length(head[i]) > w[i]) w[i] = length(head[i])
    for (i = 1; i <= 5; i++) printf("%-" w[i] "s  ", head[i]); print ""
    for (r = 1; r <= NR; r++) { for (i = 1; i <= 5; i++) printf("%-" w[i] "s  ", cell[r, i]); print "" }
  }'
echo
echo "Load average before: $load_before, after: $load_after; build: $build_type; table written to $out"
exit "$failed"
