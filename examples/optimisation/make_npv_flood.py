#!/usr/bin/env python3
"""Writes the heterogeneous water flood of the optimisation examples.

usage: make_npv_flood.py [--grid NX NY NZ] OUTDIR

Default grid 30 x 30 x 5 = 4,500 cells over 600 m x 600 m x 20 m.  Dead oil
and water.  One water injector in the centre column and four producers in
the corner columns, all perforated through every layer and all under a
bottom-hole pressure: the injector at 250 bar, the producers at 150 bar.
Four control steps of 180 days (one TSTEP keyword each, report steps of 30
days), so each well has four BHP values for an optimiser to choose.

Permeability is log-normal, ln k = ln 100 mD + 1.2 G with G a sum of
random Fourier modes (fixed seed, correlation length 100 m) that is
independent from layer to layer; kz = 0.1 kx.  The same seed gives the same
continuous field at every grid size.

Written to OUTDIR: TRUX.txt (this program's deck; bar, m, mD, cP, days).
The optimisation files beside it are written by hand (see the examples).

Standard library only.
"""

import argparse
import math
import os
import random

LX = LY = 600.0          # m
THICKNESS = 20.0         # m
TOP = 2000.0             # m
SEED = 8512
MODES = 128
CORRELATION_LENGTH = 100.0
LNK_MEAN, LNK_STD = math.log(100.0), 1.2
K_MIN, K_MAX = 1.0, 5000.0
KZ_RATIO = 0.1
PORO = 0.2
P_INIT = 200.0
SWC, SOR = 0.2, 0.2
INJ_BHP, PROD_BHP = 250.0, 150.0
CONTROL_STEPS, REPORTS_PER_STEP, REPORT_DAYS = 4, 6, 30.0
WELL_RADIUS = 0.1
DARCY_METRIC = 0.00852671467191601   # mD m -> m3 cP/(day bar)


def fmt(x, digits=6):
    return "%.*g" % (digits, x)


def permeability(nx, ny, nz):
    rng = random.Random(SEED)
    perm = []
    for _ in range(nz):
        modes = []
        for _ in range(MODES):
            u1, u2 = 1.0 - rng.random(), rng.random()
            r = math.sqrt(-2.0 * math.log(u1))
            modes.append((r * math.cos(2 * math.pi * u2) / CORRELATION_LENGTH,
                          r * math.sin(2 * math.pi * u2) / CORRELATION_LENGTH, 2 * math.pi * rng.random()))
        scale = math.sqrt(2.0 / MODES)
        for j in range(ny):
            y = (j + 0.5) * LY / ny
            for i in range(nx):
                x = (i + 0.5) * LX / nx
                g = scale * sum(math.cos(kx * x + ky * y + ph) for kx, ky, ph in modes)
                perm.append(min(max(math.exp(LNK_MEAN + LNK_STD * g), K_MIN), K_MAX))
    return perm


def array_lines(values, per_line=10):
    lines = ["  " + " ".join(fmt(v, 5) for v in values[s:s + per_line]) for s in range(0, len(values), per_line)]
    return "\n".join(lines) + " /\n"


