#!/usr/bin/env bash
# The zsh and fish completion scripts, loaded into real interactive shells under tmux the way the
# README and the package load them, complete a line to what the bash script completes it to.
source "$E2E_LIB/assert.sh"

for tool in tmux zsh fish; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL: $tool is not installed; scripts/install-deps.sh installs it" >&2
    exit 1
  fi
done

# The shells find the program on PATH, as a user's would, and run in a folder with one file whose
# name starts like a command: file names are offered only when no command or option fits.
bin="$E2E_TMP/bin"
work="$E2E_TMP/work"
mkdir -p "$bin" "$work" "$E2E_TMP/zsh-functions" "$E2E_TMP/fish-completions"
ln -s "$VANTLECTL" "$bin/vantlectl"
touch "$work/lab-notes.txt"
"$VANTLECTL" completion zsh >"$E2E_TMP/zsh-functions/_vantlectl" || fail "completion zsh failed"
"$VANTLECTL" completion fish >"$E2E_TMP/fish-completions/vantlectl.fish" || fail "completion fish failed"

# Each shell starts with a start-up file that sets a plain prompt and loads the script one way.
prompt="READY>"
startup() {
  local shell=$1 load=$2 file="$E2E_TMP/startup-$1-$2"
  case "$shell/$load" in
    bash/source)
      printf '%s\n' "PS1='$prompt '" 'source <(vantlectl completion bash)' >"$file" ;;
    zsh/*)
      mkdir -p "$file"
      {
        echo "PS1='$prompt '"
        # From the function path, as the package installs it; or sourced, as the README says.
        [ "$load" = fpath ] && echo "fpath=('$E2E_TMP/zsh-functions' \$fpath)"
        echo 'autoload -U compinit && compinit -u -D'
        [ "$load" = source ] && echo 'source <(vantlectl completion zsh)'
      } >"$file/.zshrc" ;;
    fish/*)
      {
        echo 'set -g fish_greeting'
        echo 'set -g fish_autosuggestion_enabled 0'  # no grey suggestion text on the line
        echo "function fish_prompt; echo -n '$prompt '; end"
        # From a completions folder, as the package installs it; or sourced, as the README says.
        [ "$load" = folder ] && echo "set -p fish_complete_path '$E2E_TMP/fish-completions'"
        [ "$load" = source ] && echo 'vantlectl completion fish | source'
      } >"$file" ;;
  esac
  echo "$file"
}

tmux_socket="$E2E_TMP/tmux.sock"
tmux_() { tmux -S "$tmux_socket" -f /dev/null "$@"; }
stop_tmux() { tmux_ kill-server 2>/dev/null; }
e2e_on_exit stop_tmux

# The last non-empty line of the shell's screen: the line being edited.
edited_line() {
  tmux_ capture-pane -p -t "$1" | grep -v '^[[:space:]]*$' | tail -n 1 | sed 's/[[:space:]]*$//'
}

# wait_line <session> <text> [seconds]: waits until the edited line is exactly <text>; fails after
# the time limit (start-up on a busy machine takes seconds, so nothing relies on a fixed pause).
wait_line() {
  local session=$1 want=$2 limit=${3:-30}
  local deadline=$((SECONDS + limit))
  while [ "$SECONDS" -lt "$deadline" ]; do
    [ "$(edited_line "$session")" = "$want" ] && return 0
    sleep 0.1
  done
  return 1
}

start_shell() {
  local shell=$1 load=$2 session="$1-$2" file
  file=$(startup "$shell" "$load")
  local -a command
  case "$shell" in
    bash) command=(bash --noprofile --rcfile "$file" -i) ;;
    zsh) command=(env ZDOTDIR="$file" zsh -i) ;;
    fish) command=(fish --no-config -C "source '$file'") ;;
  esac
  tmux_ new-session -d -s "$session" -c "$work" -x 160 -y 40 \
    env -i HOME="$HOME" PATH="$bin:/usr/bin:/bin" TERM=screen LANG=C.UTF-8 "${command[@]}"
  wait_line "$session" "$prompt" 60
}

# complete_line <session> <typed> <want>: types the words and a tab, waits for the line to settle,
# then types X so that a blank the completion added shows; prints the edited line and clears it.
complete_line() {
  local session=$1 typed=$2 want=$3
  local settled=${want%X}
  settled=${settled% }  # the screen shows no trailing blank
  tmux_ send-keys -t "$session" -l "$typed"
  tmux_ send-keys -t "$session" Tab
  # The expected line is waited for; a wrong completion shows after the time limit.
  wait_line "$session" "$prompt $settled" 20
  tmux_ send-keys -t "$session" -l X
  wait_line "$session" "$prompt $want" 5
  edited_line "$session"
  tmux_ send-keys -t "$session" C-c
  if ! wait_line "$session" "$prompt" 20; then
    tmux_ send-keys -t "$session" C-u
  fi
}

# typed | the line after a tab and an X. File names come only when no command or option fits.
cases=(
  "vantlectl la|vantlectl launch X"
  "vantlectl launch list --pro|vantlectl launch list --project-id X"
  "vantlectl launch --pro|vantlectl launch --proX"  # the group has no such option: nothing
  "vantlectl upload lab|vantlectl upload lab-notes.txt X"
)

for shell_load in bash/source zsh/fpath zsh/source fish/folder fish/source; do
  shell=${shell_load%/*}
  load=${shell_load#*/}
  session="$shell-$load"
  if ! start_shell "$shell" "$load"; then
    OUT=$(tmux_ capture-pane -p -t "$session" 2>&1)
    ERR=""
    fail "$shell ($load) showed no prompt"
    continue
  fi
  for c in "${cases[@]}"; do
    typed=${c%%|*}
    want=${c#*|}
    OUT=$(complete_line "$session" "$typed" "$want")
    ERR=$(tmux_ capture-pane -p -t "$session")
    assert_eq "$OUT" "$prompt $want" "$shell ($load): tab after [$typed]"
  done
done

finish
