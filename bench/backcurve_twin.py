# The twin of curve_bench's doubling-back curve for bench/backcurve_compare.sh:
# plot and savefig of x = 10 rand(n), y = sin(x) at 640 x 480 through
# matplotlib's Agg, best of several runs in this process, in milliseconds.
# A picture without the curve (too little ink inside the axes beyond the
# empty axes' own) is refused; a curve Agg refuses to draw prints "refused".
import sys

import numpy as np
from twinink import best_time

n, repetitions = int(sys.argv[1]), int(sys.argv[2])
rng = np.random.default_rng(4)
x = rng.random(n) * 10
y = np.sin(x)
try:
    ms = best_time("backcurve_twin.py", x, y, ([0, 10], [-1, 1]), repetitions, 50000)
except OverflowError:
    # Agg's cell block limit: the picture is not drawn at all.
    print("refused")
    sys.exit(0)
print(f"{ms:.1f}")
