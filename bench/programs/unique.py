# The twin of unique.rvl, on NumPy.
import numpy as np


def setup():
    return np.floor(np.mod(np.mod(np.arange(1, 2000001, dtype=float) * 7919, 1000003) * np.mod(np.arange(1, 2000001, dtype=float) * 104729, 65537), 1000003) / 10)


def bench(d):
    u = np.unique(d)
    return u.size + u[0] + u[-1]
