#!/usr/bin/env bash
# Builds the Debian package with cpack from a build tree, installs it with dpkg, uses what it
# installed (the program, the manual page, the shell completions) and removes it again, so the
# machine is left as it was. It changes the machine's packages, so it runs only as root with dpkg;
# anywhere else it prints SKIPPED and succeeds.
# Usage: package_test.sh <build dir> [cpack] [cmake]
set -uo pipefail
build=${1:?usage: package_test.sh <build dir> [cpack] [cmake]}
cpack=${2:-cpack}
cmake=${3:-cmake}
package=vantlectl

skip() {
  echo "SKIPPED: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "installs a package on the machine: run as root"
command -v dpkg >/dev/null || skip "dpkg is not available"
command -v dpkg-deb >/dev/null || skip "dpkg-deb is not available"
# Never replace or remove a vantlectl that was there before.
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
  skip "the package $package is already installed on this machine"
fi
[ -e /usr/bin/vantlectl ] && skip "/usr/bin/vantlectl exists and does not belong to this test"
[ -f "$build/CPackConfig.cmake" ] || { echo "FAIL: no CPackConfig.cmake in $build"; exit 1; }

tmp=$(mktemp -d)
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then
    dpkg -r "$package" >/dev/null 2>&1 || echo "WARNING: could not remove $package"
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- build the package ---
# Installing builds nothing itself: bring what the package holds up to date (a no-op after a full
# build), but none of the tests.
if ! "$cmake" --build "$build" --target vantlectl vantlectl_install_files >"$tmp/build.log" 2>&1; then
  cat "$tmp/build.log"
  echo "FAIL: could not build the program and its install files"
  exit 1
fi
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
deb=$(find "$tmp/out" -maxdepth 1 -name '*.deb' | head -n 1)
[ -n "$deb" ] || { cat "$tmp/cpack.log"; echo "FAIL: cpack made no .deb"; exit 1; }
echo "built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$package" ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "2.16.0" ] || fail "Version is '$(field Version)', want 2.16.0"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$(field Architecture)'"
for name in Maintainer Description Section; do
  [ -n "$(field "$name")" ] || fail "the control field $name is empty"
done

# Depends must name the package of every shared library the program needs, read from the program
# itself, so a new library that the package forgets is caught.
depends=$(field Depends)
# Whether Depends names the package; entries are "name", "name (>= version)" or alternatives.
depends_has() {
  tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g' | grep -qx "$1"
}
dpkg-deb -x "$deb" "$tmp/root"
program="$tmp/root/usr/bin/vantlectl"
[ -x "$program" ] || { echo "FAIL: the package has no /usr/bin/vantlectl"; exit 1; }
needed=$(objdump -p "$program" | awk '/NEEDED/ { print $2 }')
# The package that holds a library of this machine's own architecture: another architecture's
# copy of it (libc6-i386's /lib32/libm.so.6) is not what the program loads.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
owner_of() {
  dpkg -S "*/$multiarch/$1" 2>/dev/null | grep -v '^diversion' | head -n 1 | cut -d: -f1
}
[ -n "$needed" ] || fail "objdump found no NEEDED library in the program"
for soname in $needed; do
  owner=$(owner_of "$soname")
  if [ -z "$owner" ]; then
    fail "no installed package provides $soname"
    continue
  fi
  if ! depends_has "$owner"; then
    fail "Depends '$depends' lacks $owner (for $soname)"
  fi
done

# libcurl and libcrypto are opened at run time, so they are no NEEDED entries: their packages must
# be named all the same.
if grep -q '^libcurl' <<<"$needed"; then
  fail "the program links libcurl at start instead of opening it on first use"
fi
for soname in libcurl.so.4 libcrypto.so.3; do
  owner=$(owner_of "$soname")
  if [ -z "$owner" ]; then
    fail "no installed package provides $soname"
  elif ! depends_has "$owner"; then
    fail "Depends '$depends' lacks $owner (for $soname, opened at run time)"
  fi
done

# --- install it ---
if ! dpkg -i "$deb" >"$tmp/dpkg.log" 2>&1; then
  cat "$tmp/dpkg.log"
  # A half-installed package is removed by the clean-up as well.
  installed=1
  echo "FAIL: dpkg could not install the package"
  exit 1
fi
installed=1

