#!/usr/bin/env bash
# A mistyped command word still prints the help with status 0, and one line on stderr names the
# command it was probably meant to be; words close to nothing and arguments of commands stay quiet.
source "$E2E_LIB/assert.sh"

# args | the line on stderr ("" for none) | a line of the help that must be on stdout
cases=(
  'lanuch list|unknown command "lanuch"; did you mean "launch"?|Available Commands:'
  'launch lst|unknown command "lst"; did you mean "list"?|  vantlectl launch [command]'
  'lauch -h|unknown command "lauch"; did you mean "launch"?|Available Commands:'
  'project lits --project-id 3|unknown command "lits"; did you mean "list"?|  vantlectl project [command]'
  'completion zhs|unknown command "zhs"; did you mean "zsh"?|  vantlectl completion [command]'
  'help lanuch|unknown command "lanuch"; did you mean "launch"?|Unknown help topic [lanuch]'
  'xyzzy||  vantlectl [command]'
  'launch qqq||  vantlectl launch [command]'
  '__complet||  vantlectl [command]'
)
for c in "${cases[@]}"; do
  IFS='|' read -r args want_err want_out <<<"$c"
  # shellcheck disable=SC2086
  run $args
  assert_status 0 "$args"
  assert_eq "$ERR" "$want_err" "stderr of [$args]"
  assert_out_contains "$want_out"
done

# A word after a command that takes arguments is an argument, however close to a command name.
run completion bash lanuch
assert_status 0 "completion bash with a stray argument"
assert_out_contains "complete -o default -F __vantlectl_complete vantlectl"
assert_eq "$ERR" "" "an argument is not an unknown command"
run launch get lanuch
assert_status 1 "launch get without a server"
assert_err_lacks "unknown command"

finish
