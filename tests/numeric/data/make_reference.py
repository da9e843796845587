#!/usr/bin/env python3
"""Writes the reference tables of the special functions and distributions.

Every argument is a double, taken exactly; the value is computed with 50
digits and written with 20. The last column is the function's relative
condition number, the sum over its arguments of |a df/da / f|: rounding the
arguments by an ulp moves the value by that many ulps, so a kernel's error is
judged against a few ulps times it. Run from anywhere:
    python3 tests/numeric/data/make_reference.py
"""
import math
import os

import mpmath as mp

mp.mp.dps = 50
HERE = os.path.dirname(os.path.abspath(__file__))
DELTA = mp.mpf("1e-25")


def text(v):
    if isinstance(v, str):
        return v
    v = mp.mpf(v)
    if mp.isnan(v):
        return "nan"
    if mp.isinf(v):
        return "inf" if v > 0 else "-inf"
    if v == 0:
        return "0"
    return mp.nstr(v, 20, strip_zeros=False, min_fixed=1, max_fixed=0)


def condition(f, args, value):
    """Sum of the relative sensitivities by a relative nudge of each argument."""
    if value == 0 or not mp.isfinite(value):
        return mp.mpf(0)
    total = mp.mpf(0)
    for i, a in enumerate(args):
        if a == 0 or not math.isfinite(a):
            continue
        moved = list(map(mp.mpf, args))
        moved[i] = moved[i] * (1 + DELTA)
        total += abs((f(*moved) - value) / (value * DELTA))
    return total


def write(name, header, rows):
    with open(os.path.join(HERE, name + ".txt"), "w") as out:
        out.write("# " + header + "\n")
        out.write("# written by make_reference.py; columns: arguments, value, condition number\n")
        for row in rows:
            out.write(" ".join(row) + "\n")


def table(name, header, f, points, specials=()):
    rows = []
    for args in points:
        args = tuple(float(a) for a in args)
        value = f(*map(mp.mpf, args))
        kappa = condition(f, args, value)
        rows.append([repr(a) for a in args] + [text(value), mp.nstr(kappa, 3)])
    for args, value in specials:
        rows.append([repr(float(a)) for a in args] + [text(value), "0"])
    write(name, header, rows)


def solve(tail, target, lo, hi, positive):
    """x in (lo, hi) with tail(x) = target, tail monotonic, by bisection on
    log(tail) (in log x where the support is positive) to 50 digits."""
    g = lambda u: mp.log(tail(mp.exp(u) if positive else u)) - mp.log(target)
    a, b = (mp.log(lo), mp.log(hi)) if positive else (mp.mpf(lo), mp.mpf(hi))
    ga = g(a)
    for _ in range(200):
        m = (a + b) / 2
        gm = g(m)
        if (gm > 0) == (ga > 0):
            a, ga = m, gm
        else:
            b = m
    u = (a + b) / 2
    return mp.exp(u) if positive else u


INF, NAN = float("inf"), float("nan")

# ---------------------------------------------------------------------------
# Special functions.
xs = [-27.0, -10.0, -3.5, -1.0, -0.5, -1e-300, 0.0, 1e-10, 0.1, 0.46875, 0.47, 0.5, 1.0, 1.5, 1.5000001, 2.0,
      3.9, 4.0, 4.1, 6.0, 10.0, 16.5, 17.25, 18.0, 23.0, 26.0, 26.6, 27.0]
table("erf", "erf(x)", mp.erf, [(x,) for x in xs if x <= 7], [((INF,), 1), ((-INF,), -1), ((NAN,), NAN)])
table("erfc", "erfc(x)", mp.erfc, [(x,) for x in xs], [((INF,), 0), ((-INF,), 2), ((NAN,), NAN)])
ys = [0.0, 1e-300, 1e-20, 1e-9, 1e-8, 0.1, 0.3, -0.45, 0.5, 0.51, 0.7, 0.9, 0.99, -0.999999, 0.999999999999,
      0.999999999999999, 1 - 2.0**-53, -(1 - 2.0**-53)]
