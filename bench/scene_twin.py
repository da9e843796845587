# The twin of scene_bench's figures for bench/scene_compare.sh: the same data
# drawn by matplotlib's mplot3d at 640 x 480 through Agg (plot_surface,
# plot_wireframe or plot, every face and line drawn: strides of 1) and saved
# as a PNG, best of several runs in this process, in milliseconds. A picture
# without the data (too few pixels differing from the same axes holding only
# two points at the data's corners) is refused.
# The mixed scenes (surfline, surfode, twolines, matrix) take no N: a 50 x 50
# surface with a random line or an ODE path of 5,000 points, two random lines
# of 5,000 points in two colours, twenty curves of 500 points.
# Use: python3 scene_twin.py surf|mesh|plot3 N REPETITIONS
#      python3 scene_twin.py surfline|surfode|twolines|matrix 0 REPETITIONS
import io
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

kind, n, repetitions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])


def noise(k, a):
    return np.mod(np.sin(k * a) * 43758.5453, 1)


def peaks(n):
    t = np.arange(n) / (n - 1) * 6 - 3
    x, y = np.meshgrid(t, t)
    z = (3 * (1 - x) ** 2 * np.exp(-x**2 - (y + 1) ** 2) - 10 * (x / 5 - x**3 - y**5) * np.exp(-x**2 - y**2)
         - np.exp(-(x + 1) ** 2 - y**2) / 3)
    return x, y, z


lines = []  # (x, y, z, colour) drawn after the surface, if any
if kind in ("surfline", "surfode", "twolines"):
    k = np.arange(1, 5001)
    x, y, z = peaks(50)
    if kind == "surfode":
        p = np.zeros((3, 5000))
        p[:, 0] = 1
        for i in range(1, 5000):
            a = p[:, i - 1]
            p[:, i] = a + 0.01 * np.array([10 * (a[1] - a[0]), a[0] * (28 - a[2]) - a[1], a[0] * a[1] - 8 / 3 * a[2]])
        lines.append((p[0] / 8, p[1] / 8, (p[2] - 25) / 4, "r"))
    else:
        lines.append((noise(k, 12.9898) * 6 - 3, noise(k, 78.233) * 6 - 3, noise(k, 37.719) * 14 - 6, "k"))
    if kind == "twolines":
        lines[0] = lines[0][:3] + ("r",)
        lines.append((noise(k, 91.17) * 6 - 3, noise(k, 23.43) * 6 - 3, noise(k, 57.31) * 14 - 6, "b"))
        x = np.concatenate([line[0] for line in lines])
        y = np.concatenate([line[1] for line in lines])
        z = np.concatenate([line[2] for line in lines])
elif kind == "matrix":
    t = np.arange(500) / 499 * 6 - 3
    s = np.arange(20) / 19 * 6 - 3
    x, y = np.meshgrid(t, s)
    y = y + 0.8 * np.cos(3 * x + y)
    z = np.sin(2 * x + 2 * y)
elif kind == "plot3":
    k = np.arange(1, n + 1)
    x = np.mod(np.sin(k * 12.9898) * 43758.5453, 1)
    y = np.mod(np.sin(k * 78.233) * 43758.5453, 1)
    z = np.mod(np.sin(k * 37.719) * 43758.5453, 1)
else:
    x, y, z = peaks(n)


def draw(data):
    fig = plt.figure(figsize=(6.4, 4.8), dpi=100)
    ax = fig.add_subplot(projection="3d")
    if not data:
        low = [min([v.min()] + [line[i].min() for line in lines]) for i, v in enumerate((x, y, z))]
        high = [max([v.max()] + [line[i].max() for line in lines]) for i, v in enumerate((x, y, z))]
        ax.plot(*zip(low, high), ".")
    elif kind in ("surfline", "surfode"):
        ax.plot_surface(x, y, z, rstride=1, cstride=1, cmap="viridis", linewidth=0.3, edgecolor="k")
        for lx, ly, lz, colour in lines:
            ax.plot(lx, ly, lz, colour, linewidth=0.5)
    elif kind == "twolines":
        for lx, ly, lz, colour in lines:
            ax.plot(lx, ly, lz, colour, linewidth=0.5)
    elif kind == "matrix":
        for row in range(x.shape[0]):
            ax.plot(x[row], y[row], z[row], "k", linewidth=0.5)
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
