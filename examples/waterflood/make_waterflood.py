#!/usr/bin/env python3
"""Generates a heterogeneous three-dimensional water flood at one of three sizes.

usage: make_waterflood.py SIZE OUTDIR [--npv]
       SIZE: small (22 x 22 x 10 = 4,840 cells), medium (60 x 60 x 10 =
       36,000 cells) or large (120 x 120 x 10 = 144,000 cells)
       --npv: the optimisation variant (below) instead of the history run

The three sizes are the same reservoir at three resolutions: a 1000 m x
1000 m x 30 m box of ten 3 m layers, dead oil and water (two phases), one
water injector under a rate target in the centre column and four producers
under a bottom-hole pressure in the corner columns, all perforated through
the ten layers, 600 days in report steps of 5 days.

Permeability is log-normal: ln k = ln 100 mD + 1.5 G, with G a Gaussian
field of unit variance.  In each layer G has a Gaussian lateral covariance
of correlation length 120 m; from layer to layer it is an autoregressive
sequence with correlation 0.5 (layered correlation).  Each layer's field is
a sum of random Fourier modes drawn with a fixed seed, evaluated at the cell
centres, so all three sizes sample the same continuous field; each layer is
standardised with the mean and spread of one fixed sampling of the box, so
that ln k has mean ln 100 and deviation 1.5 over the reservoir at every
size.  kz = 0.1 kx.

Written to OUTDIR:
    TRUX.txt         this program's deck (metric units: bar, m, mD, cP, days)
    OPT.txt          its optimisation file (history making, no noise)
    WATERFLOOD.DATA  the same case in OPM Flow's deck format (METRIC)

With --npv the same reservoir becomes a production optimisation: every
well, the injector too, is under a bottom-hole pressure (INJ at 400 bar,
the producers at 150 bar), the 600 days are four control steps of 150 days
(four TSTEP sections of 30 report steps), and OPT.txt maximises the net
present value of the oil produced and the water produced and injected over
the five wells' BHPs in every control step (20 controls) with IPOPT, three
iterations, adjoint gradients.  WATERFLOOD.DATA gets the same controls and
sections.

Both decks are written from the same numbers.  Choices that make the two
programs see the same problem:
  - the PVDO table is sampled every 10 bar from smooth laws, so that one
    program's interpolation linear in Bo and the other's linear in 1/Bo
    agree to better than 1e-6;
  - the water viscosibility equals the water compressibility in both decks,
    which makes the two programs' water viscosity laws agree to third order
    in c (p - pref);
  - the rock reference pressure is the initial pressure, where the linear
    pore-volume law of one and the quadratic law of the other agree to
    (c dp)^2 / 2 < 1e-4;
  - the well connection factors are computed here (Peaceman) and given to
    both;
  - the initial pressure is given per cell (hydrostatic in the oil), not
    equilibrated by either program.

Standard library only.
"""

import math
import os
import random
import sys

SIZES = {"small": (22, 22), "medium": (60, 60), "large": (120, 120)}
NZ = 10
LX = LY = 1000.0        # m
DZ = 3.0                # m
TOP = 2000.0            # m
SEED = 20240634
MODES = 256
CORRELATION_LENGTH = 120.0   # m
LAYER_CORRELATION = 0.5
LNK_MEAN = math.log(100.0)
LNK_STD = 1.5
KZ_RATIO = 0.1
K_MIN, K_MAX = 0.05, 20000.0
PORO = 0.2

P_INIT = 200.0          # bar at the top of the reservoir
SWC = 0.2
SOR = 0.2
RHO_OIL, RHO_WATER, RHO_GAS = 850.0, 1020.0, 1.0   # kg/m3 at surface
BO_REF, CO = 1.05, 1.0e-4          # Bo at P_INIT; oil compressibility 1/bar
MUO_REF, CMUO = 2.0, 5.0e-4        # muo (cP) at P_INIT; relative change per bar
BW_REF, CW, MUW = 1.01, 4.5e-5, 0.45
ROCK_C = 5.0e-5
PVDO_PRESSURES = [50.0 + 10.0 * k for k in range(46)]    # 50 .. 500 bar

