#!/bin/sh
# Ctrl-C breaks a loop that never ends: the engine reports the halt and the
# host exits with 130 (a host killed by the signal would print nothing).
# A loop over a range without end whose body is empty is broken the same way.
rvo="$1"

. "$(dirname "$0")/../ready.sh"

# Runs the set-up text $2, says "ready" on descriptor 2, runs the text $1
# and sends it one Ctrl-C: sets status and message (what descriptor 2 got).
break_once() {
  err=$(mktemp)
  "$rvo" -e "${2:-} fprintf(2, 'ready\\n'); $1" 2>"$err" &
  pid=$!
  break_at "$err" "$pid" ready 1
  wait "$pid"
  status=$?
  message=$(cat "$err")
  rm -f "$err"
}

for loop in "while true, end" "for k = 1:Inf, end"; do
  break_once "$loop"
  [ "$status" -eq 130 ] || { echo "$loop: exit status $status, expected 130"; exit 1; }
  [ "$message" = "$(printf 'ready\nExecution halted')" ] || { echo "$loop: stderr: '$message', expected 'Execution halted'"; exit 1; }
done

# A Ctrl-C while a native works that never asks the break test and then
# fails on its own (a Cholesky factor whose last pivot is negative, found
# after all the work) still ends the run as broken: 130, not 1.
break_once "chol(M)" "M = eye(2000); M(end, end) = -1;"
[ "$status" -eq 130 ] || { echo "failing native: exit status $status, expected 130 ($message)"; exit 1; }

# Ctrl-C at the prompt, however often, neither ends the session nor breaks
# the next command: its variables are still there.
start_piped "$rvo"
echo "x = 5;" >&3
sleep 0.5
for k in 1 2 3; do
  kill -INT "$pid"
  sleep 0.2
done
echo "disp(x)" >&3
end_piped
[ "$status" -eq 0 ] || { echo "idle Ctrl-C: exit status $status, expected 0 ($text)"; exit 1; }
[ "$text" = "         5" ] || { echo "idle Ctrl-C: printed '$text', expected x"; exit 1; }

# Work that does not ask the break test (compiling a text of 15 MB) cannot
# hold the console: a second Ctrl-C while the first waits ends the process
# by the signal, with nothing more printed.
err=$(mktemp)
"$rvo" -e "fprintf(2, 'ready\\n'); eval(['x = [' sprintf('%d ', 1:2000000) '];'])" 2>"$err" &
pid=$!
break_at "$err" "$pid" ready 1
sleep 0.1
kill -INT "$pid"
wait "$pid"
status=$?
message=$(cat "$err")
rm -f "$err"
[ "$status" -eq 130 ] || { echo "second Ctrl-C: exit status $status, expected 130"; exit 1; }
[ "$message" = "ready" ] || { echo "second Ctrl-C: stderr '$message', expected nothing after the mark"; exit 1; }
exit 0
