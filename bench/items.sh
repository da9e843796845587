#!/usr/bin/env bash
# The loops over the items of cell and structure arrays (programs/items.rvl)
# at a small and a large count, against the same loops over Python lists
# (programs/items.py) in the same run, each side on one processor (pin.sh).
# For each loop it prints, per item, each side's best time of REPETITIONS
# runs in nanoseconds at both counts, rvo's cost per item at the large count
# over that at the small (1 for a loop whose steps cost the same at any
# count) and rvo over Python at the large count. Each side times only the
# loop, in one process: what the loop reads is built first, untimed. The
# results (a number from each loop's last steps) must agree between the
# sides, so that both are seen to do the same work.
# Use: bench/items.sh RVO [REPETITIONS]
# SMALL (1e4) and LARGE (1e6) set the two counts; LOOPS names the loops to
# run; CAP holds LOOP=COUNT words, each the large count of that loop alone
# (CAP="texts=8e4 rows=8e4" for a build on which those loops are slow).
# RVO: an optimised rvo, build/release/tools/rvo (scripts/run.sh) or
# build/bench/tools/rvo (bench/build.sh).
set -euo pipefail

rvo=${1:?usage: items.sh RVO [REPETITIONS]}
repetitions=${2:-3}
python=${PYTHON:-python3}
small=${SMALL:-1e4}
large=${LARGE:-1e6}
programs_dir=$(cd "$(dirname "$0")/programs" && pwd)
loops=${LOOPS-paren_store paren_read paren_item texts rows fields nested join_cells join_structs delete_end \
nested_items struct_read struct_cells text_compare text_member text_sort text_unique}

[ -x "$rvo" ] || { echo "items.sh: $rvo is not an executable" >&2; exit 2; }
command -v "$python" >/dev/null || { echo "items.sh: $python not found" >&2; exit 2; }
source "$(dirname "$0")/pin.sh"

count_of() { awk -v n="$1" 'BEGIN { printf "%d", n + 0 }'; }

# The large count of a loop: its CAP word's, else LARGE.
large_of() {
  local word
  for word in ${CAP-}; do
    if [ "${word%%=*}" = "$1" ]; then count_of "${word#*=}"; return; fi
  done
  count_of "$large"
}

# Each prints "RESULT SECONDS": the result with four decimals and the best time.
run_rvo() {
  local loop=$1 n=$2 setup="d = $2;"
  if grep -q "^function d = setup_$loop(" "$programs_dir/items.rvl"; then setup="d = setup_$loop($n);"; fi
  # One line at a time: the library must be on the path before use reads it.
  printf "%s\n" "path('$programs_dir');" "use items" "$setup" "best = inf;" \
    "for k = 1:$repetitions, tic; r = $loop(d); t = toc; if t < best, best = t; end, end" \
    "fprintf('%.4f %.9f\n', r, best);" | "${pin[@]}" "$rvo"
}

run_python() {
  "${pin[@]}" "$python" - "$programs_dir/items.py" "$1" "$2" "$repetitions" <<'PY'
import importlib.util, sys, time
spec = importlib.util.spec_from_file_location("items", sys.argv[1])
items = importlib.util.module_from_spec(spec)
spec.loader.exec_module(items)
loop, n, repetitions = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
setup = getattr(items, "setup_" + loop, None)
d = setup(n) if setup else n
best = None
for _ in range(repetitions):
    t = time.perf_counter()
    r = getattr(items, loop)(d)
    t = time.perf_counter() - t
    best = t if best is None or t < best else best
print("%.4f %.9f" % (r, best))
PY
}

per_item() { awk -v t="$1" -v n="$2" 'BEGIN { if (t > 0) printf "%.1f", t / n * 1e9; else print "-" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.2f", a / b; else print "-" }'; }

status=0
n_small=$(count_of "$small")
printf '%-13s %8s %8s | %9s %9s %7s | %9s %9s %7s\n' loop small large "rvo ns" "rvo ns" large/ "py ns" "py ns" rvo/py
printf '%-13s %8s %8s | %9s %9s %7s | %9s %9s %7s\n' "" "" "" small large small small large large
for loop in $loops; do
  n_large=$(large_of "$loop")
  line=()
  mismatch=""
  for n in "$n_small" "$n_large"; do
    out=$(run_rvo "$loop" "$n" 2>&1 || true)
    mine=${out##*$'\n'}
    theirs=$(run_python "$loop" "$n")
    # A loop this build cannot run prints its error: no time to show.
    if ! [[ $mine =~ ^-?[0-9.]+\ [0-9.]+$ ]]; then
      mismatch+="  rvo failed at $n: ${out%%$'\n'*}"$'\n'
      mine="- 0"
      status=1
    elif [ "${mine%% *}" != "${theirs%% *}" ]; then
      mismatch+="  results differ at $n: rvo ${mine%% *}, python ${theirs%% *}"$'\n'
      status=1
    fi
    line+=("$(per_item "${mine#* }" "$n")" "$(per_item "${theirs#* }" "$n")")
  done
  printf '%-13s %8s %8s | %9s %9s %7s | %9s %9s %7s\n' "$loop" "$n_small" "$n_large" \
    "${line[0]}" "${line[2]}" "$(ratio "${line[2]}" "${line[0]}")" \
    "${line[1]}" "${line[3]}" "$(ratio "${line[2]}" "${line[3]}")"
  printf '%s' "$mismatch"
done
exit $status
