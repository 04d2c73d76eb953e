# Rows of bench/run.sh that show how the client's cost grows with the number of files: an idle
# watch over files that are all uploaded, and uploads of growing size. Sourced by run.sh, which
# provides client, server, repo, work, quick, token, client_env, log, die, calc, now, add_row,
# verdict, timed_client and cpu_ticks. Each row starts its own stand-in server with
# --discard-uploads (so the server's disk is not what is measured) and writes its files on tmpfs
# when there is one (/dev/shm, or BENCH_TMPFS), so the client's own cost is what shows.

if [ "$quick" = 1 ]; then
  idle_files=1000        # files under the idle watch
  idle_window=3          # seconds of idle CPU measured
  idle_child=14          # the watched child's run time, in seconds
  growth_sizes=(200 1000 3000)
else
  idle_files=100000
  idle_window=30
  idle_child=120
  growth_sizes=(20000 100000 300000 1000000)
fi
scale_base_kib=$((20 * 1024))  # the client's memory before any file, left out of bytes per file

# What a row leaves behind when the script ends early: its server and its folder on tmpfs.
scale_server_pid=""
scale_dir=""
scale_cleanup() {
  [ -z "$scale_server_pid" ] || kill "$scale_server_pid" 2>/dev/null || true
  [ -z "$scale_dir" ] || rm -rf "$scale_dir"
}
trap 'scale_cleanup; cleanup' EXIT

# Sets scale_dir to a new folder on tmpfs for generated files (removed by the row, or at exit).
scale_data_root() {
  local root=${BENCH_TMPFS:-/dev/shm}
  if [ -d "$root" ] && [ -w "$root" ]; then
    scale_dir=$(mktemp -d "$root/vantle-bench-scale.XXXXXX")
  else
    scale_dir=$(mktemp -d "$work/scale.XXXXXX")
  fi
}

# scale_generate DIR FILES: FILES/2 results, each listing one 1 KiB attachment.
scale_generate() {
  local dir=$1 results=$(($2 / 2))
  mkdir -p "$dir"
  openssl enc -aes-128-ctr -pass pass:scale -nosalt </dev/zero 2>/dev/null |
    head -c $((results * 1024)) | split -b 1024 -d -a 6 --additional-suffix=-attachment.bin - "$dir/t" || true
  awk -v n="$results" -v d="$dir" 'BEGIN {
    for (i = 0; i < n; i++) {
      f = sprintf("%s/t%06d-result.json", d, i)
      printf "{\"uuid\":\"%08x-0000-4000-8000-%012x\",\"name\":\"test %d\",\"status\":\"failed\",\"attachments\":[{\"name\":\"log\",\"source\":\"t%06d-attachment.bin\",\"type\":\"application/octet-stream\"}]}\n", i, i, i, i > f
      close(f)
    }
  }'
  [ "$(find "$dir" -type f | wc -l)" -eq $((2 * results)) ] || die "generation of $2 files in $dir failed"
}

# Starts a stand-in server that discards uploads; sets scale_url, scale_log and scale_server_pid.
scale_server_start() {
  local dir=$1
  mkdir -p "$dir/data"
  "$server" --fixture "$repo/tools/standin-server/fixtures/default.json" --data-dir "$dir/data" \
    --port-file "$dir/port" --discard-uploads >"$dir/server.out" 2>&1 &
  scale_server_pid=$!
  for _ in $(seq 300); do [ -s "$dir/port" ] && break; sleep 0.1; done
  [ -s "$dir/port" ] || die "the stand-in server did not start: $(cat "$dir/server.out")"
  scale_url=http://127.0.0.1:$(cat "$dir/port")
  scale_log=$dir/data/requests.jsonl
}

scale_server_stop() {
  kill "$scale_server_pid" 2>/dev/null && wait "$scale_server_pid" 2>/dev/null || true
  scale_server_pid=""
}

# File parts the scale server accepted (status 200), from its request log.
scale_accepted() {
  [ -f "$scale_log" ] || { echo 0; return; }
  grep -F '"/api/rs/upload/file"' "$scale_log" | jq -s '[.[] | select(.status == 200) | .body.parts | length] | add // 0'
}

