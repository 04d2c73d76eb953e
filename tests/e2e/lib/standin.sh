# Bash functions for end-to-end tests that run the stand-in server.
#
#   source "$(dirname "$0")/lib/standin.sh"
#   standin_start                      # or: standin_start --tls --token-lifetime 5
#   vantlectl --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" project list
#   [ "$(standin_count '/api/rs/project')" -eq 1 ]
#
# Needs STANDIN_SERVER (path of the built server binary), curl and jq. standin_start installs an
# EXIT trap that stops the server; a script with its own EXIT trap calls standin_stop from it.
#
# Exported after standin_start:
#   STANDIN_URL    base URL, http://127.0.0.1:<port> (https with --tls)
#   STANDIN_PORT   the port
#   STANDIN_TOKEN  API token of the fixture's "ci-bot" account
#   STANDIN_DIR    the server's temporary folder (removed on stop unless STANDIN_KEEP is set)
#   STANDIN_DATA   uploaded files are stored as $STANDIN_DATA/<session id>/<file name>
#   STANDIN_LOG    the JSON-lines request log
#   STANDIN_CERT   with --tls: the self-signed certificate (also its CA file)
#   STANDIN_PID    the server's process id

STANDIN_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
STANDIN_DEFAULT_FIXTURE="$STANDIN_LIB_DIR/../../../tools/standin-server/fixtures/default.json"

# standin_start [--tls] [--fixture FILE] [server flags...]: start the server and wait until it
# accepts connections (up to 30 seconds). Further flags go to the server (--fail, --drop, ...).
standin_start() {
  local tls="" fixture="${STANDIN_FIXTURE:-$STANDIN_DEFAULT_FIXTURE}" args=()
  while [ $# -gt 0 ]; do
    case "$1" in
      --tls) tls=1 ;;
      --fixture) fixture="$2"; shift ;;
      *) args+=("$1") ;;
    esac
    shift
  done
  if [ -z "${STANDIN_SERVER:-}" ] || [ ! -x "$STANDIN_SERVER" ]; then
    echo "standin_start: STANDIN_SERVER must name the built standin-server binary" >&2
    return 1
  fi
  STANDIN_DIR="$(mktemp -d "${TMPDIR:-/tmp}/standin-e2e-XXXXXX")" || return 1
  STANDIN_DATA="$STANDIN_DIR/data"
  STANDIN_LOG="$STANDIN_DIR/requests.jsonl"
  STANDIN_CERT=""
  if [ -n "$tls" ]; then
    STANDIN_CERT="$STANDIN_DIR/cert.pem"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout "$STANDIN_DIR/key.pem" -out "$STANDIN_CERT" -days 2 -subj /CN=localhost \
      -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" >/dev/null 2>&1 || {
      echo "standin_start: cannot create a certificate" >&2
      return 1
    }
    args+=(--cert "$STANDIN_CERT" --key "$STANDIN_DIR/key.pem")
  fi
  "$STANDIN_SERVER" --fixture "$fixture" --data-dir "$STANDIN_DATA" --log "$STANDIN_LOG" \
    --port-file "$STANDIN_DIR/port" "${args[@]}" >"$STANDIN_DIR/server.out" 2>"$STANDIN_DIR/server.err" &
  STANDIN_PID=$!
  trap standin_stop EXIT
  local waited=0
  while [ ! -s "$STANDIN_DIR/port" ]; do
    if ! kill -0 "$STANDIN_PID" 2>/dev/null; then
      echo "standin_start: server exited: $(cat "$STANDIN_DIR/server.err")" >&2
      return 1
    fi
    if [ "$waited" -ge 3000 ]; then
      echo "standin_start: server did not start within 30 seconds" >&2
      return 1
    fi
    sleep 0.01
    waited=$((waited + 1))
  done
  STANDIN_PORT="$(cat "$STANDIN_DIR/port")"
  STANDIN_URL="$([ -n "$tls" ] && echo https || echo http)://127.0.0.1:$STANDIN_PORT"
  STANDIN_TOKEN="vt-ci-bot-token"
  export STANDIN_URL STANDIN_PORT STANDIN_TOKEN STANDIN_DIR STANDIN_DATA STANDIN_LOG STANDIN_CERT STANDIN_PID
}

# standin_stop: stop the server (SIGTERM, SIGKILL after 5 seconds) and remove its folder.
standin_stop() {
  if [ -n "${STANDIN_PID:-}" ] && kill -0 "$STANDIN_PID" 2>/dev/null; then
    kill -TERM "$STANDIN_PID" 2>/dev/null || true
    local waited=0
    while kill -0 "$STANDIN_PID" 2>/dev/null && [ "$waited" -lt 500 ]; do
      sleep 0.01
      waited=$((waited + 1))
    done
    kill -KILL "$STANDIN_PID" 2>/dev/null || true
    wait "$STANDIN_PID" 2>/dev/null || true
  fi
  STANDIN_PID=""
  if [ -n "${STANDIN_DIR:-}" ] && [ -z "${STANDIN_KEEP:-}" ]; then
    rm -rf "$STANDIN_DIR"
  fi
}

# standin_admin METHOD PATH [JSON]: call an admin endpoint; prints its JSON reply, fails on an
# error status.
standin_admin() {
  local method="$1" path="$2" body="${3:-{\}}"
  local tls=()
  [ -n "${STANDIN_CERT:-}" ] && tls=(--cacert "$STANDIN_CERT")
  if [ "$method" = GET ]; then
    curl -sS --fail-with-body "${tls[@]}" "$STANDIN_URL$path"
  else
    curl -sS --fail-with-body "${tls[@]}" -X "$method" -H 'Content-Type: application/json' \
      --data "$body" "$STANDIN_URL$path"
  fi
}

