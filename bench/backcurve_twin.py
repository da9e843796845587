# The twin of curve_bench's doubling-back curve for bench/backcurve_compare.sh:
# plot and savefig of x = 10 rand(n), y = sin(x) at 640 x 480 through
# matplotlib's Agg, best of several runs in this process, in milliseconds.
# A picture without the curve (too little ink inside the axes beyond the
# empty axes' own) is refused; a curve Agg refuses to draw prints "refused".
import io
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from twinink import ink  # noqa: E402

n, repetitions = int(sys.argv[1]), int(sys.argv[2])
rng = np.random.default_rng(4)
x = rng.random(n) * 10
y = np.sin(x)


def draw(curve):
    fig = plt.figure(figsize=(6.4, 4.8), dpi=100)
    ax = fig.add_subplot()
    if curve:
        ax.plot(x, y)
    else:
        ax.plot([0, 10], [-1, 1], ".")
    out = io.BytesIO()
    try:
        fig.savefig(out, format="png")
    finally:
        box = ax.get_window_extent()
        plt.close(fig)
    return out, box


best = float("inf")
for _ in range(repetitions):
    start = time.perf_counter()
    try:
        png, box = draw(True)
    except OverflowError:
        # Agg's cell block limit: the picture is not drawn at all.
        print("refused")
        sys.exit(0)
    best = min(best, time.perf_counter() - start)
empty, empty_box = draw(False)
if ink(png, box) < ink(empty, empty_box) + 50000:
    sys.exit("backcurve_twin.py: the picture does not hold the curve")
print(f"{best * 1000:.1f}")
