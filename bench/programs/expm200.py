# The twin of expm200.rvl, on SciPy.
import numpy as np
import scipy.linalg


def setup():
    i = np.arange(1, 201, dtype=float)[:, None]
    j = np.arange(1, 201, dtype=float)[None, :]
    return (np.mod(i * j**2 + i**2 + 5 * j, 2003) / 2003 - 0.5) / 10


def bench(d):
    e = scipy.linalg.expm(d)
    return e[0, 0] + e[99, 149] + e[199, 199]
