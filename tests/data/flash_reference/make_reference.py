#!/usr/bin/env python3
"""Reference two-phase flashes of library mixtures with the Peng-Robinson
equation of state (Peng and Robinson, 1976), written from the textbook
equations in plain Python (math module only), for the multiphase flash test.

Made with:
    python3 tests/data/flash_reference/make_reference.py > tests/data/flash_reference/two_phase.txt
    python3 tests/data/flash_reference/make_reference.py three > tests/data/flash_reference/three_phase.txt
    python3 tests/data/flash_reference/make_reference.py negative > tests/data/flash_reference/negative_two_phase.txt
    python3 tests/data/flash_reference/make_reference.py negative-three > tests/data/flash_reference/negative_three_phase.txt

Method (Michelsen and Mollerup, "Thermodynamic Models", ch. 10-11):
  * pure-component terms  A_i = Omega_a alpha_i Pr_i / Tr_i^2,
    B_i = Omega_b Pr_i / Tr_i, alpha_i = (1 + m_i (1 - sqrt(Tr_i)))^2,
    m_i = 0.37464 + 1.54226 w_i - 0.26992 w_i^2;
    Omega_a and Omega_b from the critical conditions of the cubic;
  * van der Waals mixing, A = sum_ij x_i x_j (1 - k_ij) sqrt(A_i A_j),
    B = sum_i x_i B_i;
  * Z^3 - (1 - B) Z^2 + (A - 3B^2 - 2B) Z - (AB - B^2 - B^3) = 0, its
    largest real root found by Newton's method from above every root, the
    other two from the deflated quadratic, each polished by Newton steps;
    the vapour takes the largest root, the liquid the smallest above B;
  * ln phi_i = B_i/B (Z - 1) - ln(Z - B)
               - A / (2 sqrt(2) B) (2 sum_j x_j A_ij / A - B_i / B)
                 ln((Z + (1 + sqrt 2) B) / (Z + (1 - sqrt 2) B));
  * Wilson's K-values to start, successive substitution
    K_i <- K_i phi_L,i / phi_V,i with the Rachford-Rice equation
    sum_i z_i (K_i - 1) / (1 + V (K_i - 1)) = 0 solved by bisection between
    its poles to the last bit, until max_i |ln(f_L,i / f_V,i)| < 1e-14.

Component constants (critical temperature K, critical pressure bar,
acentric factor) and binary interaction coefficients are the built-in
library's.  The library's interaction table is not symmetric: the pair
(i, j) of a mixture, i listed before j, takes the library's entry in the
row of component i.

Three phases (argument "three"): a gas (largest root), an oil (the
reference phase) and an aqueous liquid (smallest root), the phase fractions
from Michelsen's convex form of the multiphase Rachford-Rice equations
(minimum of -sum_i z_i ln t_i, t_i = 1 + sum_k beta_k (K_k,i - 1), by a
damped Newton method), the K-values by successive substitution.

Stability (argument "tangent"): stationary points of the tangent-plane
distance of single feeds against a vapour-like and a liquid-like trial
phase, by successive substitution from Wilson's K-values.

Negative flashes (arguments "negative" and "negative-three"): the same
two- and three-phase methods for feeds outside the two-phase region or the
tie-triangle, so that a phase fraction lies outside [0, 1].  Both
phase-fraction solvers work inside the negative-flash window (every t_i > 0:
the bisection between the poles nearest zero, the convex minimisation whose
logarithms keep t_i positive), so they need no change; each case is
checked to have a fraction outside [0, 1].

Output: one line per case,
    nc names... P T z... V y... x...                       (two phases)
    nc names... P T z... nu_g nu_o nu_w y... x_o... x_w...  (three phases)
    nc names... P T z... tpd_v trivial_v tpd_l trivial_l    (stability)
with V the vapour mole fraction, y the vapour and x the liquid composition.
"""

import math

# name: (Tc [K], Pc [bar], acentric factor)
COMPONENTS = {
    "CO2": (304.7, 73.865925, 0.225),
    "N2": (126.2, 33.943875, 0.04),
    "C1": (190.6, 46.04208, 0.013),
    "C2": (305.43, 48.83865, 0.0986),
    "C3": (369.8, 42.455175, 0.1524),
    "NC4": (425.2, 37.9664775, 0.201),
    "C6": (507.5, 30.1036575, 0.299),
    "NC10": (617.6, 20.8, 0.49),
    "H2O": (647.3, 220.4832, 0.344),
}

