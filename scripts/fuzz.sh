#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) and
# runs each for a bounded time on a copy of its committed corpus.
#
#   scripts/fuzz.sh [seconds per target]      (default 60)
#
# Environment: BUILD_DIR (default build-fuzz), FUZZ_JOBS (build jobs, default 2),
# FUZZ_TARGETS (names to run, default all). A finding leaves its input as
# $BUILD_DIR/findings/<target>/crash-* and makes the script exit with status 1.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-fuzz}"
targets="${FUZZ_TARGETS:-config_text ci_env expand_env duration record reply junit}"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DVANTLE_FUZZ=ON -DVANTLE_BUILD_TESTS=OFF -DVANTLE_BUILD_BENCH=OFF >/dev/null
for target in $targets; do
  cmake --build "$build" --target "${target}_fuzzer" -j "${FUZZ_JOBS:-2}"
done

status=0
for target in $targets; do
  work="$build/corpus/$target"
  findings="$build/findings/$target"
  mkdir -p "$work" "$findings"
  cp -n "$root/fuzz/corpus/$target/"* "$work/" 2>/dev/null || true
  echo "== $target: ${seconds}s"
  if ! "$build/fuzz/${target}_fuzzer" "$work" -max_total_time="$seconds" -max_len=65536 \
      -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$findings/" -print_final_stats=1 \
      2>"$build/$target.log"; then
    echo "!! $target found a fault, see $findings and $build/$target.log"
    status=1
  fi
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|^Done" \
    "$build/$target.log" || true
done
exit $status
