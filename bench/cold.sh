#!/usr/bin/env bash
# A data script as a fresh process meets it: cold/first.rvl runs each
# operation of a script on 2e6 doubles once and cold/three.rvl runs the
# everyday operations three times in a row at the top level, each beside its
# NumPy twin (cold/first.py, cold/three.py). Every run is a fresh process
# pinned to one processor (pin.sh: CPU=N picks it), the sides alternating,
# rvo from its default block and from a 1 GiB block (RVO_BLOCK_BYTES).
# Prints, per operation, the best time of ROUNDS rounds for each side and
# rvo's time over NumPy's: for the first calls (with their sum, and the
# resident memory at the script's end, the lowest of the rounds), and for
# the mean of the three calls.
# Use: bench/cold.sh RVO [ROUNDS]
set -euo pipefail

rvo=${1:?usage: cold.sh RVO [ROUNDS]}
rounds=${2:-3}
python=${PYTHON:-/usr/bin/python3}
here=$(cd "$(dirname "$0")" && pwd)
export OPENBLAS_NUM_THREADS=1
[ -x "$rvo" ] || { echo "cold.sh: $rvo is not an executable" >&2; exit 2; }
"$python" -c 'import numpy' 2>/dev/null || { echo "cold.sh: $python has no numpy (scripts/setup.sh installs it)" >&2; exit 2; }
source "$here/pin.sh"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Each run appends its lines ("first T1 .. T10", "checked 1", "rss KB", "three M1 .. M6")
# to the side's file.
run_side() {
  local side=$1 script=$2
  case $side in
    numpy) "${pin[@]}" "$python" "$here/cold/$script.py" ;;
    rvo) env -u RVO_BLOCK_BYTES "${pin[@]}" "$rvo" "$here/cold/$script.rvl" ;;
    rvo1g) RVO_BLOCK_BYTES=1073741824 "${pin[@]}" "$rvo" "$here/cold/$script.rvl" ;;
  esac >>"$out/$side"
}

for ((r = 0; r < rounds; r++)); do
  for script in first three; do
    for side in rvo numpy rvo1g; do run_side "$side" "$script"; done
  done
done

# Every rvo run must have seen its results hold.
for side in rvo rvo1g; do
  if [ "$(grep -c '^checked 1$' "$out/$side")" -ne "$rounds" ]; then
    echo "cold.sh: rvo's results of first.rvl did not hold ($side):" >&2
    grep -v '^first\|^three\|^rss' "$out/$side" >&2 || true
    exit 1
  fi
done

# The best of the rounds per column of the lines that start with key.
best() {
  awk -v key="$2" '$1 == key {
      for (i = 2; i <= NF; i++) if (!(i in b) || $i < b[i]) b[i] = $i
      if (key == "first") { s = 0; for (i = 2; i <= NF; i++) s += $i; if (!t || s < t) t = s }
      n = NF }
    END { for (i = 2; i <= n; i++) printf "%s ", b[i]; if (key == "first") printf "%s", t; print "" }' "$out/$1"
}

table() {
  local key=$1 title=$2 columns=$3
  echo "| $title | $columns |"
  echo "|$(echo "x | $columns" | awk -F'|' '{ for (i = 1; i <= NF; i++) printf "---|" }')"
  local numpy
  numpy=$(best numpy "$key")
  for side in rvo rvo1g numpy; do
    local name=$side times
    case $side in rvo) name="rvo, default block" ;; rvo1g) name="rvo, 1 GiB block" ;; numpy) name="NumPy" ;; esac
    times=$(best "$side" "$key")
    echo "| $name | $(echo "$times" | awk '{ for (i = 1; i <= NF; i++) printf "%s%.4f", (i > 1 ? " | " : ""), $i }') |"
  done
  for side in rvo rvo1g; do
    local name
    case $side in rvo) name="ratio, default block" ;; rvo1g) name="ratio, 1 GiB block" ;; esac
    echo "| $name | $(paste <(best "$side" "$key" | tr ' ' '\n') <(echo "$numpy" | tr ' ' '\n') |
      awk 'NF == 2 { printf "%s%.2f", (n++ ? " | " : ""), $1 / $2 }') |"
  done
}

echo "first calls, best of $rounds (s):"
table first "first call" "rand | round | sort | unique | cumsum | find | max | elementwise | diff | x(f) | total"
echo
echo "resident memory at the script's end (kB, the lowest of $rounds):"
for side in rvo rvo1g numpy; do
  printf '%s %s\n' "$side" "$(awk '$1 == "rss" { if (!m || $2 < m) m = $2 } END { print m }' "$out/$side")"
done
echo
echo "mean of three calls, best of $rounds (s):"
table three "three calls" "sort | unique | cumsum | find | conv | interp1"