# Library interaction rows of these components (entries not listed are 0).
KIJ_ROWS = {
    "CO2": {"C1": 0.1, "C2": 0.1, "C3": 0.1, "NC4": 0.1, "C6": 0.1, "NC10": 0.11},
    "N2": {"C1": 0.1, "C2": 0.1, "C3": 0.1, "NC4": 0.1, "C6": 0.1, "NC10": 0.1},
    "C1": {"CO2": 0.1, "N2": 0.1, "H2O": 0.4907, "C6": 0.028739997},
    "C2": {"CO2": 0.1, "N2": 0.1, "C6": 0.01},
    "C3": {"CO2": 0.1, "N2": 0.1, "C6": 0.01},
    "NC4": {"CO2": 0.1, "N2": 0.1},
    "C6": {"CO2": 0.1, "N2": 0.1, "C1": 0.02874, "C2": 0.01, "C3": 0.01},
    "NC10": {"CO2": 0.11, "N2": 0.1, "H2O": 0.45},
    "H2O": {"CO2": 0.2, "N2": 0.275, "C1": 0.4907, "C2": 0.4911, "C3": 0.5469, "NC4": 0.508, "C6": 0.48,
            "NC10": 0.48},
}

# Mixtures (names, overall mole fractions) and the states (P bar, T K) at
# which each splits in two phases.
CASES = [
    (["C1", "NC10"], [0.6, 0.4], [(100.0, 350.0), (50.0, 400.0), (150.0, 320.0)]),
    (["C1", "C3", "NC10"], [0.5, 0.2, 0.3], [(80.0, 360.0), (40.0, 330.0), (120.0, 400.0)]),
    (["CO2", "C1", "C3", "NC10"], [0.1, 0.45, 0.15, 0.3], [(70.0, 350.0), (110.0, 380.0)]),
    (["C1", "C2", "C3", "NC4", "NC10"], [0.4, 0.1, 0.1, 0.1, 0.3], [(60.0, 380.0), (100.0, 340.0), (30.0, 420.0)]),
    (["N2", "C1", "CO2", "C3", "C6", "NC10"], [0.05, 0.45, 0.05, 0.1, 0.15, 0.2],
     [(120.0, 400.0), (60.0, 350.0), (90.0, 450.0)]),
]

# Three-phase cases: a gas, an oil and an aqueous phase.
THREE_PHASE_CASES = [
    (["C1", "NC10", "H2O"], [0.4, 0.3, 0.3], [(100.0, 350.0), (60.0, 330.0)]),
]

# Negative flashes: feeds whose split has a fraction outside [0, 1].
NEGATIVE_CASES = [
    (["C1", "C3", "NC10"], [0.2, 0.2, 0.6], [(80.0, 360.0)]),
    (["C1", "C2", "C3", "NC4", "NC10"], [0.15, 0.05, 0.05, 0.05, 0.7], [(60.0, 380.0)]),
]
NEGATIVE_THREE_PHASE_CASES = [
    (["C1", "NC10", "H2O"], [0.1, 0.5, 0.4], [(100.0, 350.0)]),
    (["C1", "NC10", "H2O"], [0.2, 0.75, 0.05], [(60.0, 330.0)]),
]

SQRT2 = math.sqrt(2.0)


def pr_constants():
    """Omega_a and Omega_b of Peng-Robinson from the critical point, where
    Z^3 - (1 - B) Z^2 + (A - 3B^2 - 2B) Z - (AB - B^2 - B^3) has a triple
    root Z_c: matching coefficients with (Z - Z_c)^3 gives 3 Z_c = 1 - B,
    3 Z_c^2 = A - 3B^2 - 2B and Z_c^3 = AB - B^2 - B^3 with B = Omega_b and
    A = Omega_a; the last equation is solved for Omega_b by bisection."""
    def residual(ob):
        zc = (1 - ob) / 3
        oa = 3 * zc ** 2 + 3 * ob ** 2 + 2 * ob
        return oa * ob - ob ** 2 - ob ** 3 - zc ** 3
    lo, hi = 0.05, 0.1
    assert residual(lo) < 0 < residual(hi)
    while True:
        mid = 0.5 * (lo + hi)
        if mid <= lo or mid >= hi:
            break
        if residual(mid) < 0:
            lo = mid
        else:
            hi = mid
    zc = (1 - mid) / 3
    return 3 * zc ** 2 + 3 * mid ** 2 + 2 * mid, mid


OMEGA_A, OMEGA_B = pr_constants()


def interaction_matrix(names):
    n = len(names)
    k = [[0.0] * n for _ in range(n)]
    for i in range(n):
        for j in range(i + 1, n):
            k[i][j] = k[j][i] = KIJ_ROWS[names[i]].get(names[j], 0.0)
    return k


