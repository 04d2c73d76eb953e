#!/usr/bin/env bash
# Installs what is needed, builds the shipped configuration (the package's RelWithDebInfo build,
# libstdc++ and the other libraries linked in statically) with warnings as errors and runs every
# test on it: unit, end-to-end and lint suites and the package test, which packs the Debian package
# from that build and installs it. Then the whole suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer on a debug build, the concurrent parts under ThreadSanitizer, and the
# format check. Each stage prints its time, and the end a table of them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
started=$SECONDS
stage_started=$SECONDS
stage_title=""

stage_times=()

# stage <title>: ends the previous stage with its duration and announces the next.
stage() {
  if [ -n "$stage_title" ]; then
    echo "== $stage_title took $((SECONDS - stage_started)) s"
    stage_times+=("$(printf '%6d s  %s' $((SECONDS - stage_started)) "$stage_title")")
  fi
  stage_title=$1
  stage_started=$SECONDS
  echo "== $1"
}

stage "dependencies"
scripts/install-deps.sh

# The configuration the package is built from (docs/PACKAGING.md): RelWithDebInfo, whose default
# links libstdc++ and the other libraries into the program with --gc-sections. Said explicitly, as
# a tree configured before under another build type keeps its cached choice.
stage "shipped build: RelWithDebInfo, static libraries, warnings are errors"
cmake -S . -B build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTLE_STATIC_LIBS=ON -DVANTLE_WERROR=ON \
  -DVANTLE_PACKAGE_TEST=ON >/dev/null
cmake --build build/ci -j"$jobs"

stage "shipped build: whole suite, the package packed from it and installed"
ctest --test-dir build/ci --output-on-failure -j"$jobs"

# The whole suite once more over instrumented code: the program, every test binary and the
# stand-in server that the end-to-end scripts start. -O1 keeps the instrumented tests fast enough
# for the time limit; leaks count as failures (LeakSanitizer is on by default).
# The package test is not registered here (VANTLE_PACKAGE_TEST is off): an instrumented program
# needs the sanitizer runtimes the package does not declare; it has run above on the shipped build.
stage "AddressSanitizer and UndefinedBehaviorSanitizer: whole suite"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DVANTLE_SANITIZE=address -DVANTLE_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

# Only the binaries whose tests run threads against each other: the concurrency primitives, the
# watcher pipeline with its asynchronous uploader, and the HTTP client's token cache (its tests
# start the stand-in server, built here as their dependency).
stage "ThreadSanitizer: concurrency primitives, watcher pipeline, HTTP token cache"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DVANTLE_SANITIZE=thread -DVANTLE_BUILD_BENCH=OFF >/dev/null
tsan_targets=(test_concurrency test_watcher test_http)
cmake --build build/tsan --target "${tsan_targets[@]}" -j"$jobs"
# The binaries run outside CTest, so each gets its own limit (they take well under a minute): a
# lost wake-up fails the stage instead of holding CI to its end.
for target in "${tsan_targets[@]}"; do
  dir=${target#test_}
  echo "-- $target"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" timeout --kill-after=10 900 \
    "build/tsan/tests/$dir/$target"
done

stage "format check"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

stage "done"
echo "== all tests passed in $((SECONDS - started)) s on $jobs core(s):"
printf '%s\n' "${stage_times[@]}"
