#!/usr/bin/env bash
# Plants one breach of each kind into a copy of the tree and expects the layer check to fail with a
# line that names the planted file and the breach.
set -euo pipefail
: "${SOURCE_DIR:?}" "${PYTHON:=python3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"

fresh_copy() {
  rm -rf "$tree"
  mkdir -p "$tree/docs"
  for folder in src tests tools fuzz bench; do
    cp -r "$SOURCE_DIR/$folder" "$tree/"
  done
  cp "$SOURCE_DIR/docs/ARCHITECTURE.md" "$tree/docs/"
}

check_tree() { "$PYTHON" "$SOURCE_DIR/tools/check_layers.py" "$tree"; }

failures=0
# expect_breach <file> <line to append> <text the report must hold> [<extra file to create>]
expect_breach() {
  local file=$1 line=$2 want=$3 extra=${4:-}
  fresh_copy
  if [ -n "$extra" ]; then
    mkdir -p "$(dirname "$tree/$extra")"
    printf '#pragma once\n' >"$tree/$extra"
  fi
  printf '%s\n' "$line" >>"$tree/$file"
  local out status=0
  out=$(check_tree 2>&1) || status=$?
  if [ "$status" -ne 1 ] || ! grep -F -- "$file:" <<<"$out" | grep -qF -- "$want"; then
    echo "FAIL: planting '$line' in $file: status $status, wanted a line on $file with \"$want\" in:"
    echo "$out"
    failures=$((failures + 1))
    return
  fi
  echo "ok: $file: $line -> $want"
}

# The unchanged tree passes.
fresh_copy
check_tree

# file | planted line | what the report says | a file to create first ("" for none)
cases=(
  # Edges against the layer order and the declarations.
  'src/common/text.cpp|#include "commands/upload/upload.hpp"|goes up from layer '"'"'foundation'"'"'|'
  'src/http/transport.cpp|#include "api/service.hpp"|goes up from layer|'
  'src/commands/jobs/jobs.cpp|#include "commands/launches/launches.hpp"|sideways inside layer '"'"'commands'"'"'|'
  'src/logger/logger.cpp|#include "concurrency/context.hpp"|sideways inside layer '"'"'runtime'"'"'|'
  'src/junit/parse.cpp|#include "version/version.hpp"|vantle_junit does not declare vantle_version|'
  # junit's sources use the logger, its public header does not: a header that needs it must say so.
  'src/junit/junit.hpp|#include "logger/logger.hpp"|the public header needs vantle_logger|'
  # Angle brackets: a project header is no system header, and the edge is still checked.
  'src/commands/upload/upload.cpp|#include <common/text.hpp>|<common/text.hpp> is a project header|'
  'src/common/text.cpp|#include <commands/upload/upload.hpp>|goes up from layer '"'"'foundation'"'"'|'
  # A path with "..": refused, and the header it reaches is checked as well.
  'src/http/transport.cpp|#include "../api/service.hpp"|climbs with ".."|'
  'src/http/transport.cpp|#include "../api/service.hpp"|http -> api: goes up from layer|'
  # Two libraries of one folder: ci declares vantle_http_url, not the client (vantle_http).
  'src/ci/circle.cpp|#include "http/client.hpp"|vantle_ci does not declare vantle_http|'
  'src/http/url.cpp|#include "client.hpp"|vantle_http_url does not declare vantle_http|'
  # Another module'"'"'s internal header, also from the tests, the fuzzers and the benchmarks.
  'src/run_outcome/outcome.cpp|#include "watcher/processor.hpp"|src/watcher/processor.hpp is internal to vantle_watcher|'
  'tests/run_outcome/outcome_test.cpp|#include "watcher/processor.hpp"|src/watcher/processor.hpp is internal to vantle_watcher|'
  'fuzz/duration_fuzzer.cpp|#include "http/transport.hpp"|src/http/transport.hpp is internal to vantle_http|'
  'bench/pipeline/pipeline_bench.cpp|#include "watcher/processor.hpp"|src/watcher/processor.hpp is internal to vantle_watcher|'
  'src/main.cpp|#include "http/transport.hpp"|src/http/transport.hpp is internal to vantle_http|'
  # A folder that is no module, a header that does not exist.
  'src/common/text.cpp|#include "scratch/notes.hpp"|src/scratch/notes.hpp, which is in no module|src/scratch/notes.hpp'
  'src/common/text.cpp|#include "commands/shared.hpp"|src/commands/shared.hpp, which is in no module|src/commands/shared.hpp'
  'src/common/text.cpp|#include "nowhere/missing.hpp"|"nowhere/missing.hpp" is no header of the project|'
  # Outside src/: tests share through tests/support only; the stand-in server shares nothing.
  'tests/api/models_test.cpp|#include "watcher/pipeline_fixtures.hpp"|what several tests share lives in tests/support|'
  'tools/standin-server/state.cpp|#include "common/text.hpp"|the stand-in server includes src/common/text.hpp|'
  'tools/manpage/manpage.cpp|#include "http/transport.hpp"|src/http/transport.hpp is internal to vantle_http|'
)
for row in "${cases[@]}"; do
  IFS='|' read -r file line want extra <<<"$row"
  expect_breach "$file" "$line" "$want" "$extra"
done

# A module that no layer names.
fresh_copy
mkdir -p "$tree/src/scratch"
printf 'vantle_module(scratch SOURCES notes.cpp)\n' >"$tree/src/scratch/CMakeLists.txt"
printf '#include "common/text.hpp"\n' >"$tree/src/scratch/notes.cpp"
if out=$(check_tree 2>&1) || ! grep -qF "module 'scratch' is in no layer" <<<"$out"; then
  echo "FAIL: a module in no layer passed:"
  echo "$out"
  failures=$((failures + 1))
else
  echo "ok: a module in no layer"
fi

[ "$failures" -eq 0 ] || { echo "$failures planted breach(es) not caught"; exit 1; }
