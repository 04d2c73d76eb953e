#!/usr/bin/env bash
# Install every Debian package the project needs to build, test, benchmark and demo.
# Idempotent and quiet when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git ca-certificates lld valgrind
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libyaml-cpp-dev libre2-dev
  libfmt-dev libexpected-dev libcpp-httplib-dev libexpat1-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-format openssl curl jq python3 tmux zsh fish hyperfine time bash-completion
  dpkg-dev file man-db groff-base cmark-gfm
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >/dev/null
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
