#!/usr/bin/env bash
# Times the LAPACK-backed natives against NumPy on the same OpenBLAS, one
# thread each: mldivide(A, b) at n = 1000 against numpy.linalg.solve, and
# [V, D] = eig(A) at n = 500 against numpy.linalg.eig. A\b through the
# system's own kernel is timed too, for the record. Both sides build their
# matrices from one integer formula, so they solve the same problems, and
# time the call alone, best of several runs in one process.
# The comparison means something only when both processes ran the same
# OpenBLAS: the script asks the dynamic loader which libopenblas file each one
# initialised and refuses to compare when they differ.
# Use: bench/lapack.sh RVO [REPETITIONS]
# RVO: an optimised rvo, build/release/tools/rvo (scripts/run.sh) or
# build/bench/tools/rvo (bench/build.sh).
set -euo pipefail

rvo=${1:?usage: lapack.sh RVO [REPETITIONS]}
repetitions=${2:-5}
solve_n=${SOLVE_N:-1000}
eig_n=${EIG_N:-500}
python=${PYTHON:-/usr/bin/python3}
export OPENBLAS_NUM_THREADS=1

[ -x "$rvo" ] || { echo "lapack.sh: $rvo is not an executable" >&2; exit 2; }
"$python" -c 'import numpy' 2>/dev/null || { echo "lapack.sh: $python has no numpy (apt-get install python3-numpy)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# a(i, j) = mod(i j^2 + i^2 + 5 j, 2003) / 2003 - 1/2 and b(i) = mod(13 i, 29) / 29,
# counted from 1: exact in doubles on both sides, and well conditioned (about
# 1e3 at n = 500 and 5e3 at n = 1000).
formula() {
  echo "i = (1:$2)' * ones(1, $2); j = ones($2, 1) * (1:$2); $1 = mod(i .* j.^2 + i.^2 + 5 * j, 2003) / 2003 - 0.5;"
}
rvo_times=$(LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/rvo" "$rvo" -e "
$(formula A "$solve_n") $(formula E "$eig_n")
b = mod(13 * (1:$solve_n)', 29) / 29;
s = inf; k = inf; e = inf;
for r = 1:$repetitions
  tic; x = mldivide(A, b); t = toc; if t < s, s = t; end
  tic; y = A \\ b; t = toc; if t < k, k = t; end
  tic; [V, D] = eig(E); t = toc; if t < e, e = t; end
end
fprintf('%.3f\n%.3f\n%.3f\n', s * 1000, k * 1000, e * 1000);")

numpy_times=$(LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/numpy" "$python" - "$solve_n" "$eig_n" "$repetitions" <<'PY'
import sys, time
import numpy as np
solve_n, eig_n, repetitions = (int(v) for v in sys.argv[1:4])
def formula(n):
    i, j = np.meshgrid(np.arange(1, n + 1), np.arange(1, n + 1), indexing="ij")
    return np.mod(i * j**2 + i**2 + 5 * j, 2003) / 2003 - 0.5
A, E = formula(solve_n), formula(eig_n)
b = np.mod(13 * np.arange(1, solve_n + 1), 29).reshape(-1, 1) / 29
def best(f):
    t = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter(); f(); t = min(t, time.perf_counter() - start)
    return t * 1000
print("%.3f" % best(lambda: np.linalg.solve(A, b)))
print("%.3f" % best(lambda: np.linalg.eig(E)))
PY
)

# The libopenblas files each process initialised, resolved through links.
openblas_of() {
  grep -h 'calling init:' "$1".* | sed 's/.*calling init: //' | while read -r lib; do
    readlink -f "$lib"
  done | grep 'libopenblas' | sort -u
}
rvo_lib=$(openblas_of "$work/rvo")
numpy_lib=$(openblas_of "$work/numpy")
echo "rvo   loaded: ${rvo_lib:-no libopenblas}"
echo "numpy loaded: ${numpy_lib:-no libopenblas}"
if [ -z "$rvo_lib" ] || [ "$rvo_lib" != "$numpy_lib" ]; then
  echo "lapack.sh: the two processes ran different OpenBLAS files; no comparison" >&2
  exit 1
fi

read -r solve kernel eig <<<"$(echo $rvo_times)"
read -r np_solve np_eig <<<"$(echo $numpy_times)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '%-22s %10s %10s %7s\n' "best of $repetitions, one thread" "rvo ms" "numpy ms" ratio
printf '%-22s %10.2f %10.2f %7s\n' "mldivide(A, b) n=$solve_n" "$solve" "$np_solve" "$(ratio "$solve" "$np_solve")"
printf '%-22s %10.2f %10.2f %7s\n' "[V, D] = eig(A) n=$eig_n" "$eig" "$np_eig" "$(ratio "$eig" "$np_eig")"
printf '%-22s %10.2f %10s %7s\n' "A\\b own kernel n=$solve_n" "$kernel" "-" "-"
