# The twin of sort.rvl, on NumPy.
import numpy as np


def setup():
    return np.mod(np.mod(np.arange(1, 1000001, dtype=float) * 7919, 1000003) * np.mod(np.arange(1, 1000001, dtype=float) * 104729, 65537), 1000003) / 1000003


def bench(d):
    s = np.sort(d)
    return s[0] + s[499999] + s[-1]