def pure_terms(names, p, t):
    a, b = [], []
    for name in names:
        tc, pc, w = COMPONENTS[name]
        tr, pr = t / tc, p / pc
        m = 0.37464 + 1.54226 * w - 0.26992 * w * w
        alpha = (1 + m * (1 - math.sqrt(tr))) ** 2
        a.append(OMEGA_A * alpha * pr / tr ** 2)
        b.append(OMEGA_B * pr / tr)
    return a, b


def cubic_roots(c2, c1, c0):
    """Real roots of Z^3 + c2 Z^2 + c1 Z + c0, ascending."""
    f = lambda z: ((z + c2) * z + c1) * z + c0
    df = lambda z: (3 * z + 2 * c2) * z + c1
    # Newton from above every root (Cauchy's bound) falls monotonically to
    # the largest one.
    z = 1 + max(abs(c2), abs(c1), abs(c0))
    for _ in range(500):
        step = f(z) / df(z)
        z -= step
        if abs(step) <= 1e-16 * abs(z):
            break
    roots = [z]
    # Deflate: Z^2 + (c2 + z) Z + (c1 + z (c2 + z)).
    q1 = c2 + z
    q0 = c1 + z * q1
    disc = q1 * q1 - 4 * q0
    if disc >= 0:
        s = math.sqrt(disc)
        roots += [(-q1 - s) / 2, (-q1 + s) / 2]
    polished = []
    for r in roots:
        for _ in range(5):
            d = df(r)
            if d == 0:
                break
            r -= f(r) / d
        polished.append(r)
    return sorted(polished)


def ln_phi(x, a_pure, b_pure, kij, vapour):
    n = len(x)
    aij = [[(1 - kij[i][j]) * math.sqrt(a_pure[i] * a_pure[j]) for j in range(n)] for i in range(n)]
    psi = [sum(x[j] * aij[i][j] for j in range(n)) for i in range(n)]
    A = sum(x[i] * psi[i] for i in range(n))
    B = sum(x[i] * b_pure[i] for i in range(n))
    roots = [r for r in cubic_roots(-(1 - B), A - 3 * B * B - 2 * B, -(A * B - B * B - B ** 3)) if r > B]
    Z = roots[-1] if vapour else roots[0]
    log_term = math.log((Z + (1 + SQRT2) * B) / (Z + (1 - SQRT2) * B))
    return [b_pure[i] / B * (Z - 1) - math.log(Z - B)
            - A / (2 * SQRT2 * B) * (2 * psi[i] / A - b_pure[i] / B) * log_term for i in range(n)]


def rachford_rice(z, K):
    lo = 1 / (1 - max(K))
    hi = 1 / (1 - min(K))
    g = lambda v: sum(zi * (k - 1) / (1 + v * (k - 1)) for zi, k in zip(z, K))
    while True:
        mid = 0.5 * (lo + hi)
        if mid <= lo or mid >= hi:
            return mid
        if g(mid) > 0:
            lo = mid
        else:
            hi = mid


def flash(names, z, p, t):
    a_pure, b_pure = pure_terms(names, p, t)
    kij = interaction_matrix(names)
    K = []
    for name in names:
        tc, pc, w = COMPONENTS[name]
        K.append(pc / p * math.exp(5.373 * (1 + w) * (1 - tc / t)))
    for _ in range(200000):
        V = rachford_rice(z, K)
        x = [zi / (1 + V * (k - 1)) for zi, k in zip(z, K)]
        y = [k * xi for k, xi in zip(K, x)]
        # Normalised compositions enter the fugacities.
        sx, sy = sum(x), sum(y)
        x = [v / sx for v in x]
        y = [v / sy for v in y]
        lpl = ln_phi(x, a_pure, b_pure, kij, False)
        lpv = ln_phi(y, a_pure, b_pure, kij, True)
        # ln(f_L / f_V) = ln(x phi_L) - ln(y phi_V)
        err = [math.log(xi) + l - math.log(yi) - v for xi, l, yi, v in zip(x, lpl, y, lpv)]
        if max(abs(e) for e in err) < 1e-14:
            return V, y, x
        K = [math.exp(l - v) for l, v in zip(lpl, lpv)]
    raise RuntimeError("no convergence for %s at %g bar %g K" % (names, p, t))


def solve_2x2(a, b):
    det = a[0][0] * a[1][1] - a[0][1] * a[1][0]
    return [(b[0] * a[1][1] - b[1] * a[0][1]) / det, (a[0][0] * b[1] - a[1][0] * b[0]) / det]


