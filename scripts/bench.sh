#!/usr/bin/env bash
# Builds the linux preset (optimised, benchmarks included) and runs every benchmark in bench/ (one
# program per bench/NAME_bench.cpp). Each prints its results against a baseline measured in the
# same run. Extra arguments go to every benchmark program, e.g. --benchmark_filter=...; the browser
# benches (bench/NAME_bench.mjs, run by node with the programs' folder) take none of them.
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

for script in "$root"/bench/*_bench.mjs; do
    printf '\n==== %s\n' "$(basename "$script" .mjs)"
    if ! command -v node >/dev/null; then
        echo "skipped: node is not installed"
        continue
    fi
    status=0
    node "$script" "$root/build/linux/bin" || status=$?
    [ "$status" -eq 77 ] || [ "$status" -eq 0 ] || exit "$status"
done
