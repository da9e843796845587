#!/bin/sh
# Ctrl-C stops long work in the numerical library's own kernels with
# "Execution halted", and the session goes on: the roots of a polynomial of
# degree 2999, the eigenvalues of a 3000 x 3000 matrix without LAPACK, and the
# impulse response of a system of order 99999, which run for minutes.
rvo="$1"
. "$(dirname "$0")/../ready.sh"

# Runs the set-up line $2, says "ready" on descriptor 2, runs $3, sends one
# Ctrl-C a second later and then asks for 6 * 7; $1 is the RVO_LAPACK value.
break_once() {
  start_piped env RVO_LAPACK="$1" "$rvo"
  printf '%s\n' "$2" >&3
  printf '%s\n' "fprintf(2, 'ready\\n'); $3" >&3
  # Well inside the work a second after the mark: the work takes minutes.
  break_at "$out" "$pid" ready 1 1
  echo "disp(6 * 7)" >&3
  end_piped
  [ "$status" -eq 0 ] || { echo "$3: exit status $status: $text"; exit 1; }
  case "$text" in
    *"Execution halted"*"42"*) ;;
    *) echo "$3: unexpected output: '$text'"; exit 1 ;;
  esac
}

break_once 1 "p = 1:3000;" "r = roots(p);"
break_once 0 "A = mod((1:3000)' * (1:3000), 1009);" "e = eig(A);"
break_once 1 "d = 1:1e5;" "[y, t] = impulse(1, d);"
exit 0
