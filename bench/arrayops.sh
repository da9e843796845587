#!/usr/bin/env bash
# The array operations a data script runs on whole arrays (sort, unique,
# find, ismember, max with its place, an elementwise expression, conv and
# interp1) against their NumPy twins, through bench/compare.sh: one table,
# each side pinned to one processor, the best of REPETITIONS runs.
# Use: bench/arrayops.sh RVO [REPETITIONS]
set -euo pipefail
here=$(dirname "$0")
LUA_PROGRAMS= NUMPY_PROGRAMS="sort unique find ismember maxplace elementwise conv interp1" NO_STARTUP=1 \
  exec "$here/compare.sh" "${1:?usage: arrayops.sh RVO [REPETITIONS]}" "${2:-7}"
