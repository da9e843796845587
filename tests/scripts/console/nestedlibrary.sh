#!/bin/sh
# A library used by a library and larger than a small block's free room: the
# command grows the block and reads it then, instead of running on without
# its functions.
rvo="$1"
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
printf 'use inner\nfunction r = outerf(x)\n  r = innerf(x) + 1;\n' > "$dir/outer.rvl"
{
  printf 'function r = innerf(x)\n  r = 2*x;\n'
  i=0
  while [ $i -lt 400 ]; do
    printf '%% line %d of a comment that makes the library larger than a small block holds\n' $i
    i=$((i + 1))
  done
} > "$dir/inner.rvl"
out=$(cd "$dir" && RVO_BLOCK_BYTES=16384 "$rvo" -e "use outer; disp(outerf(3))" 2>&1)
[ "$(printf '%s\n' "$out" | tail -n 1 | tr -d ' ')" = "7" ] || { echo "$out"; exit 1; }
