# The twin of find.rvl, on NumPy.
import numpy as np


def setup():
    return np.mod(np.mod(np.arange(1, 2000001, dtype=float) * 7919, 1000003) * np.mod(np.arange(1, 2000001, dtype=float) * 104729, 65537), 1000003) / 1000003


def bench(d):
    k = np.nonzero(d > 0.5)[0] + 1
    return k.size + k[0] + k[-1]
