#!/usr/bin/env bash
# Builds the benchmarks in an optimised tree of their own, build/bench, which
# holds the programs too (build/bench/tools/rvo). Arguments go to the build,
# e.g. bench/build.sh --target engine_bench, or --target compare to run the
# language programs against their twins, --target compare_matplotlib for the
# noisy curve and --target compare_scene for the 3-D figures against
# matplotlib.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The figure comparisons' twins draw with matplotlib.
if ! dpkg -s python3-matplotlib >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq python3-matplotlib
fi
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DRVO_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)" "$@"
