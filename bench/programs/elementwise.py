# The twin of elementwise.rvl, on NumPy.
import numpy as np


def setup():
    return np.mod(np.mod(np.arange(1, 2000001, dtype=float) * 7919, 1000003) * np.mod(np.arange(1, 2000001, dtype=float) * 104729, 65537), 1000003) / 1000003


def bench(d):
    c = np.sin(d) * d + 2 * d ** 2
    return c[0] + c[999999] + c[-1]
