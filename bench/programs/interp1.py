# The twin of interp1.rvl, on NumPy.
import numpy as np


def setup():
    x = np.arange(0, 100001, dtype=float) / 1000
    return (x, np.sin(x), np.sort(np.mod(np.mod(np.arange(1, 180001, dtype=float) * 7919, 1000003) * np.mod(np.arange(1, 180001, dtype=float) * 104729, 65537), 1000003) / 10000.03))


def bench(d):
    v = np.interp(d[2], d[0], d[1])
    return v[0] + v[89999] + v[-1]
