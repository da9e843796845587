# What the matplotlib twins share: drawing a curve at 640 x 480 through Agg
# into PNG bytes, the best time of several such drawings in this process,
# and the check that the picture holds the curve: the dark pixels inside the
# axes, off their frame, beyond those of the same axes without it.
import io
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def ink(png, box):
    png.seek(0)
    image = plt.imread(png, format="png")
    height = image.shape[0]
    # y of the box counts from the bottom.
    x0, x1 = int(box.x0) + 3, int(box.x1) - 3
    y0, y1 = height - int(box.y1) + 3, height - int(box.y0) - 3
    inside = image[y0:y1, x0:x1, :3]
    return int((inside.min(axis=2) < 0.75).sum())


def draw(x, y, style="-"):
    fig = plt.figure(figsize=(6.4, 4.8), dpi=100)
    ax = fig.add_subplot()
    ax.plot(x, y, style)
    out = io.BytesIO()
    try:
        fig.savefig(out, format="png")
    finally:
        box = ax.get_window_extent()
        plt.close(fig)
    return out, box


def best_time(name, x, y, corners, repetitions, least_ink):
    """Milliseconds of the best drawing of x, y; exits when the picture holds
    fewer than least_ink more dark pixels than axes holding only two dots at
    corners, ((x0, x1), (y0, y1)), which give them the curve's limits."""
    best = float("inf")
    for _ in range(repetitions):
        start = time.perf_counter()
        png, box = draw(x, y)
        best = min(best, time.perf_counter() - start)
    empty, empty_box = draw(*corners, style=".")
    if ink(png, box) < ink(empty, empty_box) + least_ink:
        sys.exit(f"{name}: the picture does not hold the curve")
    return best * 1000
