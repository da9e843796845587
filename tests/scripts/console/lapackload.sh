#!/bin/sh
# The console host opens OpenBLAS only when a call first needs it: it does not
# link it, a run without such a call never loads it (loading it and starting
# its threads cost most of a start), and the first LAPACK-backed call does.
rvo="$1"
fail() { echo "$1"; exit 1; }
libraries=$(ldd "$rvo") || fail "ldd cannot read $rvo"
linked=$(printf '%s\n' "$libraries" | grep -E 'lib(openblas|blas|lapack|gfortran)')
[ -z "$linked" ] || fail "rvo links the numerical libraries:
$linked"
# The dynamic loader names each library whose initialiser it runs.
loaded() { LD_DEBUG=libs "$rvo" -e "$1" 2>&1 >/dev/null | grep 'calling init:' | grep -E 'lib(openblas|blas|lapack)'; }
[ -z "$(loaded 'x = [1 2; 3 4] * [5; 6] + 1;')" ] || fail "a run without a LAPACK call loads OpenBLAS"
[ -n "$(loaded 'x = det([2 1; 1 2]);')" ] || fail "det of a matrix does not load OpenBLAS"
[ "$("$rvo" -e 'disp(det([2 1; 1 2]))' | tr -d ' ')" = "3" ] || fail "det through OpenBLAS is wrong"
