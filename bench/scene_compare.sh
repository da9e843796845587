#!/usr/bin/env bash
# The 3-D figures of scene_bench against matplotlib: surf and mesh of 300 x
# 300 points, plot3 of 10,000 random points, and the mixed scenes of about
# 10,000 items (a 50 x 50 surface with a random line or an ODE path of 5,000
# points, two random lines of 5,000 points in two colours, twenty plot3
# curves of 500 points), each drawn into a 640 x 480 PNG. rvo's side is rvo-figure's work through scene_bench (the script with
# its plot call, the paint with the depth sort, the PNG), and the same script
# without its plot call, whose difference is the plot's own share;
# matplotlib's is bench/scene_twin.py (mplot3d, Agg, plot and savefig of the
# same data) in a process of its own. Each side is the best of several runs
# and refuses a picture without the data; the script prints both times and
# rvo's over matplotlib's.
# Use: bench/scene_compare.sh SCENE_BENCH [REPETITIONS]
# SCENE_BENCH: build/bench/bench/scene_bench (bench/build.sh --target scene_bench).
set -euo pipefail

bench=${1:?usage: scene_compare.sh SCENE_BENCH [REPETITIONS]}
repetitions=${2:-3}
python=${PYTHON:-/usr/bin/python3}
here=$(cd "$(dirname "$0")" && pwd)

[ -x "$bench" ] || { echo "scene_compare.sh: $bench is not an executable" >&2; exit 2; }
"$python" -c 'import matplotlib' 2>/dev/null ||
  { echo "scene_compare.sh: $python has no matplotlib (apt-get install python3-matplotlib)" >&2; exit 2; }

# The best run of one benchmark in milliseconds; an error row (a picture
# without the data) leaves no time to read.
best_ms() {
  "$bench" --benchmark_filter="^$1\$" --benchmark_repetitions="$repetitions" --benchmark_min_time=0 \
    --benchmark_format=csv 2>/dev/null |
    awk -F, -v want="\"$1\"" '
      $1 == want && $7 == "" { t = $3 + 0; if (best == "" || t < best) best = t }
      $1 == want && $7 != "" { print "error: " $8 > "/dev/stderr"; bad = 1 }
      END { if (best == "" || bad) exit 1; printf "%.1f\n", best }'
}

printf '%-20s %10s %12s %10s %14s %8s\n' "640 x 480 PNG" "rvo ms" "script ms" "plot ms" "matplotlib ms" ratio
for scene in "surf 300" "mesh 300" "plot3 10000"; do
  set -- $scene
  kind=$1 n=$2
  whole=$(best_ms "BM_Scene/$kind/$n") ||
    { echo "scene_compare.sh: scene_bench reported no picture with the $kind" >&2; exit 1; }
  script=$(best_ms "BM_SceneScript/$([ "$kind" = plot3 ] && echo plot3 || echo surf)/$n")
  mpl=$("$python" "$here/scene_twin.py" "$kind" "$n" "$repetitions")
  printf '%-20s %10.1f %12.1f %10.1f %14.1f %8.2f\n' "$kind $n" "$whole" "$script" \
    "$(awk -v a="$whole" -v b="$script" 'BEGIN { print a - b }')" "$mpl" \
    "$(awk -v a="$whole" -v b="$mpl" 'BEGIN { print a / b }')"
done
for kind in surfline surfode twolines matrix; do
  whole=$(best_ms "BM_Mixed/$kind") ||
    { echo "scene_compare.sh: scene_bench reported no picture with the $kind" >&2; exit 1; }
  script=$(best_ms "BM_MixedScript/$kind")
  mpl=$("$python" "$here/scene_twin.py" "$kind" 0 "$repetitions")
  printf '%-20s %10.1f %12.1f %10.1f %14.1f %8.2f\n' "$kind" "$whole" "$script" \
    "$(awk -v a="$whole" -v b="$script" 'BEGIN { print a - b }')" "$mpl" \
    "$(awk -v a="$whole" -v b="$mpl" 'BEGIN { print a / b }')"
done
