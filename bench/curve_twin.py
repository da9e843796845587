# The twin of curve_bench's noisy curve for bench/curve_compare.sh: plot and
# savefig of x = linspace(0, 1, n), y = sin(20 x) + 0.3 rand at 640 x 480
# through matplotlib's Agg, best of several runs in this process, in
# milliseconds. A picture without the curve (too little ink inside the axes
# beyond the empty axes' own) is refused.
import sys

import numpy as np
from twinink import best_time

n, repetitions = int(sys.argv[1]), int(sys.argv[2])
rng = np.random.default_rng(1)
x = np.linspace(0, 1, n)
y = np.sin(20 * x) + 0.3 * rng.random(n)
print(f"{best_time('curve_twin.py', x, y, ([0, 1], [-1, 1.3]), repetitions, 5000):.1f}")