INJ_RATE = 2500.0       # sm3/day of water
INJ_MAX_BHP = 450.0
PROD_BHP = 150.0
WELL_RADIUS = 0.1       # m
DARCY_METRIC = 0.00852671467191601   # mD m -> m3 cP/(day bar)
REPORT_DAYS, REPORT_COUNT = 5.0, 120
# The optimisation variant (--npv): the injector's BHP, the number of control
# steps (TSTEP sections of equal length) and the BHP bounds of the controls.
NPV_INJ_BHP = 400.0
NPV_CONTROL_STEPS = 4
NPV_INJ_BOUNDS = (250.0, 450.0)
NPV_PROD_BOUNDS = (100.0, 190.0)
NPV_IPOPT_ITERATIONS = 3
NPV_ADJOINT = "SCHUR_KRYLOV_GMRES@RIGHT+CPR_AMG"

GRAVITY = 9.80665e-5    # bar per (kg/m3 m)


def fmt(x, digits=6):
    return "%.*g" % (digits, x)


# ---------------------------------------------------------------- permeability
def fourier_layers(rng):
    """Per layer: MODES tuples (kx, ky, phase) of an independent unit field."""
    layers = []
    for _ in range(NZ):
        modes = []
        for _ in range(MODES):
            # Box-Muller on the generator's uniform numbers (stable across
            # Python versions).
            u1, u2 = 1.0 - rng.random(), rng.random()
            r = math.sqrt(-2.0 * math.log(u1))
            kx = r * math.cos(2.0 * math.pi * u2) / CORRELATION_LENGTH
            ky = r * math.sin(2.0 * math.pi * u2) / CORRELATION_LENGTH
            modes.append((kx, ky, 2.0 * math.pi * rng.random()))
        layers.append(modes)
    return layers


def unit_field(modes, xs, ys):
    """The field sqrt(2/M) sum cos(kx x + ky y + phase) at the cell centres,
    as a flat list (i fastest)."""
    nx, ny = len(xs), len(ys)
    field = [0.0] * (nx * ny)
    for kx, ky, ph in modes:
        cx = [math.cos(kx * x) for x in xs]
        sx = [math.sin(kx * x) for x in xs]
        for j, y in enumerate(ys):
            cy, sy = math.cos(ky * y + ph), math.sin(ky * y + ph)
            row = j * nx
            for i in range(nx):
                field[row + i] += cx[i] * cy - sx[i] * sy
    scale = math.sqrt(2.0 / len(modes))
    return [scale * v for v in field]


REFERENCE_SAMPLING = 60     # cells per side of the grid on which each layer is standardised


def layer_fields(modes_per_layer, nx, ny):
    """The layered unit fields G of every layer at the cell centres of an
    nx x ny grid (flat lists, i fastest)."""
    xs = [(i + 0.5) * LX / nx for i in range(nx)]
    ys = [(j + 0.5) * LY / ny for j in range(ny)]
    a, b = LAYER_CORRELATION, math.sqrt(1.0 - LAYER_CORRELATION ** 2)
    out, previous = [], None
    for modes in modes_per_layer:
        h = unit_field(modes, xs, ys)
        g = h if previous is None else [a * p + b * v for p, v in zip(previous, h)]
        out.append(g)
        previous = g
    return out


def permeability(nx, ny):
    """kx per cell (mD).  Each layer's field is standardised to mean 0 and
    variance 1 over the box with the statistics of one fixed sampling, the
    same for every size, so ln k has the intended mean and spread over the
    reservoir whatever the resolution."""
    layers = fourier_layers(random.Random(SEED))
    reference = layer_fields(layers, REFERENCE_SAMPLING, REFERENCE_SAMPLING)
    fields = reference if (nx, ny) == (REFERENCE_SAMPLING,) * 2 else layer_fields(layers, nx, ny)
    perm = []
    for ref, g in zip(reference, fields):
        mean = sum(ref) / len(ref)
        std = math.sqrt(sum((v - mean) ** 2 for v in ref) / len(ref))
        perm += [min(max(math.exp(LNK_MEAN + LNK_STD * (v - mean) / std), K_MIN), K_MAX) for v in g]
    return perm


