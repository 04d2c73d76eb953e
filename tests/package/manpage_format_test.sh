#!/usr/bin/env bash
# The generated manual page formats without a single warning, its NAME line is one that whatis and
# apropos can index, and the formatted page shows what a reader looks for.
# Usage: manpage_format_test.sh <vantlectl.1 or vantlectl.1.gz>
set -uo pipefail
page=${1:?usage: manpage_format_test.sh <page>}

if ! command -v groff >/dev/null || ! command -v lexgrog >/dev/null; then
  echo "SKIPPED: groff or lexgrog (packages groff-base, man-db) is not installed"
  exit 0
fi
[ -s "$page" ] || { echo "FAIL: no page at $page"; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

zcat -f "$page" >"$tmp/vantlectl.1"
# -ww: every warning; -z: format only. Any diagnostic means a malformed request or escape.
LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 "$tmp/vantlectl.1" 2>"$tmp/warnings"
if [ -s "$tmp/warnings" ]; then
  fail "groff reports problems:"
  sed 's/^/  /' "$tmp/warnings"
fi

whatis_line=$(lexgrog "$tmp/vantlectl.1" 2>&1)
case "$whatis_line" in
  *'"vantlectl - '*) ;;
  *) fail "lexgrog cannot read the NAME section: $whatis_line" ;;
esac

LC_ALL=C.UTF-8 MANWIDTH=100 groff -man -Tutf8 -P-cbou "$tmp/vantlectl.1" >"$tmp/text" 2>/dev/null
for want in "NAME" "SYNOPSIS" "DESCRIPTION" "COMMANDS" "GLOBAL OPTIONS" "ENVIRONMENT" "FILES" \
  "EXIT STATUS" "vantlectl launch list [flags]" "vantlectl completion bash [flags]" \
  "--http-timeout duration" "VANTLE_HTTP_TIMEOUT" "~/.vantle/config.yaml"; do
  grep -qF -- "$want" "$tmp/text" || fail "the formatted page lacks: $want"
done
grep -qF "__complete" "$tmp/text" && fail "the hidden completion command is on the page"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "manual page: formats cleanly and lists commands, options, variables and files"