def multiphase_rachford_rice(z, Ks, beta):
    """Fractions beta_k of the non-reference phases (K_k,i over the
    reference phase) minimising the convex F = -sum_i z_i ln t_i,
    t_i = 1 + sum_k beta_k (K_k,i - 1) (Michelsen, 1994), by Newton's
    method with the step halved until every t_i stays positive and F falls."""
    def t_of(b):
        return [1 + sum(b[k] * (Ks[k][i] - 1) for k in range(2)) for i in range(len(z))]

    def objective(b):
        t = t_of(b)
        if min(t) <= 0:
            return None
        return -sum(zi * math.log(ti) for zi, ti in zip(z, t))

    for _ in range(200):
        t = t_of(beta)
        grad = [-sum(z[i] * (Ks[k][i] - 1) / t[i] for i in range(len(z))) for k in range(2)]
        hess = [[sum(z[i] * (Ks[k][i] - 1) * (Ks[l][i] - 1) / t[i] ** 2 for i in range(len(z))) for l in range(2)]
                for k in range(2)]
        step = solve_2x2(hess, grad)
        f0 = objective(beta)
        lam = 1.0
        while True:
            trial = [beta[k] - lam * step[k] for k in range(2)]
            f1 = objective(trial)
            if f1 is not None and f1 <= f0 + 1e-16 * abs(f0):
                break
            lam *= 0.5
            if lam < 1e-20:
                return beta
        beta = trial
        if max(abs(lam * s) for s in step) < 1e-16:
            break
    return beta


def flash_three(names, z, p, t):
    """Gas (largest root), oil (reference) and water (both liquids: the
    smallest root).  Starts: Wilson's K-values for the gas over the oil;
    water over oil 1e-2 for methane, 1e-6 for decane, 1e3 for water."""
    a_pure, b_pure = pure_terms(names, p, t)
    kij = interaction_matrix(names)
    water_over_oil = {"C1": 1e-2, "NC10": 1e-6, "H2O": 1e3}
    Kg, Kw = [], []
    for name in names:
        tc, pc, w = COMPONENTS[name]
        Kg.append(pc / p * math.exp(5.373 * (1 + w) * (1 - tc / t)))
        Kw.append(water_over_oil[name])
    beta = [0.3, 0.3]
    for _ in range(200000):
        beta = multiphase_rachford_rice(z, [Kg, Kw], beta)
        tt = [1 + beta[0] * (Kg[i] - 1) + beta[1] * (Kw[i] - 1) for i in range(len(z))]
        xo = [z[i] / tt[i] for i in range(len(z))]
        xg = [Kg[i] * xo[i] for i in range(len(z))]
        xw = [Kw[i] * xo[i] for i in range(len(z))]
        lpo = ln_phi([v / sum(xo) for v in xo], a_pure, b_pure, kij, False)
        lpg = ln_phi([v / sum(xg) for v in xg], a_pure, b_pure, kij, True)
        lpw = ln_phi([v / sum(xw) for v in xw], a_pure, b_pure, kij, False)
        err = 0.0
        for i in range(len(z)):
            lo = math.log(xo[i]) + lpo[i]
            err = max(err, abs(math.log(xg[i]) + lpg[i] - lo), abs(math.log(xw[i]) + lpw[i] - lo))
        if err < 1e-14:
            nus = [beta[0], 1 - beta[0] - beta[1], beta[1]]
            return nus, xg, xo, xw
        Kg = [math.exp(lpo[i] - lpg[i]) for i in range(len(z))]
        Kw = [math.exp(lpo[i] - lpw[i]) for i in range(len(z))]
    raise RuntimeError("no three-phase convergence for %s at %g bar %g K" % (names, p, t))


def main(cases=CASES, negative=False):
    for names, z, states in cases:
        for p, t in states:
            V, y, x = flash(names, z, p, t)
            if negative and 0 <= V <= 1:
                raise RuntimeError("%s at %g bar %g K is not a negative flash: V = %r" % (names, p, t, V))
            if not negative and not 1e-3 < V < 1 - 1e-3:
                raise RuntimeError("%s at %g bar %g K does not split: V = %r" % (names, p, t, V))
            fields = [str(len(names))] + names + [repr(p), repr(t)] + [repr(v) for v in z]
            fields += [repr(V)] + [repr(v) for v in y] + [repr(v) for v in x]
            print(" ".join(fields))


