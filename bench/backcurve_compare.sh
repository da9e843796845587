#!/usr/bin/env bash
# A curve that doubles back, x = 10 rand(1, n), y = sin(x), drawn into a
# 640 x 480 PNG for n = 1e4, 1e5 and 1e6: rvo-figure's work (the script with
# its plot call, the paint and the PNG, through curve_bench) against
# matplotlib's Agg (plot and savefig of such points, the twin
# bench/backcurve_twin.py in a process of its own). Each side is the best of
# several runs and refuses a picture without the curve; matplotlib's row says
# "refused" where Agg will not draw the curve. The script prints both times
# and rvo's over matplotlib's.
# Use: bench/backcurve_compare.sh CURVE_BENCH [REPETITIONS]
# CURVE_BENCH: build/bench/bench/curve_bench (bench/build.sh --target curve_bench).
# SIZES (default "10000 100000 1000000") chooses the n; matplotlib's runs at
# 1e5 take some seconds each, so it runs at most two of them.
set -euo pipefail

bench=${1:?usage: backcurve_compare.sh CURVE_BENCH [REPETITIONS]}
repetitions=${2:-3}
sizes=${SIZES:-10000 100000 1000000}
python=${PYTHON:-/usr/bin/python3}
here=$(cd "$(dirname "$0")" && pwd)

[ -x "$bench" ] || { echo "backcurve_compare.sh: $bench is not an executable" >&2; exit 2; }
"$python" -c 'import matplotlib' 2>/dev/null ||
  { echo "backcurve_compare.sh: $python has no matplotlib (apt-get install python3-matplotlib)" >&2; exit 2; }

printf '%-32s %10s %14s %8s\n' "doubling-back curve, 640 x 480" "rvo ms" "matplotlib ms" ratio
for n in $sizes; do
  # The best run in milliseconds; a picture without the curve is an error
  # row, which leaves no time to read.
  rvo_ms=$("$bench" --benchmark_filter="BM_DoublingBackCurveFigure/$n\$" --benchmark_repetitions="$repetitions" \
    --benchmark_min_time=0 --benchmark_format=csv 2>/dev/null |
    awk -F, -v want="\"BM_DoublingBackCurveFigure/$n\"" '
      $1 == want && $7 == "" { t = $3 + 0; if (best == "" || t < best) best = t }
      $1 == want && $7 != "" { print "error: " $8 > "/dev/stderr"; bad = 1 }
      END { if (best == "" || bad) exit 1; printf "%.1f\n", best }') ||
    { echo "backcurve_compare.sh: curve_bench reported no picture with the curve at n = $n" >&2; exit 1; }
  mpl_repetitions=$repetitions
  [ "$n" -ge 100000 ] && mpl_repetitions=$((repetitions < 2 ? repetitions : 2))
  mpl_ms=$("$python" "$here/backcurve_twin.py" "$n" "$mpl_repetitions")
  if [ "$mpl_ms" = refused ]; then
    printf '%-32s %10.1f %14s %8s\n' "n = $n" "$rvo_ms" refused -
  else
    printf '%-32s %10.1f %14.1f %8.2f\n' "n = $n" "$rvo_ms" "$mpl_ms" \
      "$(awk -v a="$rvo_ms" -v b="$mpl_ms" 'BEGIN { print a / b }')"
  fi
done
