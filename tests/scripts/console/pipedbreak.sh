#!/bin/sh
# Ctrl-C with the commands coming through a pipe: every one halts the command
# that runs, not only the first of the session, and a Ctrl-C that comes while
# a library routine or other long native work runs halts its command there,
# with "Execution halted", before the command's result is shown (and not a
# statement later, or never when it was the command's last).
rvo="$1"
. "$(dirname "$0")/../ready.sh"

start_piped "$rvo"
printf '%s\n' "A = rand(3000);" >&3
for k in 1 2 3; do
  printf '%s\n' "fprintf(2, 'loop\\n'); while true, end" >&3
  break_at "$out" "$pid" loop "$k"
done
printf '%s\n' "fprintf(2, 'solve\\n'); x = inv(A);" >&3
break_at "$out" "$pid" solve 1
printf '%s\n' "fprintf(2, 'margin\\n'); margin(1, 1:1e5)" >&3
break_at "$out" "$pid" margin 1
printf '%s\n' "disp(6 * 7)" >&3
end_piped
expected=$(printf 'loop\nExecution halted\nloop\nExecution halted\nloop\nExecution halted\nsolve\nExecution halted\nmargin\nExecution halted\n        42')
[ "$text" = "$expected" ] || { echo "unexpected output (status $status):"; echo "$text"; exit 1; }
[ "$status" -eq 0 ] || { echo "exit status $status, expected 0"; exit 1; }
exit 0