table("erfinv", "erfinv(y)", mp.erfinv, [(y,) for y in ys],
      [((1,), INF), ((-1,), -INF), ((1.5,), NAN), ((-1.01,), NAN), ((NAN,), NAN)])

gs = [1e-300, 1e-10, 0.001, 0.1, 0.5, 0.9, 0.99, 1.0, 1.001, 1.25, 1.4616321449683622, 1.5, 1.999, 2.0, 2.001,
      2.5, 3.7, 7.5, 9.99, 10.0, 12.0, 20.5, 50.0, 100.5, 171.0, 1000.0, 1e5, 1e10, 1e100, 1e300]
table("gammaln", "gammaln(x)", mp.loggamma, [(x,) for x in gs],
      [((0,), INF), ((INF,), INF), ((-1,), NAN), ((-0.5,), NAN), ((NAN,), NAN)])
table("gamma", "gamma(x)", mp.gamma,
      [(x,) for x in [-170.5, -4.5, -2.5, -0.5, -1e-10, 1e-10, 0.1, 0.5, 1.0, 1.5, 2.5, 7.3, 11.9, 12.0, 20.0, 50.5,
                      100.0, 171.0]],
      [((0,), -INF), ((-1,), INF), ((-2,), -INF), ((INF,), INF), ((-INF,), -INF), ((NAN,), NAN), ((172,), INF)])

P = lambda x, a: mp.gammainc(a, 0, x, regularized=True)
gi = [(0.5, 0.5), (2.0, 0.5), (1e-5, 1.0), (0.1, 1.0), (30.0, 1.0), (1.0, 3.0), (10.0, 3.0), (12.0, 15.0),
      (20.0, 15.0), (5.0, 30.0), (50.0, 30.0), (45.0, 50.0), (55.0, 50.0), (100.0, 100.0), (90.0, 100.0),
      (120.0, 100.0), (950.0, 1000.0), (1000.0, 1000.0), (1100.0, 1000.0), (0.01, 0.01), (3.0, 0.01)]
table("gammainc", "gammainc(x, a) = P(a, x)", P, gi,
      [((0, 2), 0), ((INF, 2), 1), ((-1, 2), NAN), ((NAN, 2), NAN), ((2, 0), 1), ((3, INF), 0), ((2, NAN), NAN)])

ab = [(0.5, 0.5), (1.0, 1.0), (2.5, 3.0), (0.001, 5.0), (9.0, 9.0), (7.0, 20.0), (15.0, 0.5), (30.0, 40.0),
      (100.0, 100.0), (1e6, 0.5), (1e6, 2e6), (170.0, 0.1)]
table("beta", "beta(a, b)", mp.beta, ab, [((-1, 2), NAN), ((0, 2), INF)])
table("betaln", "betaln(a, b)", lambda a, b: mp.log(mp.beta(a, b)), ab, [((-1, 2), NAN), ((0, 2), INF)])
I = lambda x, a, b: mp.betainc(a, b, 0, x, regularized=True)
bi = [(0.3, 0.5, 0.5), (0.05, 2.0, 3.0), (0.97, 2.0, 3.0), (0.5, 1.0, 1.0), (0.1, 2.5, 1.0), (0.001, 5.0, 0.3),
      (0.4, 10.0, 10.0), (0.6, 10.0, 10.0), (0.45, 50.0, 60.0), (0.3, 100.0, 100.0), (0.5, 500.0, 500.0),
      (0.52, 500.0, 500.0), (5e-6, 5.0, 1e6), (0.9, 0.5, 20.0)]
table("betainc", "betainc(x, a, b) = I_x(a, b)", I, bi,
      [((0, 2, 3), 0), ((1, 2, 3), 1), ((1.2, 2, 3), NAN), ((-0.1, 2, 3), NAN), ((0, NAN, 3), NAN), ((0.5, 2, NAN), NAN)])

diln = lambda x: -mp.polylog(2, 1 - x)
table("diln", "diln(x) = -Li2(1 - x)", diln,
      [(x,) for x in [1e-300, 1e-10, 0.01, 0.2, 0.4999, 0.5, 0.7, 0.999, 1.0, 1.001, 1.6, 2.0, 2.001, 4.0, 30.0,
                      1e10, 1e300]],
      [((0,), -mp.pi**2 / 6), ((-0.5,), NAN), ((INF,), INF), ((NAN,), NAN)])

