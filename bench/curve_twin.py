# The twin of curve_bench's noisy curve for bench/curve_compare.sh: plot and
# savefig of x = linspace(0, 1, n), y = sin(20 x) + 0.3 rand at 640 x 480
# through matplotlib's Agg, best of several runs in this process, in
# milliseconds. A picture without the curve (too little ink inside the axes
# beyond the empty axes' own) is refused.
import io
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from twinink import ink  # noqa: E402

n, repetitions = int(sys.argv[1]), int(sys.argv[2])
rng = np.random.default_rng(1)
x = np.linspace(0, 1, n)
y = np.sin(20 * x) + 0.3 * rng.random(n)


def draw(curve):
    fig = plt.figure(figsize=(6.4, 4.8), dpi=100)
    ax = fig.add_subplot()
    if curve:
        ax.plot(x, y)
    else:
        ax.plot([0, 1], [-1, 1.3], ".")
    out = io.BytesIO()
    fig.savefig(out, format="png")
    box = ax.get_window_extent()
    plt.close(fig)
    return out, box


best = float("inf")
for _ in range(repetitions):
    start = time.perf_counter()
    png, box = draw(True)
    best = min(best, time.perf_counter() - start)
empty, empty_box = draw(False)
if ink(png, box) < ink(empty, empty_box) + 5000:
    sys.exit("curve_twin.py: the picture does not hold the curve")
print(f"{best * 1000:.1f}")
