#!/usr/bin/env bash
# Builds the benchmarks in an optimised tree of their own, build/bench, which
# holds the programs too (build/bench/tools/rvo). Arguments go to the build,
# e.g. bench/build.sh --target engine_bench, or --target compare to run the
# language programs against their twins.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DRVO_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)" "$@"
