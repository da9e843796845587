#!/bin/sh
# Under a cap on the address space smaller than the block's default limit,
# rvo reserves what it can have and runs, growing its block within it.
rvo="$1"
ulimit -v 3000000 || exit 0
out=$("$rvo" -e "x = ones(1, 1e6); disp(sum(x))" 2>&1)
status=$?
[ "$status" -eq 0 ] || { echo "exit status $status: $out"; exit 1; }
[ "$out" = "     1000000" ] || { echo "printed '$out'"; exit 1; }
exit 0
