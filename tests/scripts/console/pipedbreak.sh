#!/bin/sh
# Ctrl-C with the commands coming through a pipe: every one halts the command
# that runs, not only the first of the session, and a Ctrl-C that comes while
# a library routine or other long native work runs halts its command there,
# with "Execution halted", before the command's result is shown (and not a
# statement later, or never when it was the command's last).
rvo="$1"
. "$(dirname "$0")/../ready.sh"

fifo=$(mktemp -u)
mkfifo "$fifo"
out=$(mktemp)
"$rvo" <"$fifo" >"$out" 2>&1 &
pid=$!
exec 3>"$fifo"
# Waits until the session printed `mark` $1 times (the mark comes right
# before the work to be broken), then sends one Ctrl-C.
break_at() {
  i=0
  until [ "$(grep -c "^$1\$" "$out")" -ge "$2" ]; do
    i=$((i + 1))
    if [ "$i" -gt 1200 ]; then
      echo "no mark '$1' within a minute: $(cat "$out")"
      kill "$pid"
      exit 1
    fi
    sleep 0.05
  done
  kill -INT "$pid"
}
printf '%s\n' "A = rand(3000);" >&3
for k in 1 2 3; do
  printf '%s\n' "fprintf(2, 'loop\\n'); while true, end" >&3
  break_at loop "$k"
done
printf '%s\n' "fprintf(2, 'solve\\n'); x = inv(A);" >&3
break_at solve 1
printf '%s\n' "fprintf(2, 'margin\\n'); margin(1, 1:1e5)" >&3
break_at margin 1
printf '%s\n' "disp(6 * 7)" >&3
exec 3>&-
wait "$pid"
status=$?
text=$(cat "$out")
rm -f "$fifo" "$out"
expected=$(printf 'loop\nExecution halted\nloop\nExecution halted\nloop\nExecution halted\nsolve\nExecution halted\nmargin\nExecution halted\n        42')
[ "$text" = "$expected" ] || { echo "unexpected output (status $status):"; echo "$text"; exit 1; }
[ "$status" -eq 0 ] || { echo "exit status $status, expected 0"; exit 1; }
exit 0
