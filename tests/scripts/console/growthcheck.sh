#!/bin/sh
# RVO_GROWTH_CHECK: a setting neither host takes is refused with exit status
# 2 and a line naming every setting they take; each of those runs.
rvo="$1"
figure="$2"
work="$3"
fail() { echo "$1"; exit 1; }
rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
forms="0, every, a seed (a positive number), inject, inject:every or inject:SEED"
for setting in x -1 1e3 inject: injectx inject:x; do
  err=$(RVO_GROWTH_CHECK=$setting "$rvo" -e "disp(1)" 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 2 ] || fail "rvo $setting: exit status $status: $err"
  [ "$err" = "rvo: RVO_GROWTH_CHECK must be $forms" ] || fail "rvo $setting: printed '$err'"
done
printf "plot(1:3, [1 3 2]);\n" >"$work/plot.rvl"
err=$(RVO_GROWTH_CHECK=inject: "$figure" "$work/plot.rvl" "$work/plot.png" 2>&1 >/dev/null)
[ $? -ne 0 ] || fail "rvo-figure inject: ran"
case "$err" in
  *"RVO_GROWTH_CHECK must be $forms"*) ;;
  *) fail "rvo-figure inject: printed '$err'" ;;
esac
for setting in 0 every 12 inject inject:every inject:12; do
  out=$(RVO_GROWTH_CHECK=$setting RVO_BLOCK_BYTES=16384 "$rvo" -e "x = cumsum(1:5); disp(x)" 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "rvo $setting: exit status $status: $out"
  [ "$out" = "         1         3         6        10        15" ] || fail "rvo $setting: printed '$out'"
done
exit 0
