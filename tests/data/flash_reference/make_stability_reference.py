#!/usr/bin/env python3
"""Reference phase-stability decisions of library mixtures with the
Peng-Robinson equation of state, for the compositional fluid's stability
test.  Plain Python (math module only); the equation of state, the
component constants and the interaction coefficients are those of
make_reference.py in this directory.

Made with:
    python3 tests/data/flash_reference/make_stability_reference.py > tests/data/flash_reference/stability.txt

Method (Michelsen, Fluid Phase Equilibria 9 (1982) 1-19): the feed z at
(P, T) is stable when the tangent-plane distance
    tm(W) = 1 + sum_i W_i (ln W_i + ln phi_i(w) - d_i - 1),
    w = W / sum W,  d_i = ln z_i + ln phi_i(z),
has no negative value.  Every phi takes the root of the cubic with the
lowest Gibbs energy for its composition (sum_i x_i ln(x_i phi_i)), not a
root fixed by a phase role.  tm is minimised from several trials (Wilson's
vapour-like z K and liquid-like z / K, and one trial rich in each
component) by the substitution ln W_i <- d_i - ln phi_i(w), which lowers tm
at every step (Michelsen's descent property), run until the largest change
of ln W is below 1e-12; a trial that falls onto the feed (sum of squared
differences of w and z below 1e-8) is the trivial solution.  The margin is
the smallest tm over the non-trivial stationary points (1 when there is
none); the feed is unstable when it is negative.

Output: a header line per mixture, "# nc names... T", then one line per
point, "P z... margin", with the points of the mixture's grid.
"""

import math

from make_reference import COMPONENTS, interaction_matrix, ln_phi, pure_terms


def ln_phi_stable(x, a, b, kij):
    """ln phi of the root with the lowest Gibbs energy."""
    best = None
    for vapour in (True, False):
        lp = ln_phi(x, a, b, kij, vapour)
        g = sum(xi * (math.log(xi) + l) for xi, l in zip(x, lp) if xi > 0)
        if best is None or g < best[0] - 1e-15:
            best = (g, lp)
    return best[1]


def wilson(names, p, t):
    k = []
    for name in names:
        tc, pc, w = COMPONENTS[name]
        k.append(pc / p * math.exp(5.373 * (1 + w) * (1 - tc / t)))
    return k


def tangent_plane_minimum(names, z, p, t):
    a, b = pure_terms(names, p, t)
    kij = interaction_matrix(names)
    n = len(z)
    d = [math.log(zi) + l for zi, l in zip(z, ln_phi_stable(z, a, b, kij))]
    k = wilson(names, p, t)
    trials = [[zi * ki for zi, ki in zip(z, k)], [zi / ki for zi, ki in zip(z, k)]]
    for j in range(n):
        trials.append([0.9 if i == j else 0.1 / (n - 1) for i in range(n)])
    margin = 1.0
    for W in trials:
        lnW = [math.log(v) for v in W]
        for _ in range(20000):
            S = sum(math.exp(v) for v in lnW)
            w = [math.exp(v) / S for v in lnW]
            new = [di - l for di, l in zip(d, ln_phi_stable(w, a, b, kij))]
            change = max(abs(u - v) for u, v in zip(new, lnW))
            lnW = new
            if change < 1e-12:
                break
        S = sum(math.exp(v) for v in lnW)
        w = [math.exp(v) / S for v in lnW]
        if sum((wi - zi) ** 2 for wi, zi in zip(w, z)) < 1e-8:
            continue
        lp = ln_phi_stable(w, a, b, kij)
        W = [math.exp(v) for v in lnW]
        tm = 1 + sum(Wi * (math.log(Wi) + l - di - 1) for Wi, l, di in zip(W, lp, d))
        margin = min(margin, tm)
    return margin


# Mixtures: names, temperature, the feeds (mixed from a gas-like and an
# oil-like end member) and the pressures of the grid.
MIXTURES = [
    (["C1", "C3", "NC10"], 350.0, [0.9, 0.08, 0.02], [0.2, 0.2, 0.6],
     [10.0, 30.0, 60.0, 100.0, 150.0, 200.0, 260.0, 330.0]),
    (["N2", "C1", "CO2", "C3", "C6", "NC10"], 380.0, [0.05, 0.8, 0.05, 0.06, 0.03, 0.01],
     [0.01, 0.2, 0.02, 0.12, 0.25, 0.4], [10.0, 40.0, 80.0, 130.0, 190.0, 260.0, 350.0]),
]
MIXING_FRACTIONS = [0.0, 0.15, 0.3, 0.45, 0.6, 0.75, 0.9, 1.0]


def main():
    for names, t, gas, oil, pressures in MIXTURES:
        print("# %d %s %r" % (len(names), " ".join(names), t))
        for s in MIXING_FRACTIONS:
            z = [(1 - s) * g + s * o for g, o in zip(gas, oil)]
            for p in pressures:
                margin = tangent_plane_minimum(names, z, p, t)
                print(" ".join([repr(p)] + [repr(v) for v in z] + [repr(margin)]))


if __name__ == "__main__":
    main()
