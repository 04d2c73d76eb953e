#!/usr/bin/env bash
# The program configures without what only the tests need: with cpp-httplib hidden from
# pkg-config and the tests off, configuring succeeds with the benchmarks and the package test off;
# with the tests on, it stops and names the missing library.
# Usage: configure_test.sh <cmake> <source dir>
set -uo pipefail
cmake=${1:?usage: configure_test.sh <cmake> <source dir>}
source_dir=${2:?usage: configure_test.sh <cmake> <source dir>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A pkg-config search path with every package of the machine's but cpp-httplib.
mkdir "$work/pc"
IFS=: read -ra pc_dirs <<<"$(pkg-config --variable pc_path pkg-config)"
for dir in "${pc_dirs[@]}"; do
  for pc in "$dir"/*.pc; do
    [ -e "$pc" ] && [ "$(basename "$pc")" != cpp-httplib.pc ] && ln -sf "$pc" "$work/pc/"
  done
done
export PKG_CONFIG_LIBDIR="$work/pc" PKG_CONFIG_PATH=""
pkg-config --exists cpp-httplib && fail "cpp-httplib is still visible to pkg-config"

# cache_value <build dir> <variable>
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

if "$cmake" -S "$source_dir" -B "$work/program" -DVANTLE_BUILD_TESTS=OFF >"$work/program.log" 2>&1; then
  [ "$(cache_value "$work/program" VANTLE_BUILD_BENCH)" = OFF ] || fail "benchmarks are on by default"
  [ "$(cache_value "$work/program" VANTLE_PACKAGE_TEST)" = OFF ] || fail "the package test is on by default"
else
  cat "$work/program.log"
  fail "configuring the program alone needs cpp-httplib"
fi

if "$cmake" -S "$source_dir" -B "$work/tests" >"$work/tests.log" 2>&1; then
  fail "configuring the tests without cpp-httplib succeeded"
elif ! grep -q "cpp-httplib" "$work/tests.log"; then
  cat "$work/tests.log"
  fail "configuring the tests without cpp-httplib did not name it"
fi

[ "$failures" -eq 0 ] || exit 1
echo "configure: the program alone needs no cpp-httplib; benchmarks and package test off by default"