# standin_fail PATH STATUS [COUNT] [BODY] [METHOD]: answer STATUS to the next COUNT (default 1,
# 0 for all) requests to PATH ("*" wildcards); BODY replaces the JSON error body.
standin_fail() {
  local spec
  spec="$(jq -nc --arg path "$1" --argjson status "$2" --argjson count "${3:-1}" \
    --arg body "${4-}" --arg method "${5-}" --argjson hasbody "$([ $# -ge 4 ] && echo true || echo false)" \
    '{path: $path, status: $status, count: $count, method: $method}
     + (if $hasbody then {body: $body} else {} end)')"
  standin_admin POST /__admin/fail "$spec" >/dev/null
}

# standin_delay PATH MS [COUNT]: delay the next COUNT requests to PATH by MS milliseconds.
standin_delay() {
  standin_admin POST /__admin/delay \
    "$(jq -nc --arg path "$1" --argjson ms "$2" --argjson count "${3:-1}" '{path: $path, ms: $ms, count: $count}')" >/dev/null
}

# standin_held: how many requests a delay fault holds back right now.
standin_held() {
  standin_admin GET /__admin/held | jq -r .held
}

# standin_drop PATH [AFTER_BYTES] [COUNT]: cut the connection of the next COUNT requests to PATH
# after AFTER_BYTES bytes of their body, without a reply.
standin_drop() {
  standin_admin POST /__admin/drop \
    "$(jq -nc --arg path "$1" --argjson after "${2:-0}" --argjson count "${3:-1}" '{path: $path, afterBytes: $after, count: $count}')" >/dev/null
}

# standin_token JSON: token endpoint settings, e.g. '{"lifetime": 5}', '{"lifetime": null}',
# '{"format": "form"}', '{"expiresAsText": true}', '{"refuseBasic": true}'.
standin_token() {
  standin_admin POST /__admin/token "$1" >/dev/null
}

# standin_refuse_basic [true|false]: refuse token requests that carry Basic credentials.
standin_refuse_basic() {
  standin_token "{\"refuseBasic\": ${1:-true}}"
}

# standin_reset: drop faults and tokens, reload the fixture, empty the log.
standin_reset() {
  standin_admin POST /__admin/reset >/dev/null
}

# standin_state: the server's whole state as JSON (launches, job runs, sessions and their files).
standin_state() {
  standin_admin GET /__admin/state
}

# standin_requests [PATH] [METHOD]: the logged requests (one JSON object a line) whose path
# matches PATH ("*" wildcards; default all) and method.
standin_requests() {
  local glob="${1:-*}" method="${2:-}"
  jq -c --arg glob "$glob" --arg method "$method" '
    ($glob | gsub("(?<c>[.?+^$|()\\[\\]{}\\\\])"; "\\\(.c)") | gsub("\\*"; ".*")) as $re
    | select((.path | test("^" + $re + "$")) and ($method == "" or .method == $method))' "$STANDIN_LOG"
}

# standin_count [PATH] [METHOD]: how many logged requests match.
standin_count() {
  standin_requests "$@" | wc -l | tr -d ' '
}

# standin_connections: how many distinct client connections the log shows.
standin_connections() {
  jq -s '[.[].conn] | unique | length' "$STANDIN_LOG"
}

# standin_session_dir ID: the folder of the files uploaded into session ID.
standin_session_dir() {
  echo "$STANDIN_DATA/$1"
}

# standin_session_in_output: the id of the first session the client's output ($OUT) reports as
# started, empty when none started.
standin_session_in_output() {
  sed -n 's/^Session \[\([0-9]*\)\] started$/\1/p' <<<"$OUT" | head -n 1
}

# standin_assert_holds SESSION DIR NAME...: fails the test (assert.sh) unless session SESSION's
# folder holds each named file of DIR byte for byte.
standin_assert_holds() {
  local dir=$2 stored name
  stored=$(standin_session_dir "$1")
  shift 2
  for name in "$@"; do
    cmp -s "$dir/$name" "$stored/$name" || fail "the server does not hold $name byte for byte"
  done
}

# standin_wait_for COMMAND...: run COMMAND every 50 ms until it succeeds, for up to 30 seconds.
standin_wait_for() {
  local tries=0
  until "$@"; do
    tries=$((tries + 1))
    [ "$tries" -ge 600 ] && return 1
    sleep 0.05
  done
}

# standin_check_attachment_order DIR [all]: fails the test (assert.sh) for every attachment listed
# by a record of session folder DIR that reached the server in a request before its record's; with
# "all", also for every listed attachment that never reached it. Sets ATTACHMENTS_CHECKED to how
# many were checked (call it directly, not in $(...), so its failures count).
standin_check_attachment_order() {
  local dir=$1 all=${2-} order record source parent_seq child_seq checked=0
  order=$(standin_requests /api/rs/upload/file POST |
    jq -r 'select(.status == 200) | .seq as $s | .body.parts[] | "\(.filename) \($s)"')
  for record in "$dir"/*-result.json "$dir"/*-container.json; do
    [ -e "$record" ] || continue
    parent_seq=$(awk -v n="$(basename "$record")" '$1 == n {print $2}' <<<"$order")
    for source in $(jq -r '.. | objects | .source? // empty' "$record"); do
      child_seq=$(awk -v n="$source" '$1 == n {print $2}' <<<"$order")
      if [ -z "$child_seq" ]; then
        [ "$all" = all ] && fail "$source was not uploaded"
        continue
      fi
      [ "$child_seq" -ge "$parent_seq" ] ||
        fail "$source (request $child_seq) before its record (request $parent_seq)"
      checked=$((checked + 1))
    done
  done
  ATTACHMENTS_CHECKED=$checked
}
