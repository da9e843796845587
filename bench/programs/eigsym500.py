# The twin of eigsym500.rvl, on NumPy.
import numpy as np


def setup():
    i = np.arange(1, 501, dtype=float)[:, None]
    j = np.arange(1, 501, dtype=float)[None, :]
    a = np.mod(i * j**2 + i**2 + 5 * j, 2003) / 2003 - 0.5
    return a + a.T


def bench(d):
    e, v = np.linalg.eigh(d)
    return e[0] + e[499] + abs(v[0, 0])