# ---------------------------------------------------------------- fluids and state
def bo(p):
    return BO_REF * math.exp(-CO * (p - P_INIT))


def muo(p):
    return MUO_REF * math.exp(CMUO * (p - P_INIT))


def swof_rows():
    rows = []
    n = 20
    for k in range(n + 1):
        sw = SWC + (1.0 - SWC - SOR) * k / n
        se = (sw - SWC) / (1.0 - SWC - SOR)
        rows.append((sw, 0.5 * se ** 2, (1.0 - se) ** 2.5))
    rows.append((1.0, 1.0, 0.0))
    return rows


def layer_centres():
    return [TOP + (k + 0.5) * DZ for k in range(NZ)]


def initial_pressures():
    """Hydrostatic oil pressure at each layer centre, P_INIT at the top face."""
    out = []
    for z in layer_centres():
        p = P_INIT
        for _ in range(50):
            rho = 0.5 * (RHO_OIL / bo(p) + RHO_OIL / bo(P_INIT))
            p = P_INIT + GRAVITY * rho * (z - TOP)
        out.append(p)
    return out


def wells(nx, ny, perm):
    """(name, I, J, kind) and per well the ten connection factors."""
    dx, dy = LX / nx, LY / ny
    r0 = 0.28 * math.sqrt(dx * dx + dy * dy) / 2.0
    ln = math.log(r0 / WELL_RADIUS)
    spec = [("INJ", nx // 2 + 1, ny // 2 + 1), ("P1", 1, 1), ("P2", nx, 1), ("P3", 1, ny), ("P4", nx, ny)]
    out = []
    for name, i, j in spec:
        factors = []
        for k in range(NZ):
            kh = perm[(k * ny + (j - 1)) * nx + (i - 1)]
            factors.append(2.0 * math.pi * DARCY_METRIC * kh * DZ / ln)
        out.append((name, i, j, factors))
    return out


def array_lines(values, per_line=8, digits=5):
    lines = []
    for s in range(0, len(values), per_line):
        lines.append("  " + " ".join(fmt(v, digits) for v in values[s:s + per_line]))
    return "\n".join(lines) + " /\n"


def layered(values, per_layer, digits=9):
    return "  " + " ".join("%d*%s" % (per_layer, fmt(v, digits)) for v in values) + " /\n"


def description(size, nx, ny, npv=False):
    n = nx * ny * NZ
    if npv:
        return [
            "Heterogeneous water flood, size %s, optimisation variant: %d x %d x %d = %d"
            % (size, nx, ny, NZ, n),
            "cells (1000 m x 1000 m x 30 m), the reservoir of make_waterflood.py %s." % size,
            "Made by examples/waterflood/make_waterflood.py --npv (seed %d).  Dead oil" % SEED,
            "and water; INJ (centre column) injects water at a BHP of %s bar, P1-P4"
            % fmt(NPV_INJ_BHP),
            "(corner columns) produce at a BHP of %s bar.  %s days in %d control steps"
            % (fmt(PROD_BHP), fmt(REPORT_DAYS * REPORT_COUNT), NPV_CONTROL_STEPS),
            "(TSTEP sections), reports every %s days.  Units: bar, m, mD, cP, days," % fmt(REPORT_DAYS),
            "sm3/day, kg/m3.",
        ]
    return [
        "Heterogeneous water flood, size %s: %d x %d x %d = %d cells" % (size, nx, ny, NZ, n),
        "(1000 m x 1000 m x 30 m, cells %s m x %s m x %s m)."
        % (fmt(LX / nx), fmt(LY / ny), fmt(DZ)),
        "Made by examples/waterflood/make_waterflood.py (seed %d); log-normal" % SEED,
        "permeability, geometric mean 100 mD, std of ln k 1.5, lateral correlation",
        "length 120 m, layer-to-layer correlation 0.5, kz = 0.1 kx.  Dead oil and",
        "water; INJ (centre column) injects %s sm3/day of water, BHP limit %s bar;"
        % (fmt(INJ_RATE), fmt(INJ_MAX_BHP)),
        "P1-P4 (corner columns) produce at a BHP of %s bar.  %s days, reports"
        % (fmt(PROD_BHP), fmt(REPORT_DAYS * REPORT_COUNT)),
        "every %s days.  Units: bar, m, mD, cP, days, sm3/day, kg/m3." % fmt(REPORT_DAYS),
    ]


def comment(lines):
    return "".join(("-- " + l).rstrip() + "\n" for l in lines)


# ---------------------------------------------------------------- this program's deck
def schedule_sections(npv):
    """The TSTEP sections: one of every report step, or NPV_CONTROL_STEPS
    equal ones."""
    if not npv:
        return [REPORT_COUNT]
    return [REPORT_COUNT // NPV_CONTROL_STEPS] * NPV_CONTROL_STEPS


def trux_deck(size, nx, ny, perm, well_list, npv=False):
    n2 = nx * ny
    out = [comment(description(size, nx, ny, npv)), "\n"]
    out.append("MODEL\n  DEAD_OIL DEAD_OIL /\n\n")
    out.append("DIMENS\n  %d %d %d /\n\n" % (nx, ny, NZ))
    out.append("-- Cell sizes, m\nDX\n  %s /\nDY\n  %s /\nDZ\n  %s /\n\n"
               % (fmt(LX / nx, 9), fmt(LY / ny, 9), fmt(DZ)))
    out.append("-- Permeability, mD\nPERMX\n" + array_lines(perm))
    out.append("PERMY\n" + array_lines(perm))
    out.append("PERMZ\n" + array_lines([KZ_RATIO * k for k in perm]))
    out.append("\nPORO\n  %s /\n\n" % fmt(PORO))
    out.append("-- Cell-centre depths, m\nDEPTH\n" + layered(layer_centres(), n2))
    out.append("\n-- Reference pressure (bar) and pore compressibility (1/bar)\nROCK\n  %s %s /\n\n"
               % (fmt(P_INIT), fmt(ROCK_C)))
    out.append("-- Initial state: hydrostatic oil pressure per layer (bar), connate water\n")
    out.append("PRESSURE\n" + layered(initial_pressures(), n2, 10))
    out.append("SWAT\n  %s /\n\n" % fmt(SWC))
    out.append(fluid_tables(trux=True))
    out.append("WELSPECS\n")
    for name, i, j, _ in well_list:
        out.append("  %s G %d %d %s /\n" % (name, i, j, fmt(layer_centres()[0], 9)))
    out.append("/\n\n-- One connection per layer; connection factors in m3 cP/(day bar)\nCOMPDAT\n")
    for name, i, j, factors in well_list:
        for k, wi in enumerate(factors):
            out.append("  %s %d %d %d %d OPEN * %s %s /\n" % (name, i, j, k + 1, k + 1, fmt(wi, 9),
                                                             fmt(2 * WELL_RADIUS)))
    out.append("/\n\n-- Injected stream: water only (components water, oil)\nWELLSTRE\n  INJ 1.0 0.0 /\n/\n")
    if npv:
        out.append("\nWCONINJE\n  INJ WATER OPEN BHP * * %s /\n/\n\n" % fmt(NPV_INJ_BHP))
    else:
        out.append("\nWCONINJE\n  INJ WATER OPEN RATE %s * %s /\n/\n\n" % (fmt(INJ_RATE), fmt(INJ_MAX_BHP)))
    out.append("WCONPROD\n")
    for name, _, _, _ in well_list[1:]:
        out.append("  %s OPEN BHP * * * * * %s /\n" % (name, fmt(PROD_BHP)))
    out.append("/\n\n-- Results at every report step under the prefix WATERFLOOD\n")
    out.append("OUTPUT\n  HDF5 REPORT WATERFLOOD /\n")
    for count in schedule_sections(npv):
        out.append("\nTSTEP\n  %d*%s /\n" % (count, fmt(REPORT_DAYS)))
    return "".join(out)


def fluid_tables(trux):
    out = ["-- Sw  krw  krow  pcow\nSWOF\n"]
    out += ["  %s %s %s 0.0\n" % (fmt(s, 8), fmt(kw, 8), fmt(ko, 8)) for s, kw, ko in swof_rows()]
    out.append("/\n\n-- Surface densities, kg/m3: oil, water, gas\nDENSITY\n  %s %s %s /\n\n"
               % (fmt(RHO_OIL), fmt(RHO_WATER), fmt(RHO_GAS)))
    out.append("-- p (bar)  Bo  muo (cP)\nPVDO\n")
    out += ["  %s %s %s\n" % (fmt(p), fmt(bo(p), 9), fmt(muo(p), 9)) for p in PVDO_PRESSURES]
    out.append("/\n\n-- pref (bar)  Bw  cw (1/bar)  muw (cP)  viscosibility (1/bar)\n")
    out.append("PVTW\n  %s %s %s %s %s /\n\n" % (fmt(P_INIT), fmt(BW_REF), fmt(CW), fmt(MUW), fmt(CW)))
    return "".join(out)


OPT_TXT = """-- The water flood through history making: one run of the deck, whose well
-- rates and bottom-hole pressures at the end of each TSTEP section are
-- written to HISTORY.TXT (no noise).  The results of every report step are
-- in the HDF5 file named after the deck's OUTPUT prefix.

SIMULATOR
TRUX.txt
/

MAKEHIST
  HISTORY.TXT /
/
"""


# ---------------------------------------------------------------- OPM Flow deck
def opm_deck(size, nx, ny, perm, well_list, npv=False):
    n2 = nx * ny
    n = n2 * NZ
    out = [comment(description(size, nx, ny, npv)), "\n"]
    out.append("RUNSPEC\n\nTITLE\n  Heterogeneous water flood %s\n\n" % size)
    out.append("DIMENS\n  %d %d %d /\n\nOIL\nWATER\n\nMETRIC\n\n" % (nx, ny, NZ))
    out.append("TABDIMS\n  1 1 %d %d /\n\n" % (len(swof_rows()) + 5, len(PVDO_PRESSURES) + 5))
    out.append("WELLDIMS\n  %d %d 1 %d /\n\nSTART\n  1 'JAN' 2020 /\n\nUNIFOUT\n\n" % (len(well_list), NZ, len(well_list)))
    out.append("GRID\n\n")
    out.append("DX\n  %d*%s /\nDY\n  %d*%s /\nDZ\n  %d*%s /\nTOPS\n  %d*%s /\n\n"
               % (n, fmt(LX / nx, 9), n, fmt(LY / ny, 9), n, fmt(DZ), n2, fmt(TOP)))
    out.append("PERMX\n" + array_lines(perm))
    out.append("PERMY\n" + array_lines(perm))
    out.append("PERMZ\n" + array_lines([KZ_RATIO * k for k in perm]))
    out.append("\nPORO\n  %d*%s /\n\n" % (n, fmt(PORO)))
    out.append("PROPS\n\n")
    out.append(fluid_tables(trux=False))
    out.append("ROCK\n  %s %s /\n\n" % (fmt(P_INIT), fmt(ROCK_C)))
    out.append("SOLUTION\n\nPRESSURE\n" + layered(initial_pressures(), n2, 10))
    out.append("SWAT\n  %d*%s /\n\n" % (n, fmt(SWC)))
    out.append("SUMMARY\n\n")
    for kw in ("FOPR", "FWPR", "FWIR", "FOPT", "FWPT", "FWIT", "FPR"):
        out.append(kw + "\n")
    for kw in ("WOPR", "WWPR", "WWIR", "WBHP", "WOPT", "WWPT", "WWIT"):
        out.append(kw + "\n/\n")
    out.append("\nSCHEDULE\n\nWELSPECS\n")
    for name, i, j, _ in well_list:
        out.append("  '%s' 'G1' %d %d %s '%s' /\n" % (name, i, j, fmt(layer_centres()[0], 9),
                                                      "WATER" if name == "INJ" else "OIL"))
    out.append("/\n\nCOMPDAT\n")
    for name, i, j, factors in well_list:
        for k, wi in enumerate(factors):
            out.append("  '%s' %d %d %d %d 'OPEN' 1* %s %s /\n" % (name, i, j, k + 1, k + 1, fmt(wi, 9),
                                                                  fmt(2 * WELL_RADIUS)))
    if npv:
        out.append("/\n\nWCONINJE\n  'INJ' 'WATER' 'OPEN' 'BHP' 2* %s /\n/\n\n" % fmt(NPV_INJ_BHP))
    else:
        out.append("/\n\nWCONINJE\n  'INJ' 'WATER' 'OPEN' 'RATE' %s 1* %s /\n/\n\n" % (fmt(INJ_RATE), fmt(INJ_MAX_BHP)))
    out.append("WCONPROD\n")
    for name, _, _, _ in well_list[1:]:
        out.append("  '%s' 'OPEN' 'BHP' 5* %s /\n" % (name, fmt(PROD_BHP)))
    out.append("/\n")
    for count in schedule_sections(npv):
        out.append("\nTSTEP\n  %d*%s /\n" % (count, fmt(REPORT_DAYS)))
    out.append("\nEND\n")
    return "".join(out)


def npv_optimisation():
    """OPT.txt of the optimisation variant."""
    out = ["-- Net present value of the water flood over the five wells' BHPs in each of\n"
           "-- the %d control steps: IPOPT, %d iterations, adjoint gradients (see the\n"
           "-- README of examples/waterflood for the choice of the adjoint solver).\n\n"
           % (NPV_CONTROL_STEPS, NPV_IPOPT_ITERATIONS)]
    out.append("SIMULATOR\nTRUX.txt\n/\n\nOPTPARS\n")
    out.append("  WBHP INJ %s %s /\n" % (fmt(NPV_INJ_BOUNDS[0]), fmt(NPV_INJ_BOUNDS[1])))
    for k in range(1, 5):
        out.append("  WBHP P%d %s %s /\n" % (k, fmt(NPV_PROD_BOUNDS[0]), fmt(NPV_PROD_BOUNDS[1])))
    out.append("/\n\n-- Oil sold at 60, water produced and water injected cost 5 and 1 per sm3,\n"
               "-- 10 % discount per year\nOPTFUNC\n  FOPT FIELD 60.0 0.1 /\n  FWPT FIELD -5.0 0.1 /\n"
               "  FWIT FIELD -1.0 0.1 /\n/\n\n")
    out.append("OPTDIMS\n  %d 100 /\n\nOPTOPTS\n  IPOPT DISCRETE_AD %s /\n" % (NPV_IPOPT_ITERATIONS, NPV_ADJOINT))
    return "".join(out)


def main(argv):
    args = [a for a in argv[1:] if a != "--npv"]
    npv = len(args) != len(argv) - 1
    if len(args) != 2 or args[0] not in SIZES:
        sys.exit("usage: make_waterflood.py {small|medium|large} OUTDIR [--npv]")
    size, outdir = args
    nx, ny = SIZES[size]
    perm = permeability(nx, ny)
    well_list = wells(nx, ny, perm)
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "TRUX.txt"), "w") as f:
        f.write(trux_deck(size, nx, ny, perm, well_list, npv))
    with open(os.path.join(outdir, "OPT.txt"), "w") as f:
        f.write(npv_optimisation() if npv else OPT_TXT)
    with open(os.path.join(outdir, "WATERFLOOD.DATA"), "w") as f:
        f.write(opm_deck(size, nx, ny, perm, well_list, npv))


if __name__ == "__main__":
    main(sys.argv)
