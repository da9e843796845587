# The twin of conv.rvl, on NumPy.
import numpy as np


def setup():
    return (np.mod(np.mod(np.arange(1, 100001, dtype=float) * 7919, 1000003) * np.mod(np.arange(1, 100001, dtype=float) * 104729, 65537), 1000003) / 1000003,
            np.mod(np.arange(1, 201, dtype=float) * 31, 101) / 101)


def bench(d):
    c = np.convolve(d[0], d[1])
    return c[0] + c[49999] + c[-1]
