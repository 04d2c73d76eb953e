#!/usr/bin/env bash
# The command frame as the user meets it: help, version, stray words, option errors and global
# options placed anywhere on the line.
source "$E2E_LIB/assert.sh"

# A bare call prints the root help, exits 0 and leaves the configuration folder behind.
run
assert_status 0 "bare call"
assert_out_contains "vantlectl is a command line interface (CLI) for the Vantle EE API"
assert_out_contains "Usage:"
assert_out_contains 'Use "vantlectl [command] --help" for more information about a command.'
assert_eq "$ERR" "" "bare call prints nothing on stderr"
[ -d "$HOME/.vantle" ] || fail "no .vantle folder in the home directory"
assert_eq "$(stat -c %a "$HOME/.vantle")" "755" "mode of .vantle"

for flag in --version -v; do
  run "$flag"
  assert_status 0 "$flag"
  assert_eq "$OUT" "vantlectl version 2.16.0" "$flag"
done

# Words that name no command print the help of the last command found, with status 0.
run nothing here
assert_status 0 "unknown word after the program"
assert_out_contains "Available Commands:"
assert_eq "$ERR" "" "unknown words are not an error"
run completion nonsense
assert_status 0 "unknown word after a group"
assert_out_contains "Usage:
  vantlectl completion [command]"

run help completion bash
assert_status 0 "help command"
assert_out_contains "Generate the autocompletion script for the bash shell."

# An option error in the selected command: "Error:" and the usage on stderr, then the fatal line.
for args in "completion bash --bogus" "completion bash --http-timeout 30" "completion bash --version"; do
  # shellcheck disable=SC2086
  run $args
  assert_status 1 "$args"
  assert_err_matches "^Error: (unknown flag: --bogus|invalid argument \"30\" for \"--http-timeout\" flag: time: missing unit in duration \"30\"|unknown flag: --version)$"
  assert_err_contains "Usage:
  vantlectl completion bash [flags]"
  assert_err_matches '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} (unknown flag|invalid argument)'
  assert_eq "$OUT" "" "$args prints nothing on stdout"
done

# The same error while a parent parses its options on the way points to the root help instead,
# also when a value word stands between the parent and the subcommand.
run --http-timeout 30 completion bash
assert_status 1 "malformed duration before the subcommand"
assert_err_contains 'Error: invalid argument "30" for "--http-timeout" flag: time: missing unit in duration "30"
Run '"'"'vantlectl --help'"'"' for usage.'
assert_err_lacks "Usage:"
for args in "launch -p 1 list" "launch --bogus 1 list" "-x 1 launch list"; do
  # shellcheck disable=SC2086
  run $args
  assert_status 1 "$args"
  # Three lines: the error, the pointer to the root help, the fatal line.
  assert_eq "$(wc -l <<<"$ERR" | tr -d ' ')" 3 "$args: lines on stderr"
  assert_eq "$(sed -n 2p <<<"$ERR")" "Run 'vantlectl --help' for usage." "$args"
  assert_err_matches '^Error: unknown (shorthand flag: .(p|x). in -(p|x)|flag: --bogus)$'
  assert_err_matches '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} unknown (shorthand )?flag'
  assert_eq "$OUT" "" "$args prints nothing on stdout"
done

# A global option before, between or after the command names has the same effect.
run completion bash
plain="$OUT"
for args in "--http-timeout 30s completion bash" "completion --http-timeout 30s bash" \
            "completion bash --http-timeout=30s" "-o json completion bash" "completion bash -ojson"; do
  # shellcheck disable=SC2086
  run $args
  assert_status 0 "$args"
  assert_eq "$OUT" "$plain" "$args"
done

finish
