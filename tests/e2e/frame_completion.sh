#!/usr/bin/env bash
# The bash completion script, sourced into a real bash, completes command names and options.
source "$E2E_LIB/assert.sh"

script="$E2E_TMP/completion.bash"
"$VANTLECTL" completion bash >"$script" || fail "completion bash failed"

# complete <word>...: runs the completion function on the words (the last one is being completed)
# in a fresh bash that sourced the script, and prints the candidates one per line.
complete_words() {
  bash --norc --noprofile -c '
    source "$1"
    complete -p vantlectl >/dev/null || { echo "no completion registered"; exit 1; }
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    fn=$(complete -p vantlectl | sed -n "s/.*-F \([^ ]*\).*/\1/p")
    "$fn" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' bash "$script" "$VANTLECTL" "$@"
}

OUT=$(bash --norc -c 'source "$1"; complete -p vantlectl' bash "$script")
assert_out_contains "complete -o default -F __vantlectl_complete vantlectl"

check() {
  local expected="$1"
  shift
  OUT=$(complete_words "$@")
  ERR=""
  assert_eq "$OUT" "$expected" "completing [$*]"
}

# Every visible command is offered; the hidden one is not.
OUT=$(complete_words "")
assert_out_matches '^completion$'
assert_out_matches '^help$'
assert_out_lacks "__complete"
check "completion" "comp"
check $'bash\nfish\npowershell\nzsh' "completion" ""
check "zsh" "completion" "z"
check $'--http-limit\n--http-timeout' "--http"
check $'--http-limit\n--http-timeout' "completion" "bash" "--ht"
check "" "--http-timeout" ""          # a value is expected there, not a name
check $'bash\nfish\npowershell\nzsh' "--log" "debug" "completion" ""
check $'bash\nfish\npowershell\nzsh' "help" "completion" ""

finish
