# The twin of three.rvl on NumPy.
import time

import numpy as np

x = np.random.rand(2000000); y = np.round(x * 1e5); k = np.ones(20) / 20
tn = np.arange(1001) / 1000; vn = np.sin(6 * tn)
ops = [lambda: np.sort(x), lambda: np.unique(y), lambda: np.cumsum(x), lambda: np.flatnonzero(x > 0.5),
       lambda: np.convolve(x, k), lambda: np.interp(x, tn, vn)]
means = []
for op in ops:
    t = 0
    for _ in range(3):
        a = time.perf_counter(); r = op(); t += time.perf_counter() - a
    means.append(t / 3)
print('three' + ''.join(' %.6f' % v for v in means))