# ---------------------------------------------------------------------------
# Distributions: cdf(name, x, parameters...) and icdf(name, p, parameters...).
ncdf = lambda x, mu, s: mp.ncdf((x - mu) / s)
t_tail = lambda x, nu: I(nu / (nu + x * x), nu / 2, mp.mpf(0.5)) / 2  # beyond |x|
tcdf = lambda x, nu: t_tail(x, nu) if x < 0 else 1 - t_tail(x, nu)
fcdf = lambda x, d1, d2: I(x * d1 / (x * d1 + d2), d1 / 2, d2 / 2)
cdfs = {
    "norm": (ncdf, [(-40.0, 0, 1), (-30.0, 0, 1), (-8.0, 0, 1), (-1.5, 0, 1), (0.0, 0, 1), (0.3, 0, 1),
                    (2.0, 1, 2), (8.0, 0, 1)]),
    "logn": (lambda x, mu, s: ncdf(mp.log(x), mu, s),
             [(0.01, 0.2, 0.7), (1e-5, 0.0, 1.0), (0.5, 0.0, 1.0), (3.0, 0.5, 0.25), (100.0, 0.0, 1.0)]),
    "t": (tcdf, [(-1e10, 1), (-30.0, 1), (0.5, 1), (-40.0, 3), (-2.0, 3), (0.7, 3), (6.0, 3), (-5.0, 30),
                 (2.5, 30), (-1e5, 2)]),
    "f": (fcdf, [(1e-5, 3, 4), (0.5, 3, 4), (2.0, 3, 4), (50.0, 3, 4), (0.01, 10, 20), (1.3, 10, 20),
                 (4.0, 1, 1)]),
    "chi2": (lambda x, k: P(x / 2, k / 2), [(1e-6, 1), (0.5, 1), (3.84, 1), (0.01, 5), (4.0, 5), (40.0, 5),
                                            (80.0, 100), (130.0, 100)]),
    "gamma": (lambda x, k, th: P(x / th, k), [(0.001, 2, 3), (5.0, 2, 3), (30.0, 2, 3), (0.5, 0.5, 1),
                                             (40.0, 50, 1), (60.0, 50, 1)]),
    "beta": (I, [(0.01, 2, 3), (0.5, 2, 3), (0.999, 2, 3), (0.3, 0.5, 0.5), (0.4, 30, 40)]),
    "exp": (lambda x, mu: -mp.expm1(-x / mu), [(1e-10, 2), (0.5, 2), (40.0, 2)]),
    "rayl": (lambda x, s: -mp.expm1(-x * x / (2 * s * s)), [(1e-6, 1), (0.3, 2), (5.0, 1)]),
    "weib": (lambda x, k, l: -mp.expm1(-(x / l) ** k), [(1e-6, 2, 1), (0.5, 1.5, 2), (3.0, 0.5, 1)]),
    "cauchy": (lambda x, x0, g: mp.mpf(0.5) + mp.atan((x - x0) / g) / mp.pi,
               [(-1e10, 0, 1), (-3.0, 1, 2), (0.5, 0, 1), (1e6, 0, 1)]),
    "laplace": (lambda x, mu, b: mp.exp(-(mu - x) / b) / 2 if x <= mu else 1 - mp.exp(-(x - mu) / b) / 2,
                [(-30.0, 0, 1), (-0.001, 0, 1), (2.0, 1, 0.5)]),
    "chi": (lambda x, k: P(x * x / 2, k / 2), [(0.001, 3), (1.5, 3), (6.0, 3)]),
    "half-normal": (lambda x, th: mp.erf(th * x / mp.sqrt(mp.pi)), [(1e-8, 1), (0.7, 1), (3.0, 2)]),
}
for name, (f, pts) in cdfs.items():
    table("cdf_" + name, "cdf('%s', x, parameters)" % name, f, pts)

