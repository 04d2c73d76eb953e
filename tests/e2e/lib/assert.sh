# Small assertion helpers for end-to-end suites. Source this first:
#   source "$E2E_LIB/assert.sh"
# It makes a fresh temporary folder ($E2E_TMP) with an empty home ($HOME), removed at exit.
set -u

: "${VANTLECTL:?VANTLECTL must name the built binary}"
E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/vantle-e2e.XXXXXX")
export HOME="$E2E_TMP/home"
mkdir -p "$HOME"
# Never let the caller's environment leak settings into a suite.
for var in $(env | grep -o '^VANTLE_[A-Z_]*' || true); do unset "$var"; done
# Nor let a suite run on GitHub Actions write its runs' summaries into the real job page.
unset GITHUB_STEP_SUMMARY
E2E_FAILURES=0
E2E_CLEANUPS=()

e2e_cleanup() {
  local fn
  for fn in "${E2E_CLEANUPS[@]+"${E2E_CLEANUPS[@]}"}"; do "$fn" || true; done
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

# Registers a function to run at exit (before the temporary folder is removed).
e2e_on_exit() { E2E_CLEANUPS+=("$1"); }

# run <args...>: runs vantlectl; sets $OUT, $ERR and $STATUS.
run() {
  OUT=$("$VANTLECTL" "$@" 2>"$E2E_TMP/stderr")
  STATUS=$?
  ERR=$(cat "$E2E_TMP/stderr")
}

fail() {
  echo "FAIL: $*" >&2
  echo "--- stdout ---" >&2; printf '%s\n' "${OUT-}" >&2
  echo "--- stderr ---" >&2; printf '%s\n' "${ERR-}" >&2
  E2E_FAILURES=$((E2E_FAILURES + 1))
}

assert_status() { [ "$STATUS" -eq "$1" ] || fail "status $STATUS, want $1 ${2-}"; }
assert_eq() { [ "$1" == "$2" ] || fail "got [$1], want [$2] ${3-}"; }
assert_out_contains() { grep -qF -- "$1" <<<"$OUT" || fail "stdout lacks [$1]"; }
assert_err_contains() { grep -qF -- "$1" <<<"$ERR" || fail "stderr lacks [$1]"; }
assert_out_lacks() { ! grep -qF -- "$1" <<<"$OUT" || fail "stdout has [$1]"; }
assert_err_lacks() { ! grep -qF -- "$1" <<<"$ERR" || fail "stderr has [$1]"; }
assert_out_matches() { grep -qE -- "$1" <<<"$OUT" || fail "stdout does not match /$1/"; }
assert_err_matches() { grep -qE -- "$1" <<<"$ERR" || fail "stderr does not match /$1/"; }

# Ends the suite: status 1 when any assertion failed.
# address_space_limit BYTES: sets LIMIT to the prlimit prefix that bounds the program's address
# space, or to nothing when the program does not start under the bound (a sanitizer build reserves
# terabytes of shadow memory): the memory checks then run unbounded and say so once.
address_space_limit() {
  LIMIT=(prlimit --as="$1")
  if ! "${LIMIT[@]}" "$VANTLECTL" --version >/dev/null 2>&1; then
    echo "SKIP the address-space limit: this build does not start under it (a sanitizer)"
    LIMIT=()
  fi
}

finish() {
  if [ "$E2E_FAILURES" -ne 0 ]; then
    echo "$E2E_FAILURES assertion(s) failed" >&2
    exit 1
  fi
  echo "all assertions passed"
  exit 0
}
