#!/usr/bin/env bash
# Times the loops of programs/parenitems.rvl (items of cell and structure
# arrays by parentheses and nested braces, inside functions) at a small and a
# large count against the same loops over Python lists in the same run, best
# of several runs each, and prints the time per item: the large count's
# within twice the small one's for a loop whose steps cost the same however
# many items there are, and rvo's over Python's.
# Use: bench/parenitems.sh RVO [REPETITIONS]
# RVO: an optimised rvo, build/release/tools/rvo (scripts/run.sh) or
# build/bench/tools/rvo (bench/build.sh).
# LOOPS="name ..." and COUNTS="small large" time others.
set -euo pipefail

rvo=${1:?usage: parenitems.sh RVO [REPETITIONS]}
repetitions=${2:-3}
python=${PYTHON:-python3}
programs_dir=$(cd "$(dirname "$0")/programs" && pwd)
[ -x "$rvo" ] || { echo "parenitems.sh: $rvo is not an executable" >&2; exit 2; }
read -r small large <<<"${COUNTS:-1e4 1e6}"

# Nanoseconds per item, the best of the repetitions.
rvo_ns() {
  printf "path('%s');\nuse parenitems\nb = inf; for j = 1:%d, b = min(b, %s(%s)); end\nfprintf('%%.1f\\\\n', b / %s * 1e9)\n" \
    "$programs_dir" "$repetitions" "$1" "$2" "$2" | "$rvo" | tail -n 1
}
python_ns() {
  PYTHONPATH="$programs_dir" "$python" -c "import parenitems as p
n = int(float('$2'))
print('%.1f' % (min(p.$1(n) for _ in range($repetitions)) / n * 1e9))"
}

printf '%-12s %14s %14s %7s %14s %14s %7s %8s\n' loop "rvo ns $small" "py ns $small" ratio "rvo ns $large" \
  "py ns $large" ratio growth
for loop in ${LOOPS:-selfstore parenread cellstore popend nestedread nestedstore structread}; do
  a=$(rvo_ns "$loop" "$small")
  b=$(python_ns "$loop" "$small")
  c=$(rvo_ns "$loop" "$large")
  d=$(python_ns "$loop" "$large")
  awk -v l="$loop" -v a="$a" -v b="$b" -v c="$c" -v d="$d" 'BEGIN {
    printf "%-12s %14s %14s %7.1f %14s %14s %7.1f %8.2f\n", l, a, b, a / b, c, d, c / d, c / a }'
done