def main_three_phase(cases=THREE_PHASE_CASES, negative=False):
    for names, z, states in cases:
        for p, t in states:
            nus, xg, xo, xw = flash_three(names, z, p, t)
            if negative and all(0 <= v <= 1 for v in nus):
                raise RuntimeError("%s at %g bar %g K is not a negative flash: %r" % (names, p, t, nus))
            if not negative and min(nus) < 1e-3:
                raise RuntimeError("%s at %g bar %g K does not split in three: %r" % (names, p, t, nus))
            fields = [str(len(names))] + names + [repr(p), repr(t)] + [repr(v) for v in z]
            fields += [repr(v) for v in nus + xg + xo + xw]
            print(" ".join(fields))


# Stability cases: feeds at states where they split (unstable) and where
# they are single-phase gas or liquid (stable).
STABILITY_CASES = [
    (["C1", "NC10"], [0.6, 0.4], [(100.0, 350.0), (50.0, 400.0), (20.0, 500.0), (300.0, 350.0)]),
    (["C1", "NC10"], [0.95, 0.05], [(30.0, 450.0), (100.0, 350.0)]),
    (["C1", "C3", "NC10"], [0.5, 0.2, 0.3], [(80.0, 360.0), (10.0, 500.0), (400.0, 330.0)]),
    (["C1", "C3", "NC10"], [0.05, 0.15, 0.8], [(100.0, 350.0)]),
    (["CO2", "C1", "C3", "NC10"], [0.1, 0.45, 0.15, 0.3], [(70.0, 350.0), (20.0, 550.0)]),
    (["N2", "C1", "CO2", "C3", "C6", "NC10"], [0.05, 0.45, 0.05, 0.1, 0.15, 0.2], [(60.0, 350.0), (5.0, 500.0)]),
    (["N2", "C1", "CO2", "C3", "C6", "NC10"], [0.01, 0.02, 0.01, 0.06, 0.3, 0.6], [(150.0, 320.0)]),
    # A producer's gas stream at standard conditions: its liquid is found by
    # the liquid-like trial.
    (["C1", "C3", "C6", "NC10", "CO2", "N2"], [0.7074, 0.081, 0.0721, 0.0108, 0.0565, 0.0722], [(1.0, 288.0)]),
]


def stationary_point(names, z, p, t, vapour_trial):
    """Successive substitution on the trial mole numbers W toward a
    stationary point of the tangent-plane distance of the feed z: each side
    takes the root of its kind, a vapour-like trial the largest cubic root
    against the feed on the smallest, a liquid-like trial the smallest
    against the feed on the largest (the roles of the simulator's two
    phase objects).  W_i <- exp(d_i - ln
    phi_i(x)), d_i = ln z_i + ln phi_i(z), x = W / sum W, from Wilson's
    K-values (W = z K for a vapour-like trial, z / K for a liquid-like
    one), until max_i |ln W_new,i - ln W_i| < 1e-13.  Returns -ln sum W
    and whether the trial collapsed onto the feed (max |x - z| < 1e-6)."""
    a_pure, b_pure = pure_terms(names, p, t)
    kij = interaction_matrix(names)
    d = [math.log(zi) + l for zi, l in zip(z, ln_phi(z, a_pure, b_pure, kij, not vapour_trial))]
    W = []
    for name, zi in zip(names, z):
        tc, pc, w = COMPONENTS[name]
        k = pc / p * math.exp(5.373 * (1 + w) * (1 - tc / t))
        W.append(zi * k if vapour_trial else zi / k)
    for _ in range(100000):
        s = sum(W)
        x = [v / s for v in W]
        lp = ln_phi(x, a_pure, b_pure, kij, vapour_trial)
        new = [math.exp(di - li) for di, li in zip(d, lp)]
        change = max(abs(math.log(a) - math.log(b)) for a, b in zip(new, W))
        W = new
        if change < 1e-13:
            s = sum(W)
            trivial = max(abs(v / s - zi) for v, zi in zip(W, z)) < 1e-6
            return -math.log(s), trivial
    raise RuntimeError("no stationary point for %s at %g bar %g K" % (names, p, t))


def main_stability():
    for names, z, states in STABILITY_CASES:
        for p, t in states:
            fields = [str(len(names))] + names + [repr(p), repr(t)] + [repr(v) for v in z]
            for vapour in (True, False):
                tpd, trivial = stationary_point(names, z, p, t, vapour)
                fields += [repr(tpd), "1" if trivial else "0"]
            print(" ".join(fields))


if __name__ == "__main__":
    import sys
    if sys.argv[1:] == ["tangent"]:
        main_stability()
    elif sys.argv[1:] == ["three"]:
        main_three_phase()
    elif sys.argv[1:] == ["negative"]:
        main(NEGATIVE_CASES, negative=True)
    elif sys.argv[1:] == ["negative-three"]:
        main_three_phase(NEGATIVE_THREE_PHASE_CASES, negative=True)
    else:
        main()
