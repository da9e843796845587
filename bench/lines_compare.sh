#!/usr/bin/env bash
# Line reading against Python: lines_bench's fgetl loops over 100,000 lines of
# 72 bytes (from a file opened with fopen and from standard input, each loop
# timed inside rvo and checked to have read every line) beside Python's
# `for line in open(...)` and `for line in sys.stdin` over the same bytes,
# each the best of several runs; prints both times and rvo's over Python's.
# Use: bench/lines_compare.sh LINES_BENCH [REPETITIONS]
# LINES_BENCH: build/bench/bench/lines_bench (bench/build.sh --target lines_bench).
set -euo pipefail

bench=${1:?usage: lines_compare.sh LINES_BENCH [REPETITIONS]}
repetitions=${2:-5}
python=${PYTHON:-/usr/bin/python3}
[ -x "$bench" ] || { echo "lines_compare.sh: $bench is not an executable" >&2; exit 2; }

# The best run of a benchmark in milliseconds; a run that missed lines is an error row.
best_ms() {
  "$bench" --benchmark_filter="^$1/" --benchmark_repetitions="$repetitions" --benchmark_format=csv 2>/dev/null |
    awk -F, -v want="\"$1/iterations:5/manual_time\"" '
      $1 == want && $9 == "" { t = $3 + 0; if (best == "" || t < best) best = t }
      $1 == want && $9 != "" { print "error: " $10 > "/dev/stderr"; bad = 1 }
      END { if (best == "" || bad) exit 1; printf "%.2f\n", best }'
}
file_ms=$(best_ms BM_FgetlFile) || { echo "lines_compare.sh: the file loop did not read every line" >&2; exit 1; }
stdin_ms=$(best_ms BM_FgetlStandardInput) ||
  { echo "lines_compare.sh: the standard input loop did not read every line" >&2; exit 1; }

# The same bytes for Python, its loops timed inside the process.
input=$(mktemp)
trap 'rm -f "$input"' EXIT
"$python" - "$input" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    for k in range(100000):
        f.write(("%08d line of text" % k).ljust(71, "x") + "\n")
PY
twin='
import sys, time
best = None
for _ in range(int(sys.argv[2])):
    t = time.perf_counter()
    n = 0
    for line in (open(sys.argv[1]) if sys.argv[3] == "file" else sys.stdin):
        n += 1
    t = time.perf_counter() - t
    assert n == 100000, n
    best = t if best is None else min(best, t)
    if sys.argv[3] != "file":
        break
print("%.2f" % (best * 1000))
'
py_file_ms=$("$python" -c "$twin" "$input" "$repetitions" file)
py_stdin_ms=$(for ((k = 0; k < repetitions; ++k)); do "$python" -c "$twin" "$input" 1 stdin <"$input"; done | sort -g | head -1)

printf '%-40s %10s %10s %8s\n' "100,000 lines of 72 bytes" "rvo ms" "Python ms" ratio
for row in "file:$file_ms:$py_file_ms" "standard input:$stdin_ms:$py_stdin_ms"; do
  IFS=: read -r name a b <<<"$row"
  printf '%-40s %10.2f %10.2f %8.2f\n' "$name" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')"
done
