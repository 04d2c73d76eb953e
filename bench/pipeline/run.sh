#!/bin/bash
# Runs the pipeline benchmark at limit 2 and limit 8 over 10,000 results with one attachment each.
# Usage: bench/pipeline/run.sh <build dir>   (build the target bench_pipeline first, Release)
set -euo pipefail
build=${1:?usage: run.sh <build dir>}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for limit in 2 8; do
  "$build/bench/pipeline/bench_pipeline" --results 10000 --limit "$limit" --dir "$work"
done
