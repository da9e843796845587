#!/bin/sh
# Ctrl-C stops a transform of prime length 1e6 + 3 with an infinite value,
# which keeps the direct sum (one combination of 10^12 multiply-adds), with
# "Execution halted", and the session goes on.
rvo="$1"
. "$(dirname "$0")/../ready.sh"
start_piped "$rvo"
printf '%s\n' "fprintf(2, 'ready\\n'); y = fft([Inf; ones(1000002, 1)]);" >&3
# Well inside the transform a second after the mark: its setup takes
# milliseconds, the work hours.
break_at "$out" "$pid" ready 1 1
echo "disp(real(fft([1 2 3])))" >&3
end_piped
[ "$status" -eq 0 ] || { echo "exit status $status: $text"; exit 1; }
case "$text" in
  *"Execution halted"*"6  "*) ;;
  *) echo "unexpected output: '$text'"; exit 1 ;;
esac
