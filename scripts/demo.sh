#!/usr/bin/env bash
# The demo is completed once the upload command lands; for now it builds and shows the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTLE_BUILD_TESTS=OFF -DVANTLE_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo -j"$(nproc)" --target vantlectl
build/demo/src/vantlectl --version
echo "The upload demo is coming with the upload command."
