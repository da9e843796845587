# The twin of ode45vdp.rvl, on SciPy's Dormand-Prince pair with the same
# tolerances.
import numpy as np
from scipy.integrate import solve_ivp


def bench(d):
    f = lambda t, y: [y[1], (1 - y[0] ** 2) * y[1] - y[0]]
    s = solve_ivp(f, [0, 4000], [2.0, 0.0], method="RK45", rtol=1e-3, atol=1e-6)
    return round(np.max(np.abs(s.y[0])) * 10) / 10
