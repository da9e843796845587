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


def ink(png, box):
    png.seek(0)
    image = plt.imread(png, format="png")
    height = image.shape[0]
    # Inside the axes, off their frame; y of the box counts from the bottom.
    x0, x1 = int(box.x0) + 3, int(box.x1) - 3
    y0, y1 = height - int(box.y1) + 3, height - int(box.y0) - 3
    inside = image[y0:y1, x0:x1, :3]
    return int((inside.min(axis=2) < 0.75).sum())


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
