#!/usr/bin/env bash
# Installs what is missing, builds the optimised tree and starts the
# demonstration program: in a window when there is a display, else on a
# virtual X server, where its first paint is saved as build/release/demo.png.
# With arguments, the console host runs them instead (a program file).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DRVO_TESTS=OFF -DRVO_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
if [ $# -gt 0 ]; then
  exec build/release/tools/rvo "$@"
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/release/shell/korvatil-demo
fi
exec bash scripts/headless-demo.sh build/release