# The program creates its configuration folder in HOME; keep it out of the machine's homes.
export HOME="$tmp/home"
mkdir -p "$HOME"

version=$(/usr/bin/vantlectl --version 2>&1)
[ "$version" = "vantlectl version 2.16.0" ] || fail "vantlectl --version printed '$version'"

# A command that needs the network finds libcurl: it fails only because nothing listens there.
reply=$(/usr/bin/vantlectl project list --endpoint http://127.0.0.1:1 --token x 2>&1)
case "$reply" in
  *"cannot load the HTTP library"*) fail "the installed program cannot load libcurl: $reply" ;;
  *"127.0.0.1"*) ;;
  *) fail "project list against a closed port printed '$reply'" ;;
esac

man_path=$(man -w vantlectl 2>&1)
case "$man_path" in
  /usr/share/man/man1/vantlectl.1*) ;;
  *) fail "man -w vantlectl gave '$man_path'" ;;
esac
if ! MANWIDTH=100 man -P cat vantlectl 2>/dev/null | grep -q "vantlectl launch list"; then
  fail "man vantlectl does not show the launch commands"
fi

# The zsh and fish scripts are where those shells look for vendor completions.
for file in /usr/share/zsh/vendor-completions/_vantlectl \
  /usr/share/fish/vendor_completions.d/vantlectl.fish; do
  dpkg -L "$package" | grep -qx "$file" || fail "the package does not install $file"
  [ -s "$file" ] || fail "$file is missing or empty"
done

# zsh and fish find them there by themselves: zsh's compinit through its function path, fish
# through its vendor completions folder (and then completes with the installed program).
if command -v zsh >/dev/null; then
  zsh_function=$(env -i HOME="$HOME" PATH=/usr/bin:/bin zsh -f -c \
    'autoload -U compinit && compinit -u -D && print -r -- "${_comps[vantlectl]}"' 2>&1)
  [ "$zsh_function" = "_vantlectl" ] || fail "zsh's compinit did not find _vantlectl: '$zsh_function'"
else
  fail "zsh is not installed (scripts/install-deps.sh installs it)"
fi
if command -v fish >/dev/null; then
  fish_reply=$(env -i HOME="$HOME" PATH=/usr/bin:/bin fish -c 'complete -C "vantlectl la"' 2>&1)
  [ "$fish_reply" = "launch" ] || fail "fish completed 'vantlectl la' to '$fish_reply'"
else
  fail "fish is not installed (scripts/install-deps.sh installs it)"
fi

# Completes the words in bash with the installed script and prints the candidates, one a line.
complete_words() {
  local cword=$1
  shift
  # Only the system's folders on PATH, so the script finds the installed program, not a build.
  PATH=/usr/bin:/bin bash --norc --noprofile -c '
    source /usr/share/bash-completion/completions/vantlectl || exit 2
    spec=$(complete -p vantlectl) || exit 3
    fn=$(sed -n "s/.*-F \([^ ]*\).*/\1/p" <<<"$spec")
    [ -n "$fn" ] || exit 4
    COMP_WORDS=("$@")
    COMP_CWORD='"$cword"'
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    "$fn" vantlectl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"
  ' completion "$@"
}
check_completion() {
  local want=$1 cword=$2
  shift 2
  local got
  got=$(complete_words "$cword" "$@" | paste -sd' ')
  [ "$got" = "$want" ] || fail "completing '$*' gave '$got', want '$want'"
}
check_completion "launch" 1 vantlectl la
check_completion "list" 2 vantlectl launch li
check_completion "--http-limit --http-timeout" 1 vantlectl --http-
check_completion "close" 2 vantlectl launch cl
check_completion "--project-id" 3 vantlectl launch list --proj

# --- remove it: nothing of it stays behind ---
if dpkg -r "$package" >"$tmp/remove.log" 2>&1; then
  installed=0
  for file in /usr/bin/vantlectl /usr/share/bash-completion/completions/vantlectl \
    /usr/share/zsh/vendor-completions/_vantlectl /usr/share/fish/vendor_completions.d/vantlectl.fish; do
    [ -e "$file" ] && fail "$file is still there after dpkg -r"
  done
  ls /usr/share/man/man1/vantlectl.1* >/dev/null 2>&1 && fail "the manual page is still there after dpkg -r"
else
  cat "$tmp/remove.log"
  fail "dpkg -r $package failed"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package: built, installed, used and removed"
