#!/bin/sh
# Standard input through a pipe, whose reads give only what the pipe holds
# at the moment and which cannot go back: fread to the end takes every byte
# once and in order, from the usual block and from a small one that grows
# under the read; feof and ftell answer for descriptor 0, so that a loop
# over the lines ends after the last one; lines longer than the free room
# come whole, fgetl's and fscanf's; without a program's input (the
# commands come from standard input) descriptor 0 is at its end.
rvo="$1"
fail() { echo "$1"; exit 1; }
input() { yes abcdefghijklmnopqrstuvwxyz | head -c 3000000; }
# A line of 2.5 MB, one of the numbers 1 to 100000, and a short one.
longlines() { head -c 2500000 /dev/zero | tr '\0' q; echo; seq -s ' ' 1 100000; echo after; }
sum=$(input | md5sum | cut -d ' ' -f 1)
for block in "" 16384; do
  out=$(input | env ${block:+RVO_BLOCK_BYTES=$block} "$rvo" -e \
    "x = fread(0, Inf, '*uint8'); fprintf('%d %s', numel(x), md5(x)); fprintf(' %d %d', feof(0), ftell(0))" 2>&1)
  [ "$out" = "3000000 $sum 1 3000000" ] || fail "fread, block ${block:-64 MiB}: $out"
  out=$(input | env ${block:+RVO_BLOCK_BYTES=$block} "$rvo" -e \
    "x = fread(0); fprintf('%d %d %s', size(x), md5(uint8(x)))" 2>&1)
  [ "$out" = "3000000 1 $sum" ] || fail "fread as doubles, block ${block:-64 MiB}: $out"
  out=$(yes line | head -n 20000 | env ${block:+RVO_BLOCK_BYTES=$block} "$rvo" -e \
    "n = 0; while ~feof(0), l = fgetl(0); n = n + strcmp(l, 'line'); end; fprintf('%d %d', n, ftell(0))" 2>&1)
  [ "$out" = "20000 100000" ] || fail "fgetl loop, block ${block:-64 MiB}: $out"
  out=$(longlines | env ${block:+RVO_BLOCK_BYTES=$block} "$rvo" -e \
    "a = fgetl(0); n = fscanf(0, '%d'); b = fgetl(0); fprintf('%d %d %d %d %s', numel(a), all(a == 'q'), numel(n), all(n' == (1:100000)), b)" 2>&1)
  [ "$out" = "2500000 1 100000 1 after" ] || fail "lines longer than the room, block ${block:-64 MiB}: $out"
done
# A line whose CR is the last byte the read-ahead holds: the LF comes with
# the next read and still ends that line, from a file and through a pipe.
edge=$(mktemp)
trap 'rm -f "$edge"' EXIT
{ head -c 65535 /dev/zero | tr '\0' e; printf '\r\n'; } > "$edge"
loop="n = 0; while ~feof(0), l = fgetl(0); n = n + 1; end; fprintf('%d %d %d %d', n, numel(l), all(l == 'e'), ftell(0))"
out=$("$rvo" -e "$loop" < "$edge" 2>&1)
[ "$out" = "1 65535 1 65536" ] || fail "CR at the read-ahead's edge, from a file: $out"
out=$(cat "$edge" | "$rvo" -e "$loop" 2>&1)
[ "$out" = "1 65535 1 65536" ] || fail "CR at the read-ahead's edge, through a pipe: $out"
# The byte feof looked at comes with the next read.
out=$(printf 'head\nrest' | "$rvo" -e "h = fgetl(0); e = feof(0); r = fread(0, [1 Inf], '*char'); fprintf('%s %d %s', h, e, r)" 2>&1)
[ "$out" = "head 0 rest" ] || fail "after feof: $out"
out=$(echo "fprintf('%d %d', feof(0), ftell(0))" | "$rvo" 2>&1)
[ "$out" = "1 0" ] || fail "typed commands: $out"
exit 0
