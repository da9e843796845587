# The twin of matmul.rvl, on NumPy.
import numpy as np


def setup():
    i = np.arange(1, 501, dtype=float)[:, None]
    j = np.arange(1, 501, dtype=float)[None, :]
    return np.mod(i * j**2 + i**2 + 5 * j, 2003) / 2003 - 0.5


def bench(d):
    c = d @ d.T
    return c[0, 0] + c[249, 299] + c[499, 499]
