#!/usr/bin/env bash
# Plants one breach of each kind into a copy of the tree and expects the layer check to name it.
set -euo pipefail
: "${SOURCE_DIR:?}" "${PYTHON:=python3}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/docs" "$work/tree/tools"
  cp -r "$SOURCE_DIR/src" "$work/tree/"
  cp "$SOURCE_DIR/docs/ARCHITECTURE.md" "$work/tree/docs/"
}

# expect_breach <file under src> <include to add> <text the report must hold>
expect_breach() {
  fresh_copy
  printf '#include "%s"\n' "$2" >>"$work/tree/src/$1"
  local out status=0
  out=$("$PYTHON" "$SOURCE_DIR/tools/check_layers.py" "$work/tree") || status=$?
  if [ "$status" -ne 1 ] || ! grep -qF -- "$3" <<<"$out"; then
    echo "FAIL: planting #include \"$2\" in src/$1: status $status, wanted \"$3\" in:" >&2
    echo "$out" >&2
    exit 1
  fi
  echo "ok: src/$1 including $2 -> $3"
}

# The unchanged tree passes.
fresh_copy
"$PYTHON" "$SOURCE_DIR/tools/check_layers.py" "$work/tree"

expect_breach common/text.cpp "commands/upload/upload.hpp" "goes up from layer 'foundation'"
expect_breach http/transport.cpp "api/service.hpp" "goes up from layer"
expect_breach commands/jobs/jobs.cpp "commands/launches/launches.hpp" "sideways inside layer 'commands'"
expect_breach logger/logger.cpp "concurrency/context.hpp" "sideways inside layer 'runtime'"
expect_breach junit/parse.cpp "version/version.hpp" "not declared in src/junit/CMakeLists.txt"
# junit's sources use the logger, its public header does not: a header that needs it must say so.
expect_breach junit/junit.hpp "logger/logger.hpp" "the public header needs it"
