# The twin of ismember.rvl, on NumPy.
import numpy as np


def setup():
    return np.floor(np.mod(np.mod(np.arange(1, 2000001, dtype=float) * 7919, 1000003) * np.mod(np.arange(1, 2000001, dtype=float) * 104729, 65537), 1000003) / 10)


def bench(d):
    t = np.isin(d, np.arange(1, 100001, 7, dtype=float))
    return float(np.sum(t))
