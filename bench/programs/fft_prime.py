# The twin of fft_prime.rvl, on NumPy.
import numpy as np


def setup():
    return np.mod(np.arange(1, 100004, dtype=float) * 7919, 10007) / 10007 - 0.5


def bench(d):
    y = np.fft.fft(d)
    return abs(y[1]) + abs(y[999]) + y[0].real
