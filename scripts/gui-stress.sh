#!/usr/bin/env bash
# The desktop tests under load: six busy loops keep the cores busy while the
# desktop tests (ctest -L gui) run three times with -j4, and then the Paste As
# test runs 20 times alone. Prints each run's result and a summary; exit
# status 1 when any run failed. The test tree must be built (scripts/test.sh
# or the commands in docs/internals.md); its folder is the first argument,
# build/test by default.
set -uo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/test}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Every test program's cases listed once before the load: a run lists them
# again only for a program built since.
ctest --test-dir "$tree" -N >/dev/null

loads=()
stop_loads() {
  for pid in "${loads[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${loads[@]}"; do wait "$pid" 2>/dev/null; done
  loads=()
}
trap stop_loads EXIT
for _ in 1 2 3 4 5 6; do
  bash -c 'while :; do :; done' &
  loads+=("$!")
done
echo "load: six busy loops (${loads[*]}) on $(nproc) cores"

failed=0
for run in 1 2 3; do
  log=$(mktemp)
  if ctest --test-dir "$tree" -L gui -j4 --output-on-failure >"$log" 2>&1; then
    echo "desktop tests, run $run of 3: $(grep -E 'tests passed' "$log")"
  else
    failed=1
    echo "desktop tests, run $run of 3: $(grep -E 'tests passed' "$log")"
    if grep -q 'The following tests FAILED' "$log"; then
      sed -n '/The following tests FAILED/,$p' "$log"
    else
      tail -5 "$log"
    fi
  fi
  rm -f "$log"
done

passes=0
for run in $(seq 20); do
  if ctest --test-dir "$tree" -R '^AppTest\.APasteAsEntryTakesTheTextAnotherClientPutOnTheClipboard$' \
    --output-on-failure >/tmp/gui-stress-paste.$$ 2>&1; then
    passes=$((passes + 1))
  else
    failed=1
    echo "Paste As, run $run: failed"
    grep -E 'Failure|never happened|Expected|Which is' /tmp/gui-stress-paste.$$ | head -8
  fi
done
rm -f /tmp/gui-stress-paste.$$
echo "Paste As test alone, under the same load: $passes of 20 passed"
stop_loads
[ "$failed" -eq 0 ] && echo "no failure" || echo "FAILURES above"
exit "$failed"
