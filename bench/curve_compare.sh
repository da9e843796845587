#!/usr/bin/env bash
# A noisy curve of 1e6 points drawn into a 640 x 480 PNG: rvo-figure's work
# (the script with its plot call, the paint and the PNG, through curve_bench)
# against matplotlib's Agg (plot and savefig of the same points, the twin
# bench/curve_twin.py in a process of its own). Each side is the best of
# several runs and refuses a picture without the curve; the script prints both
# times and rvo's over matplotlib's.
# Use: bench/curve_compare.sh CURVE_BENCH [REPETITIONS]
# CURVE_BENCH: build/bench/bench/curve_bench (bench/build.sh --target curve_bench).
set -euo pipefail

bench=${1:?usage: curve_compare.sh CURVE_BENCH [REPETITIONS]}
repetitions=${2:-5}
n=${N:-1000000}
python=${PYTHON:-/usr/bin/python3}
here=$(cd "$(dirname "$0")" && pwd)

[ -x "$bench" ] || { echo "curve_compare.sh: $bench is not an executable" >&2; exit 2; }
"$python" -c 'import matplotlib' 2>/dev/null ||
  { echo "curve_compare.sh: $python has no matplotlib (apt-get install python3-matplotlib)" >&2; exit 2; }

# The best run in milliseconds; a picture without the curve is an error row,
# which leaves no time to read.
rvo_ms=$("$bench" --benchmark_filter="BM_NoisyCurveFigure/$n\$" --benchmark_repetitions="$repetitions" \
  --benchmark_min_time=0 --benchmark_format=csv 2>/dev/null |
  awk -F, -v want="\"BM_NoisyCurveFigure/$n\"" '
    $1 == want && $7 == "" { t = $3 + 0; if (best == "" || t < best) best = t }
    $1 == want && $7 != "" { print "error: " $8 > "/dev/stderr"; bad = 1 }
    END { if (best == "" || bad) exit 1; printf "%.1f\n", best }') ||
  { echo "curve_compare.sh: curve_bench reported no picture with the curve" >&2; exit 1; }

mpl_ms=$("$python" "$here/curve_twin.py" "$n" "$repetitions")

printf '%-32s %10s %14s %8s\n' "noisy curve, 640 x 480 PNG" "rvo ms" "matplotlib ms" ratio
printf '%-32s %10.1f %14.1f %8.2f\n' "n = $n" "$rvo_ms" "$mpl_ms" "$(awk -v a="$rvo_ms" -v b="$mpl_ms" 'BEGIN { print a / b }')"
