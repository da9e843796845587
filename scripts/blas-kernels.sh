#!/usr/bin/env bash
# Every test but the desktop ones under each kernel choice of OpenBLAS
# (OPENBLAS_CORETYPE) and once with one OpenBLAS thread, so that no test
# passes only with the kernels of the machine it was written on. Prints which
# core each run really took, what failed under which, and a summary; exit
# status 1 when any run failed. The test tree must be built (scripts/test.sh
# or the commands in docs/internals.md); its folder is the first argument,
# build/test by default; further arguments go to ctest (e.g. -R lapack).
set -uo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/test}
shift || true
jobs=${JOBS:-4}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
rvo="$tree/tools/rvo"
if [ ! -x "$rvo" ]; then
  echo "no $rvo: build the test tree first" >&2
  exit 2
fi

# The core OpenBLAS takes under the given environment, read from its own
# report: a call large enough to open the library prints "Core: NAME", and a
# name the library does not know "Core not found: NAME" before the core it
# falls back to.
core_taken() {
  env "$@" OPENBLAS_VERBOSE=2 "$rvo" -e "x = det(magic(4) + eye(4));" 2>&1 >/dev/null | tr '\n' ' '
}

# Every test program's cases listed once, not again in each run.
ctest --test-dir "$tree" -N >/dev/null

declare -a summary=()
failed_runs=0
run() {
  local label=$1
  shift
  local log
  log=$(mktemp)
  env "$@" ctest --test-dir "$tree" -j "$jobs" -LE gui --output-on-failure "${extra[@]}" >"$log" 2>&1
  local rc=$?
  grep -E '^[0-9]+% tests passed' "$log"
  if [ $rc -ne 0 ]; then
    failed_runs=$((failed_runs + 1))
    echo "failed under $label:"
    sed -n '/The following tests FAILED/,$p' "$log" | grep -E '^\s+[0-9]+ - ' | sed 's/^/  /'
    cp "$log" "$tree/blas-kernels.$label.log"
    echo "  (whole output: $tree/blas-kernels.$label.log)"
    summary+=("$label: FAILED")
  else
    summary+=("$label: passed")
  fi
  rm -f "$log"
}
extra=("$@")

echo "default core: $(core_taken)"
for core in Prescott Haswell SkylakeX SapphireRapids Zen; do
  taken=$(core_taken OPENBLAS_CORETYPE=$core)
  if [[ $taken == *"Core not found"* ]]; then
    # An older OpenBLAS lacks the newer cores and silently takes the
    # machine's own: the run would repeat the default one.
    echo "== $core: the installed OpenBLAS has no such core ($taken); not run"
    summary+=("$core: not in this OpenBLAS")
    continue
  fi
  echo "== $core: $taken"
  run "$core" OPENBLAS_CORETYPE=$core
done
echo "== one-thread: $(core_taken OPENBLAS_NUM_THREADS=1)"
run one-thread OPENBLAS_NUM_THREADS=1

echo "== summary"
for line in "${summary[@]}"; do echo "  $line"; done
[ $failed_runs -eq 0 ]
