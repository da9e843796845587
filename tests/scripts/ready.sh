# Sourced by the Ctrl-C tests. A background job of a script starts with
# Ctrl-C ignored until rvo installs its handler, which a loaded machine can
# delay past any fixed sleep: the code under test writes a mark line (most
# often "ready") right before the work to be broken, and the test waits for
# that line instead of a time.

# wait_marks FILE MARK COUNT [PID]: waits up to a minute until FILE holds
# COUNT lines that are MARK alone, and fails the test (killing PID when
# given) if they never come.
wait_marks() {
  i=0
  until [ "$(grep -c -x -e "$2" "$1" 2>/dev/null)" -ge "$3" ] 2>/dev/null; do
    i=$((i + 1))
    if [ "$i" -gt 1200 ]; then
      echo "no mark '$2' within a minute: $(cat "$1" 2>/dev/null)"
      [ -n "$4" ] && kill "$4"
      exit 1
    fi
    sleep 0.05
  done
}

# wait_ready FILE [PID]: the one "ready" line.
wait_ready() { wait_marks "$1" ready 1 "$2"; }

# break_at FILE PID MARK COUNT [DELAY]: once FILE holds COUNT lines MARK (and
# DELAY seconds later, to be well inside work that takes far longer), sends
# PID one Ctrl-C.
break_at() {
  wait_marks "$1" "$3" "$4" "$2"
  [ -n "$5" ] && sleep "$5"
  kill -INT "$2"
}

# start_piped CMD...: runs CMD in the background reading its commands from a
# pipe held open on descriptor 3, both its streams in the file $out; $pid is
# the process.
start_piped() {
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  out=$(mktemp)
  "$@" <"$fifo" >"$out" 2>&1 &
  pid=$!
  exec 3>"$fifo"
}

# end_piped: closes the pipe, so the command reads its end, and waits for it;
# $status is its exit status, $text what it wrote.
end_piped() {
  exec 3>&-
  wait "$pid"
  status=$?
  text=$(cat "$out")
  rm -f "$fifo" "$out"
}
