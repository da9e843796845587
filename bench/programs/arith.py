# The twin of arith.rvl, on NumPy.
import numpy as np


def setup():
    a = np.arange(1, 1000001, dtype=float) / 1e6
    return (a, a + 1)


def bench(d):
    a, b = d
    c = a * b + a / b - 2 * a
    return c[0] + c[499999] + c[999999]
