#!/bin/bash
# Idle cost of rescans: `watch -- sleep SECONDS` over a results folder holding COUNT finished
# attachments of SIZE_MIB each, against the stand-in server. Samples /proc/<pid>/stat (utime +
# stime) of the client at FROM and TO seconds and prints the share of one core used in between.
#
# Usage: bench/pipeline/watch_idle.sh <build dir> [COUNT] [SIZE_MIB] [FROM] [TO]
#   (build the targets vantlectl and standin-server first, RelWithDebInfo)
set -euo pipefail
build=$(cd "${1:?usage: watch_idle.sh <build dir> [COUNT] [SIZE_MIB] [FROM] [TO]}" && pwd)
count=${2:-20}
size_mib=${3:-100}
from=${4:-15}
to=${5:-60}
here="$(cd "$(dirname "$0")" && pwd)"
export STANDIN_SERVER="$build/tools/standin-server/standin-server"
vantlectl="$build/src/vantlectl"
[ -x "$vantlectl" ] || vantlectl="$build/vantlectl"
# shellcheck source=../../tests/e2e/lib/standin.sh
source "$here/../../tests/e2e/lib/standin.sh"

work=$(mktemp -d)
client=""
cleanup() {
  [ -n "$client" ] && kill "$client" 2>/dev/null || true
  standin_stop
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/results"
for i in $(seq 1 "$count"); do
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/results/big$i-attachment.bin"
done
standin_start --discard-uploads

cd "$work"
"$vantlectl" --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" watch --results "$work/results" \
  --project-id 1 --launch-id 12 -- sleep "$((to + 5))" >"$work/out" 2>"$work/err" &
client=$!
ticks=$(getconf CLK_TCK)
start=$(date +%s.%N)
# cpu_ticks: utime + stime of the client so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$client/stat"; }
sleep_until() { sleep "$(echo "$start + $1 - $(date +%s.%N)" | bc)"; }

sleep_until "$from"
first=$(cpu_ticks)
sleep_until "$to"
last=$(cpu_ticks)
echo "cpu from ${from}s to ${to}s: $(echo "scale=3; ($last - $first) / $ticks" | bc)s" \
  "= $(echo "scale=2; 100 * ($last - $first) / $ticks / ($to - $from)" | bc)% of one core"
wait "$client" || { cat "$work/err" >&2; exit 1; }
grep -E "Total files indexed" "$work/out" | tail -n1
