#!/usr/bin/env bash
# Start-up of the console host against Lua 5.4 and Python: `rvo -e 1` against
# `lua5.4 -e ''` and `python3 -c 1`, each a fresh process started RUNS times
# (50 by default), timed from the spawn to the exit; prints the median of each
# in the columns of bench/compare.sh, which adds these rows to its table. Run
# it on a quiet machine: a busy one stretches every start.
# Use: bench/startup.sh RVO [RUNS]
set -euo pipefail

rvo=${1:?usage: startup.sh RVO [RUNS]}
runs=${2:-50}
lua=${LUA:-lua5.4}
python=${PYTHON:-/usr/bin/python3}
[ -x "$rvo" ] || { echo "startup.sh: $rvo is not an executable" >&2; exit 2; }
command -v "$lua" >/dev/null || { echo "startup.sh: $lua not found (scripts/setup.sh installs it)" >&2; exit 2; }

# One timer for all three, so that its own cost is the same on each side.
"$python" - "$runs" "$rvo" "$lua" "$python" <<'PY'
import statistics, subprocess, sys, time
runs, rvo, lua, python = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]

def median(command):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - t)
    return statistics.median(times)

mine = median([rvo, "-e", "1"])
print("%-13s %-6s %10s %10s %7s" % ("program", "peer", "rvo s", "peer s", "ratio"))
for peer, command in (("lua", [lua, "-e", ""]), ("python", [python, "-c", "1"])):
    theirs = median(command)
    print("%-13s %-6s %10.6f %10.6f %7.2f" % ("startup", peer, mine, theirs, mine / theirs))
PY
