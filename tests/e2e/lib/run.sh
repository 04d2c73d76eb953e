#!/usr/bin/env bash
# Runs end-to-end suites by hand against a build tree, with the variables CTest gives them:
#   tests/e2e/lib/run.sh <build dir> <suite>...      e.g. tests/e2e/lib/run.sh build/dev watch_wrapper
# A suite is a script name in tests/e2e, with or without ".sh". Prints each suite's output and
# ends with the status of the last suite that failed (0 when all passed).
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 <build dir> <suite>..." >&2
  exit 2
fi
lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
e2e=$(dirname "$lib")
build=$(cd "$1" && pwd) || exit 2
shift
export VANTLECTL="$build/src/vantlectl"
export STANDIN_SERVER="$build/tools/standin-server/standin-server"
export E2E_LIB="$lib"
SOURCE_DIR=$(dirname "$(dirname "$e2e")")
export SOURCE_DIR
for program in "$VANTLECTL" "$STANDIN_SERVER"; do
  if [ ! -x "$program" ]; then
    echo "$0: $program is not built: cmake --build $build --target vantlectl standin-server" >&2
    exit 2
  fi
done
status=0
for suite in "$@"; do
  script="$e2e/${suite%.sh}.sh"
  if [ ! -f "$script" ]; then
    echo "$0: no suite $script" >&2
    status=2
    continue
  fi
  echo "== ${suite%.sh}"
  bash "$script" || status=$?
done
exit "$status"
