#!/usr/bin/env bash
# Builds the linux preset (optimised, benchmarks included) and runs every benchmark in bench/ (one
# program per bench/NAME_bench.cpp). Each prints its results against a baseline measured in the
# same run. Extra arguments go to every benchmark, e.g. --benchmark_filter=...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash "$root/scripts/bootstrap.sh"
cmake --preset linux >/dev/null
cmake --build --preset linux --parallel "${VDM_JOBS:-$(nproc)}"

for source in "$root"/bench/*_bench.cpp; do
    benchmark=$(basename "$source" .cpp)
    printf '\n==== %s\n' "$benchmark"
    "$root/build/linux/bin/$benchmark" "$@"
done
