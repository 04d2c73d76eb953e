#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors, and runs every test:
# unit and end-to-end suites, the concurrent parts again under ThreadSanitizer, and the format check.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/install-deps.sh

echo "== build (warnings are errors)"
cmake -S . -B build/ci -DCMAKE_BUILD_TYPE=Debug -DVANTLE_WERROR=ON -DVANTLE_BUILD_BENCH=OFF >/dev/null
cmake --build build/ci -j"$jobs"

echo "== unit and end-to-end tests"
ctest --test-dir build/ci --output-on-failure -j"$jobs"

echo "== ThreadSanitizer: concurrency primitives and the watcher pipeline"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DVANTLE_SANITIZE=thread -DVANTLE_BUILD_BENCH=OFF \
  -DVANTLE_ONLY="common;logger;config;concurrency;api;http;tables;watcher" >/dev/null
for target in test_concurrency test_watcher; do
  if cmake --build build/tsan --target help | grep -q "^\.\.\. $target\$"; then
    cmake --build build/tsan --target "$target" -j"$jobs"
    dir=${target#test_}
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "build/tsan/tests/$dir/$target"
  fi
done

echo "== format check"
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror

echo "== all tests passed"
