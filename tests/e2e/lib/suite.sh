# The start every end-to-end suite against the stand-in server shares. Source it first:
#   source "$E2E_LIB/suite.sh"
#   standin_suite_begin --client --project 1        # or: standin_suite_begin --no-ci --tls
# It sources assert.sh (the suite's temporary folder and home, the assertions) and standin.sh.

SUITE_LIB_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$SUITE_LIB_DIR/assert.sh"
source "$SUITE_LIB_DIR/standin.sh"

# standin_suite_begin [--no-ci] [--client] [--project ID] [--launch ID] [standin_start flags...]:
# starts the stand-in server for the whole suite and stops it at exit, before the temporary folder
# goes; ends the suite with status 1 when the server does not start. The options come first:
#   --no-ci       unset CI, so the program does not take this machine for a CI job
#   --client      export VANTLE_ENDPOINT and VANTLE_TOKEN for the server's "ci-bot" account
#   --project ID  export VANTLE_PROJECT_ID
#   --launch ID   export VANTLE_LAUNCH_ID
# Everything after them goes to standin_start (--tls, --fixture FILE, server flags).
standin_suite_begin() {
  local no_ci="" client="" project="" launch=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --no-ci) no_ci=1 ;;
      --client) client=1 ;;
      --project) project="$2"; shift ;;
      --launch) launch="$2"; shift ;;
      *) break ;;
    esac
    shift
  done
  local started=0
  standin_start "$@" || started=$?
  # standin_start installs its own EXIT trap; the suite's cleanup stops the server and then
  # removes the temporary folder.
  trap e2e_cleanup EXIT
  e2e_on_exit standin_stop
  [ "$started" -eq 0 ] || exit 1
  if [ -n "$no_ci" ]; then unset CI; fi
  if [ -n "$client" ]; then export VANTLE_ENDPOINT="$STANDIN_URL" VANTLE_TOKEN="$STANDIN_TOKEN"; fi
  if [ -n "$project" ]; then export VANTLE_PROJECT_ID="$project"; fi
  if [ -n "$launch" ]; then export VANTLE_LAUNCH_ID="$launch"; fi
}
