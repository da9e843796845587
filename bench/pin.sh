# Sourced by the comparison scripts: sets pin to the command that runs a
# side on one processor, the first this shell may use (CPU=N picks another,
# CPU= none); empty without taskset.
pin=()
if command -v taskset >/dev/null; then
  cpu=${CPU-$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')}
  [ -n "$cpu" ] && pin=(taskset -c "$cpu")
fi
