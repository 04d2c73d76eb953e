#!/usr/bin/env bash
# `auth login`: the account is checked, then endpoint and token replace the configuration file,
# owner-only, without ever showing the token.
source "$E2E_LIB/suite.sh"
standin_suite_begin --no-ci

config="$HOME/.vantle/config.yaml"
success="Successfully authorized as user [ci-bot]..."
mode_of() { stat -c %a "$1"; }
# Files other than the named ones in a folder (temporary files left behind).
leftovers() { find "$1" -mindepth 1 -maxdepth 1 ! -name "$2" | wc -l; }

# -- A trailing slash is dropped; the file holds exactly endpoint and token, owner-only.
run --endpoint "$STANDIN_URL/" --token "$STANDIN_TOKEN" auth login
assert_status 0 "(login)"
assert_eq "$OUT" "$success"
assert_eq "$(cat "$config")" "$(printf 'endpoint: %s\ntoken: %s' "$STANDIN_URL" "$STANDIN_TOKEN")"
assert_eq "$(mode_of "$config")" 600
assert_eq "$(standin_count /api/uaa/account/me GET)" 1 "(account checked)"
assert_eq "$(leftovers "$HOME/.vantle" config.yaml)" 0 "(no temporary file left)"

# -- Later runs need neither option.
run project get 1 --no-header --format Name
assert_status 0 "(a run with the stored login)"
assert_eq "$OUT" "web-shop"

# -- Over a file with other keys and wider permissions: only endpoint and token remain, 0600.
printf 'endpoint: %s/\ntoken: %s\nproject-id: 3\noutput: json\n' "$STANDIN_URL" "$STANDIN_TOKEN" >"$config"
chmod 644 "$config"
run auth login
assert_status 0 "(login from the file's own values)"
assert_eq "$OUT" "$success"
assert_eq "$(cat "$config")" "$(printf 'endpoint: %s\ntoken: %s' "$STANDIN_URL" "$STANDIN_TOKEN")"
assert_eq "$(mode_of "$config")" 600

# -- A rejected token: no success line, the file untouched (content, mode and inode).
printf 'endpoint: old\ntoken: old-token\nproject-id: 3\n' >"$config"
chmod 640 "$config"
before=$(stat -c '%i %a %Y' "$config")
run --endpoint "$STANDIN_URL" --token vt-wrong auth login
assert_status 1 "(rejected token)"
assert_out_lacks "Successfully authorized"
assert_eq "$(cat "$config")" "$(printf 'endpoint: old\ntoken: old-token\nproject-id: 3')"
assert_eq "$(stat -c '%i %a %Y' "$config")" "$before" "(file not touched)"

# -- VANTLE_CONFIG names the file written; the home file stays as it was.
other="$E2E_TMP/elsewhere/vantle.yaml"
mkdir -p "$(dirname "$other")"
VANTLE_CONFIG="$other" run --endpoint "$STANDIN_URL" --token vt-alice-token auth login
assert_status 0 "(login into VANTLE_CONFIG)"
assert_eq "$OUT" "Successfully authorized as user [alice]..."
assert_eq "$(cat "$other")" "$(printf 'endpoint: %s\ntoken: vt-alice-token' "$STANDIN_URL")"
assert_eq "$(mode_of "$other")" 600
assert_eq "$(stat -c '%i %a %Y' "$config")" "$before" "(home file untouched)"

# -- A configuration file that is a link is refused with where it points, link and target
# untouched; reading through the link still works.
dotfiles="$E2E_TMP/dotfiles"
mkdir -p "$dotfiles"
printf 'endpoint: %s\ntoken: %s\n' "$STANDIN_URL" "$STANDIN_TOKEN" >"$dotfiles/vantle.yaml"
chmod 644 "$dotfiles/vantle.yaml"
ln -sfn "../../dotfiles/vantle.yaml" "$config"
before=$(stat -c '%i %a %Y' "$dotfiles/vantle.yaml")
run --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" auth login
assert_status 1 "(login through a link)"
assert_err_contains "the configuration file $config is a symbolic link to ../../dotfiles/vantle.yaml: not written (name the file itself with --config or VANTLE_CONFIG)"
assert_out_lacks "Successfully authorized"
[ -L "$config" ] || fail "the link was replaced"
assert_eq "$(stat -c '%i %a %Y' "$dotfiles/vantle.yaml")" "$before" "(target untouched)"
assert_eq "$(leftovers "$HOME/.vantle" config.yaml)" 0 "(no temporary file)"
run project get 1 --no-header --format Name
assert_status 0 "(a run reads the linked file)"
assert_eq "$OUT" "web-shop"
# Naming the file itself works.
VANTLE_CONFIG="$dotfiles/vantle.yaml" run --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" auth login
assert_status 0 "(login into the link's target named directly)"
assert_eq "$(mode_of "$dotfiles/vantle.yaml")" 600
rm "$config"

# -- A FIFO in the file's place is refused at once (no wait for a writer), and left as it is.
mkfifo "$config"
OUT=$(timeout 10 "$VANTLECTL" --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" auth login 2>"$E2E_TMP/stderr")
STATUS=$?
ERR=$(cat "$E2E_TMP/stderr")
assert_status 1 "(login over a FIFO)"
assert_err_contains "failed reading config: read $config: a FIFO, not a regular file"
[ -p "$config" ] || fail "the FIFO was replaced"
rm "$config"

# -- A write that fails (no file may grow: ulimit -f 0) leaves the old file whole.
printf 'endpoint: keep\ntoken: keep-token\n' >"$config"
OUT=$( (ulimit -f 0; trap '' XFSZ; exec "$VANTLECTL" --endpoint "$STANDIN_URL" --token "$STANDIN_TOKEN" auth login) 2>&1)
STATUS=$?
ERR="$OUT"
assert_status 1 "(write failure)"
assert_out_contains "unable to write configuration"
assert_out_lacks "Successfully authorized"
assert_eq "$(cat "$config")" "$(printf 'endpoint: keep\ntoken: keep-token')" "(old file intact)"
assert_eq "$(leftovers "$HOME/.vantle" config.yaml)" 0 "(temporary file removed)"

# -- The token is never shown, not even at the most verbose log level or on failure.
secret="vt-alice-laptop-token"
run --endpoint "$STANDIN_URL" --token "$secret" --log TRACE auth login
assert_status 0 "(verbose login)"
assert_out_lacks "$secret"
assert_err_lacks "$secret"
run --endpoint "$STANDIN_URL" --token "$secret-x" --log TRACE auth login
assert_out_lacks "$secret"
assert_err_lacks "$secret"

# -- Without a token nothing is asked and nothing written.
rm -f "$config"
run --endpoint "$STANDIN_URL" auth login
assert_status 1 "(no token)"
assert_err_contains "provide token using --token flag"
[ ! -e "$config" ] || fail "a file was written without a token"

finish
