#!/usr/bin/env bash
# Times fft, ifft, fft2 and the transform along a dimension against NumPy's
# np.fft, both sides pinned to one processor (the first this script may use;
# CPU=N picks another), each the best of REPETITIONS calls in its own process
# after an untimed setup. Every case runs ROUNDS times, rvo and NumPy in
# turn, so that a load that comes and goes reaches both: the table gives the
# best time of each side over the rounds, their ratio, and the lowest and
# highest ratio of a single round (the spread). A case whose two results
# (the sum of |X|, four decimals) differ is reported and fails the script.
# Use: bench/fft_compare.sh RVO [REPETITIONS [ROUNDS]]
# RVO: an optimised rvo, build/release/tools/rvo (scripts/run.sh) or
# build/bench/tools/rvo (bench/build.sh).
set -euo pipefail

rvo=${1:?usage: fft_compare.sh RVO [REPETITIONS [ROUNDS]]}
repetitions=${2:-7}
rounds=${3:-3}
python=${PYTHON:-/usr/bin/python3}
"$python" -c 'import numpy' 2>/dev/null || { echo "fft_compare.sh: $python has no numpy (scripts/setup.sh installs it)" >&2; exit 2; }
[ -x "$rvo" ] || { echo "fft_compare.sh: $rvo is not an executable" >&2; exit 2; }

source "$(dirname "$0")/pin.sh"

# name | n | rvo: the work on x | NumPy: the same on x. x is n real values;
# reshape fills rows first on both sides.
cases=(
  "fft 2^20|1048576|y = fft(x);|y = np.fft.fft(x)"
  "fft 1e6 = 2^6 5^6|1000000|y = fft(x);|y = np.fft.fft(x)"
  "fft prime 300007|300007|y = fft(x);|y = np.fft.fft(x)"
  "fft 2^10|1024|y = fft(x);|y = np.fft.fft(x)"
  "fft 1000|1000|y = fft(x);|y = np.fft.fft(x)"
  "fft 4096*3|12288|y = fft(x);|y = np.fft.fft(x)"
  "fft 3^6 5^3|91125|y = fft(x);|y = np.fft.fft(x)"
  "fft 7^3 11 13|49049|y = fft(x);|y = np.fft.fft(x)"
  "fft 2 * 100003|200006|y = fft(x);|y = np.fft.fft(x)"
  "fft complex 2^20|1048576|y = fft(complex(x, flipud(x)));|y = np.fft.fft(x + 1j * x[::-1])"
  "ifft complex 1e6|1000000|y = ifft(complex(x, flipud(x)));|y = np.fft.ifft(x + 1j * x[::-1])"
  "fft2 1024x1024|1048576|y = fft2(reshape(x, 1024, 1024));|y = np.fft.fft2(x.reshape(1024, 1024))"
  "fft dim 2 1000x1000|1000000|y = fft(reshape(x, 1000, 1000), [], 2);|y = np.fft.fft(x.reshape(1000, 1000), axis=1)"
)

run_rvo() {
  printf "%s\n" "x = mod((1:$1)' * 7919, 10007) / 10007 - 0.5;" "best = inf;" \
    "for k = 1:$repetitions, tic; $2 t = toc; if t < best, best = t; end, end" \
    "fprintf('%.4f %.6f\n', sum(abs(y(:))), best);" | "${pin[@]}" "$rvo"
}

run_numpy() {
  "${pin[@]}" "$python" - "$1" "$repetitions" "$2" <<'PY'
import sys, time
import numpy as np
n, repetitions, work = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
x = np.mod(np.arange(1, n + 1, dtype=float) * 7919, 10007) / 10007 - 0.5
code = compile(work, "work", "exec")
best = None
for _ in range(repetitions):
    t = time.perf_counter()
    exec(code)
    t = time.perf_counter() - t
    best = t if best is None or t < best else best
print("%.4f %.6f" % (np.sum(np.abs(y)), best))
PY
}

status=0
printf '%-22s %10s %10s %6s  %s\n' case "rvo s" "numpy s" ratio "spread of rounds"
for c in "${cases[@]}"; do
  IFS='|' read -r name n mine theirs <<<"$c"
  ratios=() rbest="" pbest=""
  for _ in $(seq "$rounds"); do
    a=$(run_rvo "$n" "$mine")
    b=$(run_numpy "$n" "$theirs")
    if [ "${a%% *}" != "${b%% *}" ]; then
      printf '  %s: results differ: rvo %s, numpy %s\n' "$name" "${a%% *}" "${b%% *}"
      status=1
    fi
    ratios+=("$(awk -v a="${a#* }" -v b="${b#* }" 'BEGIN { printf "%.2f", a / b }')")
    rbest=$(awk -v a="${a#* }" -v b="$rbest" 'BEGIN { print (b == "" || a < b) ? a : b }')
    pbest=$(awk -v a="${b#* }" -v b="$pbest" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  spread=$(printf '%s\n' "${ratios[@]}" | sort -n | sed -n '1p;$p' | paste -sd- -)
  printf '%-22s %10s %10s %6s  %s\n' "$name" "$rbest" "$pbest" \
    "$(awk -v a="$rbest" -v b="$pbest" 'BEGIN { printf "%.2f", a / b }')" "$spread"
done
exit $status
