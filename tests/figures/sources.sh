#!/bin/sh
# The sources rvo-figure takes are rvo's: scripts of 1 MB and 10 MB (a long
# comment, then a plot) and one of 20,000 statements run and draw, and a
# source past rvo's limit, or one without end, is refused with rvo's message
# before more of it is read; a PNG that cannot be written says why; a step
# past the block's limit names it.
figure="$1"
work="$2"
fail() { echo "$1"; exit 1; }
rm -rf "$work" && mkdir -p "$work" || fail "cannot make $work"
for mb in 1 10; do
  script="$work/comment$mb.rvl"
  { printf '%% '; head -c $((mb * 1048576)) /dev/zero | tr '\0' 'x'; printf "\nplot(1:3, [1 3 2]);\ndisp('drawn')\n"; } >"$script"
  out=$("$figure" "$script" "$work/comment$mb.png" 2>"$work/err")
  status=$?
  [ $status -eq 0 ] || fail "$mb MB: exit status $status: $(cat "$work/err")"
  [ "$out" = "drawn" ] || fail "$mb MB: stdout '$out', expected 'drawn'"
  [ -s "$work/comment$mb.png" ] || fail "$mb MB: no PNG written"
done
# Many statements from a small block: the block grows while the source
# compiles, and the source, which lies in the block, moves with it.
script="$work/statements.rvl"
{ echo 'n = 0;'; i=0; while [ $i -lt 20000 ]; do echo 'n = n + 1;'; i=$((i + 1)); done
  printf "plot(1:3, [1 3 2]);\ndisp(n)\n"; } >"$script"
out=$(RVO_BLOCK_BYTES=65536 "$figure" "$script" "$work/statements.png" 2>"$work/err")
status=$?
[ $status -eq 0 ] || fail "statements: exit status $status: $(cat "$work/err")"
[ "$out" = "     20000" ] || fail "statements: stdout '$out', expected '     20000'"
[ -s "$work/statements.png" ] || fail "statements: no PNG written"
message=$("$figure" /dev/zero "$work/zero.png" 2>&1 >/dev/null)
status=$?
[ $status -eq 1 ] || fail "/dev/zero: exit status $status, expected 1"
[ "$message" = "rvo-figure: /dev/zero: file too large (a source may have 67108864 bytes)" ] ||
  fail "/dev/zero: stderr '$message'"
[ ! -e "$work/zero.png" ] || fail "/dev/zero: a PNG was written"
message=$("$figure" "$work/missing.rvl" "$work/missing.png" 2>&1 >/dev/null)
status=$?
[ $status -eq 1 ] || fail "missing: exit status $status, expected 1"
[ "$message" = "rvo-figure: cannot read $work/missing.rvl" ] || fail "missing: stderr '$message'"
# A PNG that cannot be written says why.
# Its first line besides the growths of the block.
message=$("$figure" "$work/comment1.rvl" "$work/none/out.png" 2>"$work/err" >/dev/null)
status=$?
message=$(grep -v "^KV memory expanded" "$work/err" | head -n 1)
[ $status -eq 1 ] || fail "unwritable: exit status $status, expected 1"
[ "$message" = "rvo-figure: cannot write $work/none/out.png: No such file or directory" ] ||
  fail "unwritable: stderr '$message'"
# A step that needs more room than the block may ever have fails with the
# engine's message, and rvo-figure names the limit, which is its own.
script="$work/room.rvl"
printf "plot(1:3, [1 3 2]);\nx = zeros(1, 3e8);\n" >"$script"
"$figure" "$script" "$work/room.png" >/dev/null 2>"$work/err"
status=$?
message=$(grep -v "^KV memory expanded" "$work/err")
[ $status -eq 1 ] || fail "room: exit status $status, expected 1"
expected="Out of memory (2400000008 bytes asked for) (2)
rvo-figure: rvo-figure limits the block to 1,073,741,824 bytes (RVO_BLOCK_BYTES sets only where the block starts)"
[ "$message" = "$expected" ] || fail "room: stderr '$message'"
[ -s "$work/room.png" ] || fail "room: no PNG written"
rm -rf "$work"
exit 0
