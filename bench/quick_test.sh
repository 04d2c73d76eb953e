#!/usr/bin/env bash
# Runs the benchmark suite in its quick mode against the given binaries and checks that it
# completes and writes a well-formed results table. Makes no timing assertion.
# Usage: bench/quick_test.sh <vantlectl> <standin-server>
set -euo pipefail
client=${1:?usage: quick_test.sh <vantlectl> <standin-server>}
server=${2:?usage: quick_test.sh <vantlectl> <standin-server>}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! bash "$here/run.sh" --quick --vantlectl "$client" --server "$server" --out "$work/results.md" \
  >"$work/stdout" 2>"$work/stderr"; then
  cat "$work/stdout" "$work/stderr"
  echo "FAIL: run.sh --quick exited with an error"
  exit 1
fi
md=$work/results.md
errors=0
fail() { echo "FAIL: $*"; errors=$((errors + 1)); }

# The machine description.
for key in "date" "machine" "build type" "mode" "load average"; do
  grep -q "^- $key: ." "$md" || fail "no '$key' line in the machine description"
done

# The table: header, separator, then rows of five cells.
grep -qx '| Figure | Measured | Target | Comparison | Result |' "$md" || fail "no table header"
grep -qx '|---|---|---|---|---|' "$md" || fail "no table separator"
rows=$(grep '^| ' "$md" | grep -v '^| Figure |' || true)
while IFS= read -r row; do
  cells=$(awk -F' \\| ' '{ print NF }' <<<"${row#| }")
  [ "$cells" -eq 5 ] || fail "row without five cells: $row"
  result=$(awk -F' \\| ' '{ sub(/ \|$/, "", $5); print $5 }' <<<"${row#| }")
  case $result in
    pass) grep -Eq '^\| [^|]+ \| -?[0-9]' <<<"$row" || fail "passed row without a number: $row" ;;
    miss) grep -Eq '^\| [^|]+ \| (-?[0-9]|— )' <<<"$row" || fail "missed row without a number or a dash: $row" ;;
    info) ;;
    *) fail "result is '$result', not pass, miss or info: $row" ;;
  esac
done <<<"$rows"

# Every measurement has its judged row.
for figure in "start-up: vantlectl --version" "start-up: vantlectl ci env" \
  "small files, limit 2: wall" "small files, limit 8: wall" \
  "small files, limit 2: CPU per file" "small files, limit 8: CPU per file" \
  "large files (" "large files: client peak RSS" "watch rescans: client CPU" \
  "idle watch: client CPU" "growth: upload -l 8, 3000 files: CPU per file" \
  "growth: upload -l 8, 3000 files: peak RSS per file" \
  "growth: upload -l 8, 3000 files: system-call floor per file"; do
  grep -qF "| $figure" "$md" || fail "no row for '$figure'"
done

# The terminal shows the same rows.
grep -q '^Figure  *Measured  *Target  *Comparison  *Result' "$work/stdout" || fail "no table on standard output"

if [ "$errors" -gt 0 ]; then
  cat "$md"
  exit 1
fi
echo "bench quick mode: table well formed ($(wc -l <<<"$rows") rows)"
