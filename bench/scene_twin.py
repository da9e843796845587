# The twin of scene_bench's figures for bench/scene_compare.sh: the same data
# drawn by matplotlib's mplot3d at 640 x 480 through Agg (plot_surface,
# plot_wireframe or plot, every face and line drawn: strides of 1) and saved
# as a PNG, best of several runs in this process, in milliseconds. A picture
# without the data (too few pixels differing from the same axes holding only
# two points at the data's corners) is refused.
# Use: python3 scene_twin.py surf|mesh|plot3 N REPETITIONS
import io
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

kind, n, repetitions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
if kind == "plot3":
    k = np.arange(1, n + 1)
    x = np.mod(np.sin(k * 12.9898) * 43758.5453, 1)
    y = np.mod(np.sin(k * 78.233) * 43758.5453, 1)
    z = np.mod(np.sin(k * 37.719) * 43758.5453, 1)
else:
    t = np.arange(n) / (n - 1) * 6 - 3
    x, y = np.meshgrid(t, t)
    z = (3 * (1 - x) ** 2 * np.exp(-x**2 - (y + 1) ** 2) - 10 * (x / 5 - x**3 - y**5) * np.exp(-x**2 - y**2)
         - np.exp(-(x + 1) ** 2 - y**2) / 3)


def draw(data):
    fig = plt.figure(figsize=(6.4, 4.8), dpi=100)
    ax = fig.add_subplot(projection="3d")
    if not data:
        ax.plot([x.min(), x.max()], [y.min(), y.max()], [z.min(), z.max()], ".")
    elif kind == "surf":
        ax.plot_surface(x, y, z, rstride=1, cstride=1, cmap="viridis", linewidth=0.3, edgecolor="k")
    elif kind == "mesh":
        ax.plot_wireframe(x, y, z, rstride=1, cstride=1, linewidth=0.5)
    else:
        ax.plot(x, y, z, linewidth=0.5)
    out = io.BytesIO()
    fig.savefig(out, format="png")
    plt.close(fig)
    return out


def pixels(png):
    png.seek(0)
    return plt.imread(png, format="png")[:, :, :3]


best = float("inf")
for _ in range(repetitions):
    start = time.perf_counter()
    picture = draw(True)
    best = min(best, time.perf_counter() - start)
inked = int((np.abs(pixels(picture) - pixels(draw(False))).max(axis=2) > 0).sum())
if inked < 10000:
    sys.exit(f"scene_twin.py: the picture does not hold the {kind}: {inked} pixels")
print(f"{best * 1000:.1f}")
