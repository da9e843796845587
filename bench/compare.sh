#!/usr/bin/env bash
# Times the language-level benchmark programs through the console host against
# their twins, Lua 5.4 for the programs of the interpreter and NumPy for those
# of arrays, in one run, and prints one table: each side's best time of several
# repetitions and rvo's time over the peer's.
#
# Each side times only the work, in one process: the program's setup runs
# once, untimed, and bench(d) runs REPETITIONS times; start-up and the data
# are not counted. rvo and NumPy read a wall clock, Lua its processor time
# (it has no finer wall clock), so run this on a quiet machine. Both sides
# run on one processor, the first this script may use (CPU=N picks another,
# CPU= none): the processors of a virtual machine can differ in speed by half.
# The last rows are bench/startup.sh's: `rvo -e 1` against `lua5.4 -e ''` and
# `python3 -c 1`, the median of 50 fresh processes each (NO_STARTUP=1 leaves
# them out).
# Use: bench/compare.sh RVO [REPETITIONS]
# RVO: an optimised rvo, build/release/tools/rvo (scripts/run.sh) or
# build/bench/tools/rvo (bench/build.sh).
set -euo pipefail

rvo=${1:?usage: compare.sh RVO [REPETITIONS]}
repetitions=${2:-5}
lua=${LUA:-lua5.4}
python=${PYTHON:-/usr/bin/python3}
programs_dir=$(cd "$(dirname "$0")/programs" && pwd)
export OPENBLAS_NUM_THREADS=1

command -v "$lua" >/dev/null || { echo "compare.sh: $lua not found (scripts/setup.sh installs it)" >&2; exit 2; }
"$python" -c 'import numpy' 2>/dev/null || { echo "compare.sh: $python has no numpy (scripts/setup.sh installs it)" >&2; exit 2; }
[ -x "$rvo" ] || { echo "compare.sh: $rvo is not an executable" >&2; exit 2; }

source "$(dirname "$0")/pin.sh"

lua_programs=${LUA_PROGRAMS-scalarloop calls fib indexloop fieldloop strbuild append_end append_index append_cell append_field}
numpy_programs=${NUMPY_PROGRAMS-arith sum cumsum sort matmul fft_pow2 fft_prime expm200 eigsym500 ode45vdp}

# Each prints "RESULT SECONDS": the result with four decimals, so that the two
# sides can be seen to do the same work, and the best time.
run_rvo() {
  local setup="d = [];" call="bench"
  if grep -q '^function d = setup' "$programs_dir/$1.rvl"; then setup="d = setup;" call="bench(d)"; fi
  # One line at a time: the library must be on the path before use reads it.
  printf "%s\n" "path('$programs_dir');" "use $1" "$setup" "best = inf;" \
    "for k = 1:$repetitions, tic; r = $call; t = toc; if t < best, best = t; end, end" \
    "fprintf('%.4f %.6f\n', r, best);" | "${pin[@]}" "$rvo"
}

run_lua() {
  "${pin[@]}" "$lua" -e "dofile('$programs_dir/$1.lua')
local d = setup and setup()
local best, r
for _ = 1, $repetitions do
  local t = os.clock()
  r = bench(d)
  t = os.clock() - t
  if not best or t < best then best = t end
end
print(string.format('%.4f %.6f', r, best))"
}

run_numpy() {
  "${pin[@]}" "$python" - "$programs_dir/$1.py" "$repetitions" <<'PY'
import importlib.util, sys, time
spec = importlib.util.spec_from_file_location("program", sys.argv[1])
program = importlib.util.module_from_spec(spec)
spec.loader.exec_module(program)
d = program.setup() if hasattr(program, "setup") else None
best = None
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    r = program.bench(d)
    t = time.perf_counter() - t
    best = t if best is None or t < best else best
print("%.4f %.6f" % (r, best))
PY
}

status=0
row() {
  local program=$1 peer=$2 mine theirs
  mine=$(run_rvo "$program")
  theirs=$("run_$peer" "$program")
  local ratio
  ratio=$(awk -v a="${mine#* }" -v b="${theirs#* }" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
  printf '%-13s %-6s %10s %10s %7s\n' "$program" "$peer" "${mine#* }" "${theirs#* }" "$ratio"
  if [ "${mine%% *}" != "${theirs%% *}" ]; then
    printf '  results differ: rvo %s, %s %s\n' "${mine%% *}" "$peer" "${theirs%% *}"
    status=1
  fi
}

printf '%-13s %-6s %10s %10s %7s\n' program peer "rvo s" "peer s" ratio
for program in $lua_programs; do row "$program" lua; done
for program in $numpy_programs; do row "$program" numpy; done
# Start-up, a fresh process per run: the median of each side's runs.
if [ -z "${NO_STARTUP-}" ]; then
  PYTHON=$python "$(dirname "$0")/startup.sh" "$rvo" | tail -n +2 || status=1
fi
exit $status
