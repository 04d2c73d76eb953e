#!/usr/bin/env bash
# An attachment cut short while its request streams it (through a slow loopback proxy) ends the
# request at once instead of waiting for bytes that never come: the attempt fails, the file is
# sent again as it now is, and the server holds that, not a mix of old and new bytes.
source "$E2E_LIB/suite.sh"
source "$E2E_LIB/faults.sh"
standin_suite_begin --no-ci --client --project 1 --launch 12
cd "$E2E_TMP"

# A proxy that passes what the client sends on at about 2 MB/s, and the answers at full speed.
cat >"$E2E_TMP/slow_proxy.py" <<'EOF'
import socket, sys, threading, time
target_port, port_file = int(sys.argv[1]), sys.argv[2]
listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
def pipe(src, dst, slow):
    try:
        while True:
            data = src.recv(16384)
            if not data:
                break
            dst.sendall(data)
            if slow:
                time.sleep(0.008)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
def serve(client):
    server = socket.create_connection(("127.0.0.1", target_port))
    threading.Thread(target=pipe, args=(client, server, True), daemon=True).start()
    pipe(server, client, False)
open(port_file + ".tmp", "w").write(str(listener.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
EOF
python3 "$E2E_TMP/slow_proxy.py" "${STANDIN_URL##*:}" "$E2E_TMP/proxy.port" &
proxy=$!
stop_proxy() { kill "$proxy" 2>/dev/null; }
e2e_on_exit stop_proxy
standin_wait_for test -s "$E2E_TMP/proxy.port" || fail "the proxy did not start"
proxy_url="http://127.0.0.1:$(cat "$E2E_TMP/proxy.port")"

results="$E2E_TMP/results"
faults_make_results "$results" 1 7000
video="$results/70000000-0000-4000-8000-000000000001-attachment.txt"
head -c 40000000 /dev/zero | tr '\0' 'v' >"$video"
REPORT="$E2E_TMP/report.json"
(
  # Cut once the upload has begun to stream through the proxy.
  sleep 4
  printf 'cut short\n' >"$video"
) &
cutter=$!
VANTLE_ENDPOINT="$proxy_url" run --log DEBUG upload "$results" --report "$REPORT" --http-timeout 5m
wait "$cutter"
assert_status 0 "(cut while sent)"
assert_out_contains "became shorter while it was sent"
session=$(standin_session_in_output)
cmp -s "$video" "$(standin_session_dir "$session")/$(basename "$video")" ||
  fail "the server does not hold the file as it is now"
assert_eq "$(jq -r '.files[] | select(.kind == "attachment") | .status' "$REPORT")" complete "(sent again)"
attempts=$(jq -r '.files[] | select(.kind == "attachment") | .attempts' "$REPORT")
[ "$attempts" -ge 2 ] || fail "the cut file was sent $attempts times"

finish
