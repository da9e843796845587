# The twin of first.rvl on NumPy.
import time

import numpy as np

t = []
a = time.perf_counter(); x = np.random.rand(2000000); t.append(time.perf_counter() - a)
a = time.perf_counter(); y = np.round(x * 1e5); t.append(time.perf_counter() - a)
a = time.perf_counter(); s = np.sort(x); t.append(time.perf_counter() - a)
a = time.perf_counter(); u = np.unique(y); t.append(time.perf_counter() - a)
a = time.perf_counter(); c = np.cumsum(x); t.append(time.perf_counter() - a)
a = time.perf_counter(); f = np.flatnonzero(x > 0.5); t.append(time.perf_counter() - a)
a = time.perf_counter(); ii = np.argmax(x); mm = x[ii]; t.append(time.perf_counter() - a)
a = time.perf_counter(); z = np.sin(x) * x + 2 * x ** 2; t.append(time.perf_counter() - a)
a = time.perf_counter(); d = np.diff(s); t.append(time.perf_counter() - a)
a = time.perf_counter(); w = x[f]; t.append(time.perf_counter() - a)
print('first' + ''.join(' %.6f' % v for v in t))
for line in open('/proc/self/status'):
    if line.startswith('VmRSS:'):
        print('rss %d' % int(line.split()[1]))
