"""The loops of parenitems.rvl over Python lists (and dicts for structures):
each function builds its list untimed and answers the time of the loop."""
import time


def selfstore(n):
    x = list(range(1, n + 1))
    s = time.perf_counter()
    for k in range(n):
        x[k] = x[0]
    return time.perf_counter() - s


def parenread(n):
    x = list(range(1, n + 1))
    s = time.perf_counter()
    for k in range(n):
        y = x[k]
    return time.perf_counter() - s


def cellstore(n):
    x = list(range(1, n + 1))
    s = time.perf_counter()
    for k in range(n):
        x[k] = [k]
    return time.perf_counter() - s


def popend(n):
    c = list(range(1, n + 1))
    s = time.perf_counter()
    for k in range(n):
        del c[-1]
    return time.perf_counter() - s


def nestedread(n):
    c = [[1, 2] for _ in range(n)]
    s = time.perf_counter()
    for i in range(n):
        y = c[i][1]
    return time.perf_counter() - s


def nestedstore(n):
    c = [[1, 2] for _ in range(n)]
    s = time.perf_counter()
    for i in range(n):
        c[i][1] = i
    return time.perf_counter() - s


def structread(n):
    r = [{'a': 1, 'b': 2} for _ in range(n)]
    s = time.perf_counter()
    for k in range(n):
        u = r[k]
    return time.perf_counter() - s
