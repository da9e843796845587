#!/bin/sh
# A start block or a limit too small for the engine to start in is refused
# like any other wrong size, naming the least block it starts in; that block
# starts, and grows as the command needs.
rvo="$1"
fail() { echo "$1"; exit 1; }

err=$(RVO_BLOCK_BYTES=7336 "$rvo" -e "disp(1)" 2>&1 >/dev/null)
status=$?
[ "$status" -eq 2 ] || fail "7336: exit status $status: $err"
least=$(printf '%s\n' "$err" | sed -n 's/^rvo: RVO_BLOCK_BYTES must be a byte count from \([0-9][0-9]*\) to [0-9][0-9]*$/\1/p')
[ -n "$least" ] || fail "7336: printed '$err'"
[ "$least" -gt 7336 ] || fail "7336: the least block $least is one that did not start"

# Below the least, every way of asking is refused with the same least.
for block in 100 $((least - 8)); do
  err=$(RVO_BLOCK_BYTES=$block "$rvo" -e "disp(1)" 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 2 ] || fail "$block: exit status $status: $err"
  case "$err" in
    "rvo: RVO_BLOCK_BYTES must be a byte count from $least to "*) ;;
    *) fail "$block: printed '$err'" ;;
  esac
done
err=$(RVO_MAX_BYTES=$((least - 8)) "$rvo" -e "disp(1)" 2>&1 >/dev/null)
status=$?
[ "$status" -eq 2 ] || fail "limit: exit status $status: $err"
case "$err" in
  "rvo: RVO_MAX_BYTES must be a byte count from $least to "*) ;;
  *) fail "limit: printed '$err'" ;;
esac

out=$(RVO_BLOCK_BYTES=$least "$rvo" -e "x = ones(1, 1000); disp(sum(x))" 2>&1)
status=$?
[ "$status" -eq 0 ] || fail "$least: exit status $status: $out"
[ "$out" = "      1000" ] || fail "$least: printed '$out'"
exit 0
