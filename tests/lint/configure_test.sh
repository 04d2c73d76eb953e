#!/usr/bin/env bash
# What configuring needs and registers by default. A tree configured with the defaults registers
# neither the benchmark check nor the test that installs the package with dpkg (VANTLE_PACKAGE_TEST
# does). The program configures without what only the tests need: with cpp-httplib hidden from
# pkg-config and the tests off, configuring succeeds; with the tests on, it stops and names the
# missing library.
# Usage: configure_test.sh <cmake> <ctest> <source dir>
set -uo pipefail
usage="usage: configure_test.sh <cmake> <ctest> <source dir>"
cmake=${1:?$usage}
ctest=${2:?$usage}
source_dir=${3:?$usage}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# registered <build dir>: the names of the tests the tree registers before anything is built.
registered() { "$ctest" --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p'; }

if "$cmake" -S "$source_dir" -B "$work/default" >"$work/default.log" 2>&1; then
  tests=$(registered "$work/default")
  grep -qx "package.manpage_format" <<<"$tests" || fail "the default tree lists no package.manpage_format"
  grep -qx "package" <<<"$tests" && fail "the default tree registers the dpkg package test"
  grep -qx "bench.quick" <<<"$tests" && fail "the default tree registers the benchmark check"
else
  cat "$work/default.log"
  fail "configuring with the defaults failed"
fi
if "$cmake" -S "$source_dir" -B "$work/default" -DVANTLE_PACKAGE_TEST=ON >"$work/package.log" 2>&1; then
  registered "$work/default" | grep -qx "package" || fail "VANTLE_PACKAGE_TEST=ON registers no package test"
else
  cat "$work/package.log"
  fail "configuring with VANTLE_PACKAGE_TEST=ON failed"
fi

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
echo "configure: no benchmark or dpkg test by default; the program alone needs no cpp-httplib"