gpdf = lambda u, k: mp.exp((k - 1) * mp.log(u) - u - mp.loggamma(k))
pdfs = {
    "norm": (lambda x, mu, s: mp.npdf(x, mu, s), [(-30.0, 0, 1), (0.0, 0, 1), (1.5, 1, 2)]),
    "logn": (lambda x, mu, s: mp.npdf(mp.log(x), mu, s) / x, [(0.01, 0.2, 0.7), (3.0, 0.5, 0.25)]),
    "t": (lambda x, nu: mp.exp(mp.loggamma((nu + 1) / 2) - mp.loggamma(nu / 2) - (nu + 1) / 2 * mp.log1p(x * x / nu))
          / mp.sqrt(nu * mp.pi), [(0.0, 1), (-3.0, 3), (1e5, 2), (0.0, 400), (2.5, 400), (-1.0, 100000)]),
    "f": (lambda x, d1, d2: mp.exp((d1 / 2) * mp.log(x * d1 / (x * d1 + d2)) + (d2 / 2) * mp.log(d2 / (x * d1 + d2)))
          / (x * mp.beta(d1 / 2, d2 / 2)), [(0.5, 3, 4), (1.0, 400, 400), (30.0, 5, 2)]),
    "chi2": (lambda x, k: gpdf(x / 2, k / 2) / 2, [(0.5, 1), (3.0, 5), (400.0, 400), (1e-5, 3)]),
    "gamma": (lambda x, k, th: gpdf(x / th, k) / th, [(5.0, 2, 3), (0.1, 0.5, 1), (200.0, 200, 1), (150.0, 200, 1)]),
    "beta": (lambda x, a, b: mp.exp((a - 1) * mp.log(x) + (b - 1) * mp.log1p(-x)) / mp.beta(a, b),
             [(0.3, 2, 3), (0.5, 200, 200), (0.01, 0.5, 0.5), (0.9, 30, 5)]),
    "exp": (lambda x, mu: mp.exp(-x / mu) / mu, [(0.5, 2), (40.0, 2)]),
    "rayl": (lambda x, s: x / (s * s) * mp.exp(-x * x / (2 * s * s)), [(0.3, 2), (5.0, 1)]),
    "weib": (lambda x, k, l: k * x ** (k - 1) * mp.exp(-(x / l) ** k) / l ** k, [(0.5, 1.5, 2), (3.0, 0.5, 1)]),
    "cauchy": (lambda x, x0, g: 1 / (g * mp.pi * (1 + ((x - x0) / g) ** 2)), [(-3.0, 1, 2), (1e6, 0, 1)]),
    "laplace": (lambda x, mu, b: mp.exp(-abs(x - mu) / b) / (2 * b), [(-3.0, 0, 1), (2.0, 1, 0.5)]),
    "chi": (lambda x, k: gpdf(x * x / 2, k / 2) * x, [(1.5, 3), (20.0, 400), (0.001, 1)]),
    "half-normal": (lambda x, th: 2 * th / mp.pi * mp.exp(-th * th * x * x / mp.pi), [(0.7, 1), (3.0, 2)]),
}
for name, (f, pts) in pdfs.items():
    table("pdf_" + name, "pdf('%s', x, parameters)" % name, f, pts)

# ---------------------------------------------------------------------------
# Elliptic integrals in the parameter m.
ms = [0.0, 1e-10, 0.1, 0.5, 0.9, 0.99, 0.999999, 1 - 2.0**-40]
table("ellipk", "ellipke(m), first output K", mp.ellipk, [(m,) for m in ms], [((1,), INF)])
table("ellipe", "ellipke(m), second output E", mp.ellipe, [(m,) for m in ms], [((1,), 1)])
half = math.pi / 2
fpts = [(phi, m) for m in [0.0, 0.1, 0.5, 0.9, 0.99, -1.0, -5.0] for phi in [0.3, 1.0, half, 2.5, 3 * half, 10.0]]
fpts += [(0.3, 2.0), (0.5, 3.0), (-0.4, 0.5), (half, 1 - 2.0**-30)]
table("ellipf", "ellipf(phi, m)", mp.ellipf, fpts)
table("ellipe_incomplete", "ellipe(phi, m)", mp.ellipe, fpts)

