# The twin of cumsum.rvl, on NumPy.
import numpy as np


def setup():
    return np.mod(np.arange(1, 1000001, dtype=float) * 7919, 1000003) / 1000003


def bench(d):
    return np.cumsum(d)[-1]