# Idle watch: `watch -l 8 --interval 100ms` over files the server already holds. The figure is
# the client's CPU over a fixed window once every file is uploaded, in percent of one core.
idle_watch_row() {
  local dir pid t1 t2 c1 c2 deadline pct hz
  scale_data_root
  dir=$scale_dir
  log "idle watch: generating $idle_files files in $dir"
  scale_generate "$dir/files" "$idle_files"
  scale_server_start "$dir"
  log "idle watch: vantlectl watch -l 8 --interval 100ms -- sleep $idle_child over $idle_files files"
  local started
  started=$(now)
  "${client_env[@]}" "$client" -e "$scale_url" -t "$token" watch --project-id 1 --launch-name bench \
    -l 8 --interval 100ms --results "$dir/files" -- sleep "$idle_child" >"$dir/watch.log" 2>&1 &
  pid=$!
  deadline=$(calc "$started + $idle_child - $idle_window - 3")
  until [ "$(scale_accepted)" -ge "$idle_files" ]; do
    awk "BEGIN { exit !($(now) > $deadline) }" && break
    sleep 0.5
  done
  if [ "$(scale_accepted)" -ge "$idle_files" ]; then
    sleep 1  # the last batch's bookkeeping
    hz=$(getconf CLK_TCK)
    t1=$(now); c1=$(cpu_ticks "$pid")
    sleep "$idle_window"
    t2=$(now); c2=$(cpu_ticks "$pid")
    pct=$(calc "($c2 - $c1) / $hz / ($t2 - $t1) * 100" 2)
    add_row "idle watch: client CPU, $idle_files files all uploaded" "$pct % of one core" "< 5 %" \
      "over $(calc "$t2 - $t1" 1) s, uploaded $(calc "$t1 - 1 - $started" 1) s after the start" \
      "$(verdict "$pct < 5")"
  else
    add_row "idle watch: client CPU, $idle_files files all uploaded" "—" "< 5 %" \
      "only $(scale_accepted) of $idle_files uploaded before the window had to start" miss
  fi
  if ! wait "$pid"; then
    tail -20 "$dir/watch.log" >&2
    scale_server_stop
    rm -rf "$dir"
    die "vantlectl watch failed in the idle-watch row"
  fi
  scale_server_stop
  rm -rf "$dir"
}

# The system-call floor of an upload (bench/upload_floor.cpp), built once; empty without a compiler.
scale_floor=""
scale_floor_build() {
  command -v c++ >/dev/null || return 0
  if c++ -O2 -std=c++20 -o "$work/upload_floor" "$repo/bench/upload_floor.cpp"; then
    scale_floor=$work/upload_floor
  fi
}

# scale_floor_row SIZE DIR CPU_US: the floor's CPU per file over the files just uploaded, beside
# the client's.
scale_floor_row() {
  local size=$1 dir=$2 cpu_us=$3 pass files user sys design="" lean=""
  [ -n "$scale_floor" ] || return 0
  while read -r pass files user sys; do
    case $pass in
      design) design=$(calc "($user + $sys) / $files * 1000000" 1) ;;
      lean) lean=$(calc "($user + $sys) / $files * 1000000" 1) ;;
    esac
  done < <("$scale_floor" "$dir")
  [ -n "$design" ] && [ -n "$lean" ] || return 0
  add_row "growth: upload -l 8, $size files: system-call floor per file (user+sys)" "$design µs" "—" \
    "the client's eleven calls per file alone; $lean µs without the walk's lstat and the stat before batching; the client is $(calc "$cpu_us / $design" 2) × the floor" info
}

# Growth: `upload -l 8` of growing numbers of files; CPU per file and peak memory per file for
# each size, and each beside the smallest size's, so a step that grows faster than the files
# shows.
growth_rows() {
  local size dir cpu_us bytes first_cpu="" first_bytes=""
  scale_floor_build
  for size in "${growth_sizes[@]}"; do
    scale_data_root
    dir=$scale_dir
    log "growth: generating $size files in $dir"
    scale_generate "$dir/files" "$size"
    scale_server_start "$dir"
    log "growth: vantlectl upload -l 8 over $size files"
    timed_client "$dir/upload.log" -e "$scale_url" -t "$token" upload --project-id 1 \
      --launch-name bench -l 8 "$dir/files"
    local got
    got=$(scale_accepted)
    scale_server_stop
    if [ "$got" -ne "$size" ]; then
      rm -rf "$dir"
      failed=1
      add_row "growth: $size files received" "$got" "$size" "lost $((size - got))" FAIL
      continue
    fi
    cpu_us=$(calc "$run_cpu / $size * 1000000" 1)
    bytes=$(calc "($run_rss_kib - $scale_base_kib) * 1024 / $size" 0)
    first_cpu=${first_cpu:-$cpu_us}
    first_bytes=${first_bytes:-$bytes}
    add_row "growth: upload -l 8, $size files: CPU per file (user+sys)" "$cpu_us µs" "—" \
      "$(calc "$cpu_us / $first_cpu" 2) × the ${growth_sizes[0]}-file figure; wall $(calc "$run_wall" 1) s" info
    local bytes_ratio="no ratio: the ${growth_sizes[0]}-file run stayed within the base"
    if [ "$first_bytes" -gt 0 ]; then
      bytes_ratio="$(calc "$bytes / $first_bytes" 2) × the ${growth_sizes[0]}-file figure"
    fi
    add_row "growth: upload -l 8, $size files: peak RSS per file beyond 20 MiB" "$bytes B" "—" \
      "$(calc "$run_rss_kib / 1024" 1) MiB peak; $bytes_ratio" info
    scale_floor_row "$size" "$dir/files" "$cpu_us"
    rm -rf "$dir"
  done
}