jpts = [(u, m) for m in [0.0, 0.1, 0.5, 0.9, 0.99, 1.0] for u in [1e-8, 0.3, 1.0, -1.5, 2.5, 10.0, 50.0]]
for name in ("sn", "cn", "dn"):
    table("ellipj_" + name, "ellipj(u, m), output " + name, lambda u, m, name=name: mp.ellipfun(name, u, m=m), jpts)

# The inverses: the support, a bracket and the density's direction.
icdfs = {
    "norm": (ncdf, False, (-40, 40), [(1e-300, 0, 1), (1e-20, 0, 1), (0.001, 0, 1), (0.3, 0, 1), (0.5, 0, 1),
                                      (0.975, 0, 1), (0.999999, 2, 3), (1 - 2.0**-53, 0, 1)]),
    "logn": (lambda x, mu, s: ncdf(mp.log(x), mu, s), True, (1e-200, 1e200),
             [(1e-10, 0, 1), (0.2, 0.5, 0.25), (0.9, 0, 1), (0.9999999, 0.1, 2)]),
    "t": (tcdf, False, (-1e30, 1e30), [(1e-12, 1), (1e-12, 3), (0.01, 3), (0.3, 3), (0.6, 3), (0.975, 10),
                                       (0.999999999, 5), (1 - 2.0**-40, 3), (0.1, 2.5), (0.999, 100)]),
    "f": (fcdf, True, (1e-100, 1e100), [(1e-10, 3, 4), (0.05, 3, 4), (0.5, 3, 4), (0.95, 3, 4),
                                        (0.999999999, 3, 4), (0.99, 10, 20), (0.5, 1, 1)]),
    "chi2": (lambda x, k: P(x / 2, k / 2), True, (1e-200, 1e4), [(1e-10, 1), (0.5, 1), (0.95, 1), (0.001, 5),
                                                                (0.999999, 5), (0.5, 100)]),
    "gamma": (lambda x, k, th: P(x / th, k), True, (1e-200, 1e5), [(0.01, 2, 3), (0.5, 2, 3), (0.9, 0.5, 1),
                                                                   (0.999999999, 2, 3), (0.3, 50, 2)]),
    "beta": (I, True, (1e-200, 1 - 1e-40), [(1e-8, 2, 3), (0.3, 2, 3), (0.9, 0.5, 0.5), (0.999999, 2, 3),
                                            (0.5, 30, 40)]),
}
for name, (cdf, positive, (lo, hi), pts) in icdfs.items():
    def inverse(p, *par, cdf=cdf, positive=positive, lo=lo, hi=hi):
        if p <= 0.5:
            return solve(lambda x: cdf(x, *par), p, lo, hi, positive)
        return solve(lambda x: 1 - cdf(x, *par), 1 - p, lo, hi, positive)

    rows = []
    for args in pts:
        args = tuple(float(a) for a in args)
        p, par = mp.mpf(args[0]), tuple(map(mp.mpf, args[1:]))
        x = inverse(p, *par)
        # dx/dp = 1 / density, dx/dq = -(dF/dq) / density; the tail that
        # holds p's digits sets the scale.
        tail = (lambda y, *q: cdf(y, *q)) if p <= 0.5 else (lambda y, *q: 1 - cdf(y, *q))
        t0 = tail(x, *par)
        h = DELTA * max(abs(x), 1)
        density = abs((tail(x + h, *par) - t0) / h)
        scale = max(abs(x), mp.mpf(1e-300))
        kappa = min(p, 1 - p) / (scale * density)
        for i, q in enumerate(par):
            if q == 0:
                continue
            moved = list(par)
            moved[i] = q * (1 + DELTA)
            kappa += abs((tail(x, *moved) - t0) / DELTA) / (scale * density)
        rows.append([repr(a) for a in args] + [text(x), mp.nstr(kappa, 3)])
    write("icdf_" + name, "icdf('%s', p, parameters)" % name, rows)
