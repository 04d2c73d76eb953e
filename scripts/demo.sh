#!/usr/bin/env bash
# Demo: installs what is needed, builds vantlectl and the stand-in server, starts the server with
# its default fixture on a free loopback port, uploads the sample results in examples/results and
# shows what the server received. The server is stopped at the end, also on failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

echo "== installing packages"
scripts/install-deps.sh

echo "== building vantlectl and the stand-in server"
build="$root/build/demo"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTLE_BUILD_TESTS=OFF \
  -DVANTLE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target vantlectl standin-server >/dev/null
vantlectl="$build/src/vantlectl"
server="$build/tools/standin-server/standin-server"

work=$(mktemp -d "${TMPDIR:-/tmp}/vantle-demo.XXXXXX")
server_pid=""
stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap stop_server EXIT

echo "== starting the stand-in server"
"$server" --fixture tools/standin-server/fixtures/default.json --data-dir "$work/data" \
  --port 0 --port-file "$work/port" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 300); do
  [ -s "$work/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.err" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/port" ] || { echo "the stand-in server did not start" >&2; exit 1; }
endpoint="http://127.0.0.1:$(cat "$work/port")"
echo "listening on $endpoint"

# Endpoint and token of the fixture's CI account go through the environment, so the token is
# neither on the command line nor in the output. A private home keeps the user's configuration
# file out of the demo.
export HOME="$work/home" VANTLE_ENDPOINT="$endpoint" VANTLE_TOKEN="vt-ci-bot-token"
mkdir -p "$HOME"
echo "== vantlectl upload examples/results --project-id 1 --launch-name \"Demo upload\""
"$vantlectl" upload examples/results --project-id 1 --launch-name "Demo upload"

echo "== files the server received"
for dir in "$work"/data/*/; do
  [ -d "$dir" ] || continue
  echo "session $(basename "$dir"):"
  (cd "$dir" && ls -1 | sed 's/^/  /')
done
