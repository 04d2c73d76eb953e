#!/usr/bin/env bash
# Writes cmake/startup-order.txt, the functions of vantlectl that a bare start runs, for the
# linker to place side by side (cmake/StaticLibs.cmake says why). Run it on a release build
# after changes to what a start does; names it lists that a build no longer has are ignored, so
# a stale list only costs start-up time.
#
# Usage: cmake/startup-order.sh <vantlectl of a release build>   (needs valgrind and python3)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <vantlectl>" >&2; exit 2; }
program=$(realpath "$1")
out="$(dirname "$0")/startup-order.txt"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"

# Records every function the program runs for the given arguments (callgrind names functions by
# their symbols, as the linker's ordering file needs).
trace() {
  local name=$1
  shift
  env -i "PATH=$PATH" "HOME=$work/home" LANG=C.UTF-8 valgrind --tool=callgrind --demangle=no \
    --callgrind-out-file="$work/$name.cg" "$program" "$@" >/dev/null 2>"$work/$name.log" ||
    { cat "$work/$name.log" >&2; exit 1; }
}
trace version --version
trace ci-env -e http://127.0.0.1:9 -t x ci env

# The functions of `--version` first, then those `ci env` adds: the goal is the bare start, and
# its functions then share the fewest pages.
python3 - "$program" "$work/version.cg" "$work/ci-env.cg" >"$out" <<'PY'
import re, sys

program = sys.argv[1]
name_line = re.compile(r"^(c?)(ob|fn)=\((\d+)\)(?: (.*))?$")


def functions_run(path):
    names, objects, current_object, run = {"ob": {}, "fn": {}}, None, None, set()
    for line in open(path, encoding="utf-8", errors="replace"):
        match = name_line.match(line.rstrip("\n"))
        if not match:
            continue
        called, kind, number, name = match.groups()
        if name:
            names[kind][number] = name
        if called:
            continue
        if kind == "ob":
            current_object = names["ob"][number]
        elif current_object == program:
            run.add(names["fn"][number])
    # Addresses without a symbol and valgrind's own frames cannot be ordered.
    return {n for n in run if not n.startswith("0x") and not n.startswith("(")}


version = functions_run(sys.argv[2])
ci_env = functions_run(sys.argv[3]) - version
for name in sorted(version) + sorted(ci_env):
    print(name)
PY
echo "$out: $(wc -l <"$out") functions"