def deck(nx, ny, nz):
    dz = THICKNESS / nz
    perm = permeability(nx, ny, nz)
    n2 = nx * ny
    centres = [TOP + (k + 0.5) * dz for k in range(nz)]
    # Hydrostatic oil pressure (850 kg/m3 at about Bo 1.05).
    pressures = [P_INIT + 9.80665e-5 * 810.0 * (z - TOP) for z in centres]
    dx, dy = LX / nx, LY / ny
    ln = math.log(0.28 * math.sqrt(dx * dx + dy * dy) / 2.0 / WELL_RADIUS)
    wells = [("INJ", nx // 2 + 1, ny // 2 + 1), ("P1", 1, 1), ("P2", nx, 1), ("P3", 1, ny), ("P4", nx, ny)]
    out = []
    out.append("-- Heterogeneous water flood for the optimisation examples: %d x %d x %d = %d cells\n"
               % (nx, ny, nz, n2 * nz))
    out.append("-- (600 m x 600 m x 20 m), made by examples/optimisation/make_npv_flood.py\n"
               "-- --grid %d %d %d (seed %d).  Dead oil and water; INJ (centre column)\n"
               "-- injects water at a BHP of %s bar, P1-P4 (corner columns) produce at %s\n"
               "-- bar.  Four control steps of 180 days (one TSTEP each), reports every 30\n"
               "-- days.  Units: bar, m, mD, cP, days.\n\n"
               % (nx, ny, nz, SEED, fmt(INJ_BHP), fmt(PROD_BHP)))
    out.append("MODEL\n  DEAD_OIL DEAD_OIL /\n\nDIMENS\n  %d %d %d /\n\n" % (nx, ny, nz))
    out.append("DX\n  %s /\nDY\n  %s /\nDZ\n  %s /\n\n" % (fmt(dx, 9), fmt(dy, 9), fmt(dz, 9)))
    out.append("-- Permeability, mD\nPERMX\n" + array_lines(perm) + "PERMY\n" + array_lines(perm))
    out.append("PERMZ\n" + array_lines([KZ_RATIO * k for k in perm]))
    out.append("\nPORO\n  %s /\n\n" % fmt(PORO))
    out.append("DEPTH\n  " + " ".join("%d*%s" % (n2, fmt(z, 9)) for z in centres) + " /\n\n")
    out.append("ROCK\n  %s 5.0e-5 /\n\n" % fmt(P_INIT))
    out.append("PRESSURE\n  " + " ".join("%d*%s" % (n2, fmt(p, 9)) for p in pressures) + " /\n")
    out.append("SWAT\n  %s /\n\n" % fmt(SWC))
    out.append("-- Sw  krw  krow  pcow\nSWOF\n")
    for k in range(11):
        sw = SWC + (1.0 - SWC - SOR) * k / 10
        se = (sw - SWC) / (1.0 - SWC - SOR)
        out.append("  %s %s %s 0.0\n" % (fmt(sw), fmt(0.5 * se ** 2), fmt((1.0 - se) ** 2.5)))
    out.append("  1.0 1.0 0.0 0.0\n/\n\n")
    out.append("DENSITY\n  850.0 1020.0 1.0 /\n\n")
    out.append("-- p (bar)  Bo  muo (cP)\nPVDO\n")
    for p in range(50, 501, 25):
        out.append("  %s %s %s\n" % (fmt(p), fmt(1.05 * math.exp(-1e-4 * (p - P_INIT)), 9),
                                    fmt(2.0 * math.exp(5e-4 * (p - P_INIT)), 9)))
    out.append("/\n\nPVTW\n  %s 1.01 4.5e-5 0.45 4.5e-5 /\n\n" % fmt(P_INIT))
    out.append("WELSPECS\n")
    for name, i, j in wells:
        out.append("  %s G %d %d %s /\n" % (name, i, j, fmt(centres[0], 9)))
    out.append("/\n\n-- Connection factors (Peaceman), m3 cP/(day bar)\nCOMPDAT\n")
    for name, i, j in wells:
        for k in range(nz):
            kh = perm[(k * ny + (j - 1)) * nx + (i - 1)]
            wi = 2.0 * math.pi * DARCY_METRIC * kh * dz / ln
            out.append("  %s %d %d %d %d OPEN * %s %s /\n" % (name, i, j, k + 1, k + 1, fmt(wi, 6),
                                                             fmt(2 * WELL_RADIUS)))
    out.append("/\n\nWELLSTRE\n  INJ 1.0 0.0 /\n/\n\n")
    out.append("WCONINJE\n  INJ WATER OPEN BHP 1e5 * %s /\n/\n\n" % fmt(INJ_BHP))
    out.append("WCONPROD\n")
    for name, _, _ in wells[1:]:
        out.append("  %s OPEN BHP * * * * * %s /\n" % (name, fmt(PROD_BHP)))
    out.append("/\n\n-- Results under the prefix FLOOD (the run adds its own name to it)\n"
               "OUTPUT\n  HDF5 REPORT FLOOD /\n\n")
    for _ in range(CONTROL_STEPS):
        out.append("TSTEP\n  %d*%s /\n" % (REPORTS_PER_STEP, fmt(REPORT_DAYS)))
    return "".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--grid", nargs=3, type=int, default=[30, 30, 5], metavar=("NX", "NY", "NZ"))
    parser.add_argument("outdir")
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    with open(os.path.join(args.outdir, "TRUX.txt"), "w") as f:
        f.write(deck(*args.grid))


if __name__ == "__main__":
    main()
