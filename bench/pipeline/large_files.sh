#!/bin/bash
# Large files: `upload` of one result listing COUNT attachments of SIZE_MIB each, against the
# stand-in server (uploads discarded, so the server's disk is not measured), compared with the
# same work done by hand: md5sum of the files, then curl posting each of them as multipart.
# Prints wall time, CPU time and peak RSS of both, and how often the client read each file.
#
# Usage: bench/pipeline/large_files.sh <build dir> [COUNT] [SIZE_MIB]
#   (build the targets vantlectl and standin-server first, RelWithDebInfo)
set -euo pipefail
build=$(cd "${1:?usage: large_files.sh <build dir> [COUNT] [SIZE_MIB]}" && pwd)
count=${2:-20}
size_mib=${3:-100}
here="$(cd "$(dirname "$0")" && pwd)"
export STANDIN_SERVER="$build/tools/standin-server/standin-server"
vantlectl="$build/src/vantlectl"
[ -x "$vantlectl" ] || vantlectl="$build/vantlectl"
# shellcheck source=../../tests/e2e/lib/standin.sh
source "$here/../../tests/e2e/lib/standin.sh"

work=$(mktemp -d)
trap 'standin_stop; rm -rf "$work"' EXIT
results="$work/results"
mkdir -p "$results"
names=()
for i in $(seq 1 "$count"); do
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$results/big$i-attachment.bin"
  names+=("\"big$i-attachment.bin\"")
done
list=$(printf '{"name":"log","source":%s,"type":"application/octet-stream"},' "${names[@]}")
printf '{"uuid":"3f1b8a7e-1c2d-4e5f-8a9b-0c1d2e3f4a5b","name":"big","status":"passed","attachments":[%s]}\n' \
  "${list%,}" >"$results/big-result.json"
cat "$results"/*.bin >/dev/null  # both runs start from a warm page cache

standin_start --discard-uploads

# measure NAME COMMAND...: wall and CPU seconds and peak RSS of one command (with its children).
measure() {
  local name=$1
  shift
  /usr/bin/time -f "$name wall=%es cpu=%Us+%Ss peak_rss=%MKiB" "$@" >"$work/$name.out" 2>"$work/$name.err" ||
    { cat "$work/$name.err" >&2; return 1; }
  tail -n1 "$work/$name.err"
}

cd "$work"
measure client "$vantlectl" --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" upload "$results" \
  --project-id 1 --launch-id 12 --limit 2
uploaded=$(standin_admin GET /__admin/state | jq '[.sessions[].files // [] | length] | add')
echo "files uploaded: $uploaded of $((count + 1))"

access=$(curl -sS -X POST --data "grant_type=apitoken&token=$STANDIN_TOKEN" \
  "$STANDIN_URL/api/uaa/oauth/token" | jq -r .access_token)
session=$(curl -sS -X POST -H "Authorization: Bearer $access" -H 'Content-Type: application/json' \
  --data '{"launchId":12}' "$STANDIN_URL/api/rs/upload/session?manual=true" | jq -r .id)
cat >"$work/reference.sh" <<EOF
set -e
md5sum "$results"/* >/dev/null
for f in "$results"/*; do
  curl -sS --fail -o /dev/null -H "Authorization: Bearer $access" -F "file=@\$f" \
    "$STANDIN_URL/api/rs/upload/file?id=$session"
done
EOF
measure reference bash "$work/reference.sh"
