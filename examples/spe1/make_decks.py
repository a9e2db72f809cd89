#!/usr/bin/env python3
"""Writes the SPE1 benchmark decks from the published field-unit data.

The first SPE comparative solution project (Odeh, A.S., "Comparison of
Solutions to a Three-Dimensional Black-Oil Reservoir Simulation Problem",
JPT, January 1981, 13-25): a 10 x 10 x 3 grid of black oil with dissolved
gas, a gas injector in the corner cell of the top layer and a producer in
the opposite corner of the bottom layer, ten years.

The published data are written below once, in field units, exactly as the
paper gives them; everything the decks hold is converted from them by the
functions of this script, so the two decks cannot drift apart:

    TRUX.txt   this program's deck (metric: bar, m, mD, cP, days, sm3/day)
    OPT.txt    its optimisation file (history making, no noise)
    SPE1.DATA  the same case in OPM Flow's deck format (METRIC)

Run it from anywhere:  python3 examples/spe1/make_decks.py
Standard library only.
"""

import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------- units
PSI_TO_BAR = 0.0689475729          # 1 psi in bar
FT_TO_M = 0.3048                   # 1 ft in m
STB_TO_M3 = 0.158987294928         # 1 stock-tank barrel in m3
SCF_TO_M3 = 0.028316846592         # 1 standard cubic foot in m3
LBFT3_TO_KGM3 = 16.01846337        # 1 lbm/ft3 in kg/m3
RS_FIELD_TO_METRIC = SCF_TO_M3 / STB_TO_M3   # scf/stb -> sm3/sm3 (0.178108)
BG_FIELD_TO_METRIC = STB_TO_M3 / SCF_TO_M3   # rb/scf  -> rm3/sm3 (5.614583)
# Transmissibility constant of both programs' metric units: mD m -> m3 cP/(day bar)
DARCY_METRIC = 0.00852671467191601


def psia(p):
    return p * PSI_TO_BAR


# ---------------------------------------------------------------- published data (field units)
NX, NY, NZ = 10, 10, 3
DX_FT = 1000.0
DZ_FT = [20.0, 30.0, 50.0]
TOP_FT = 8325.0
PERM_MD = [500.0, 50.0, 200.0]     # horizontal; the paper gives no vertical value,
                                   # taken equal to the horizontal one
PORO = 0.3                         # at the rock reference pressure below
ROCK_PREF_PSIA = 14.7
ROCK_COMP_PSI = 3.0e-6

INIT_P_PSIA = 4800.0               # at the datum depth
DATUM_FT = 8400.0
INIT_PB_PSIA = 4014.7
INIT_RS_SCF = 1270.0
SWC = 0.12

# Surface densities, lbm/ft3 (the paper's reservoir densities at 14.7 psia,
# 46.244 oil and 62.238 water, and its gas density column follow from these).
RHO_OIL_LBFT3 = 49.1
RHO_WATER_LBFT3 = 64.79
RHO_GAS_LBFT3 = 0.06054

# Water: FVF at the reference pressure, compressibility, viscosity.
PVTW_PREF_PSIA = 4014.7
PVTW_BW = 1.041
PVTW_CW_PSI = 3.13e-6
PVTW_MUW = 0.31

# Saturated PVT: p (psia), Rs (scf/stb), Bo (rb/stb), muo (cP), Bg (rb/scf), mug (cP)
SATURATED = [
    (14.7, 1.0, 1.0620, 1.0400, 0.166666, 0.0080),
    (264.7, 90.5, 1.1500, 0.9750, 0.012093, 0.0096),
    (514.7, 180.0, 1.2070, 0.9100, 0.006274, 0.0112),
    (1014.7, 371.0, 1.2950, 0.8300, 0.003197, 0.0140),
    (2014.7, 636.0, 1.4350, 0.6950, 0.001614, 0.0189),
    (2514.7, 775.0, 1.5000, 0.6410, 0.001294, 0.0208),
    (3014.7, 930.0, 1.5650, 0.5940, 0.001080, 0.0228),
    (4014.7, 1270.0, 1.6950, 0.5100, 0.000811, 0.0268),
    (5014.7, 1618.0, 1.8270, 0.4490, 0.000649, 0.0309),
    (9014.7, 2984.0, 2.3570, 0.2030, 0.000386, 0.0470),
]
# Undersaturated oil at the initial bubble point 4014.7 psia: Bo and muo at
# 9014.7 psia (FVF falls and viscosity rises linearly with pressure).
UNDERSAT_P_PSIA = 9014.7
UNDERSAT_BO = 1.5790
UNDERSAT_MUO = 0.7400

# Gas-oil saturation functions at connate water: Sg, krg, kro (Pcgo = 0).
SGOF_FIELD = [
    (0.000, 0.000, 1.0000),
    (0.001, 0.000, 1.0000),
    (0.020, 0.000, 0.9970),
    (0.050, 0.005, 0.9800),
    (0.120, 0.025, 0.7000),
    (0.200, 0.075, 0.3500),
    (0.250, 0.125, 0.2000),
    (0.300, 0.190, 0.0900),
    (0.400, 0.410, 0.0210),
    (0.450, 0.600, 0.0100),
    (0.500, 0.720, 0.0010),
    (0.600, 0.870, 0.0001),
    (0.700, 0.940, 0.0000),
    (0.850, 0.980, 0.0000),
    (1.000, 1.000, 0.0000),
]

# Wells: (name, I, J, K) of the one perforation; well-bore radius.
INJECTOR = ("INJ", 1, 1, 1)
PRODUCER = ("PROD", 10, 10, 3)
WELL_RADIUS_FT = 0.25
INJ_GAS_MSCF_D = 100000.0          # 100 MMscf/day
INJ_MAX_BHP_PSIA = 100000.0        # no effective limit
PROD_OIL_STB_D = 20000.0
PROD_MIN_BHP_PSIA = 1000.0

DURATION_DAYS = 3650.0
# Report steps: 1 day for the first 120 days, then 10 days to day 150, then
# 25 days to the end of the ten years.
REPORT_STEPS = [(120, 1.0), (3, 10.0), (140, 25.0)]

# ---------------------------------------------------------------- derived tables
# Pressure sampling of the deck tables, bar.  Between the published points
# Rs, Bo, muo and mug are linear in pressure and 1/Bg is linear in pressure
# (gas density follows pressure almost linearly; Bg itself is strongly
# convex).  The sampling is fine enough that the two programs' own ways of
# interpolating a table (one linear in B, the other linear in 1/B) differ
# by less than 1e-4 at the pressures this case reaches.
TABLE_STEP_BAR = 2.5
TABLE_TOP_BAR = 625.0
# Undersaturated branch: offsets above the bubble point, bar.
UNDERSAT_OFFSETS_BAR = [25.0, 50.0, 100.0, 150.0, 200.0, 300.0, 500.0, 1000.0]


def saturated_at(p_bar):
    """Rs (sm3/sm3), Bo, muo, Bg (rm3/sm3), mug at a pressure in bar."""
    pts = [(psia(r[0]),) + r[1:] for r in SATURATED]
    if p_bar <= pts[0][0]:
        i = 0
    elif p_bar >= pts[-1][0]:
        i = len(pts) - 2
    else:
        i = max(k for k in range(len(pts) - 1) if pts[k][0] <= p_bar)
    a, b = pts[i], pts[i + 1]
    w = (p_bar - a[0]) / (b[0] - a[0])

    def lin(j):
        return a[j] + w * (b[j] - a[j])

    inv_bg = 1.0 / a[4] + w * (1.0 / b[4] - 1.0 / a[4])
    return (lin(1) * RS_FIELD_TO_METRIC, lin(2), lin(3),
            BG_FIELD_TO_METRIC / inv_bg, lin(5))


UNDERSAT_SPAN_BAR = psia(UNDERSAT_P_PSIA - INIT_PB_PSIA)
BO_SLOPE_REL = (UNDERSAT_BO / 1.6950 - 1.0) / UNDERSAT_SPAN_BAR    # 1/bar
MUO_SLOPE_REL = (UNDERSAT_MUO / 0.5100 - 1.0) / UNDERSAT_SPAN_BAR  # 1/bar


def undersaturated_factors(dp_bar):
    """Relative Bo and muo of oil dp_bar above its bubble point."""
    return 1.0 + BO_SLOPE_REL * dp_bar, 1.0 + MUO_SLOPE_REL * dp_bar


def table_pressures():
    n = int(round(TABLE_TOP_BAR / TABLE_STEP_BAR))
    return [TABLE_STEP_BAR * k for k in range(1, n + 1)]


def rho_surface():
    return (RHO_OIL_LBFT3 * LBFT3_TO_KGM3, RHO_WATER_LBFT3 * LBFT3_TO_KGM3,
            RHO_GAS_LBFT3 * LBFT3_TO_KGM3)


def rock():
    """Reference pressure (bar), compressibility (1/bar), porosity there.

    The paper's porosity holds at 14.7 psia.  Both decks state it at the
    initial pressure instead, by the linear pore-volume law, so that the
    linear law of this program and the quadratic law of the other agree to
    about 4e-5 over the pressures of the run."""
    c = ROCK_COMP_PSI / PSI_TO_BAR
    pref = psia(INIT_P_PSIA)
    poro = PORO * (1.0 + c * (pref - psia(ROCK_PREF_PSIA)))
    return pref, c, poro


def layer_depths_m():
    tops, d = [], TOP_FT
    for dz in DZ_FT:
        tops.append(d)
        d += dz
    return [FT_TO_M * (t + 0.5 * dz) for t, dz in zip(tops, DZ_FT)]


def initial_pressures():
    """Hydrostatic pressure (bar) of each layer's centre in undersaturated oil."""
    rho_o, _, rho_g = rho_surface()
    rs = INIT_RS_SCF * RS_FIELD_TO_METRIC
    pb = psia(INIT_PB_PSIA)
    _, bo_b, _, _, _ = saturated_at(pb)
    g = 9.80665e-5

    def rho(p):
        fb, _ = undersaturated_factors(p - pb)
        return (rho_o + rs * rho_g) / (bo_b * fb)

    datum = FT_TO_M * DATUM_FT
    p0 = psia(INIT_P_PSIA)
    out = []
    for z in layer_depths_m():
        p = p0
        for _ in range(50):
            p = p0 + g * 0.5 * (rho(p) + rho(p0)) * (z - datum)
        out.append(p)
    return out


def well_index(k_md, h_m):
    """Peaceman's index of a vertical well in a square cell, isotropic rock."""
    dx = DX_FT * FT_TO_M
    r0 = 0.28 * math.sqrt(2.0 * dx * dx) / 2.0
    rw = WELL_RADIUS_FT * FT_TO_M
    return 2.0 * math.pi * DARCY_METRIC * k_md * h_m / math.log(r0 / rw)


def wells():
    out = []
    for name, i, j, k in (INJECTOR, PRODUCER):
        wi = well_index(PERM_MD[k - 1], DZ_FT[k - 1] * FT_TO_M)
        out.append((name, i, j, k, layer_depths_m()[k - 1], wi))
    return out


def fmt(x, digits=7):
    return "%.*g" % (digits, x)


# ---------------------------------------------------------------- shared comment block
def conversion_comment():
    rho_o, rho_w, rho_g = rho_surface()
    pref, c, poro = rock()
    lines = [
        "SPE1 (Odeh, JPT 1981), case with a variable bubble point: 10 x 10 x 3",
        "cells, black oil with dissolved gas, gas injector INJ in cell (1,1,1),",
        "producer PROD in cell (10,10,3), ten years.  Written from the paper's",
        "field-unit data by examples/spe1/make_decks.py; both programs' decks",
        "come from the same numbers.",
        "",
        "Unit conversions (field -> metric):",
        "  1 psi = 0.0689475729 bar;  1 ft = 0.3048 m;  1 lbm/ft3 = 16.01846 kg/m3",
        "  1 stb = 0.1589873 m3;  1 scf = 0.02831685 m3",
        "  Rs: scf/stb x 0.1781076 = sm3/sm3;  Bg: rb/scf x 5.614583 = rm3/sm3",
        "  compressibility: 1/psi x 14.50377 = 1/bar",
        "Values used:",
        "  DX = DY = 1000 ft = 304.8 m; DZ = 20, 30, 50 ft = 6.096, 9.144, 15.24 m",
        "  top 8325 ft = 2537.46 m; k = 500, 50, 200 mD per layer (kv = kh: the",
        "  paper gives no vertical value)",
        "  porosity 0.3 at 14.7 psia, rock compressibility 3e-6 /psi = %s /bar;" % fmt(c, 6),
        "  stated here at the initial pressure %s bar as %s (linear law)" % (fmt(pref, 7), fmt(poro, 7)),
        "  initial pressure 4800 psia at 8400 ft = 330.948 bar at 2560.32 m,",
        "  hydrostatic in the oil; Sw = 0.12, Sg = 0; Rs = 1270 scf/stb = %s sm3/sm3"
        % fmt(INIT_RS_SCF * RS_FIELD_TO_METRIC, 7),
        "  (bubble point 4014.7 psia = 276.807 bar)",
        "  surface densities: oil 49.1, water 64.79, gas 0.06054 lbm/ft3",
        "  = %s, %s, %s kg/m3" % (fmt(rho_o), fmt(rho_w), fmt(rho_g)),
        "  water: Bw 1.041 at 4014.7 psia, cw 3.13e-6 /psi, muw 0.31 cP; the",
        "  viscosibility is set equal to cw in both decks, which makes the two",
        "  programs' water viscosity laws agree to third order (water is immobile)",
        "  wells: radius 0.25 ft; Peaceman index of the one perforation of each",
        "  well (k h = 3048 mD m for both) = %s m3 cP/(day bar), given in the decks"
        % fmt(wells()[0][5], 7),
        "  INJ: gas 100 MMscf/day = %s sm3/day, BHP limit 100000 psia"
        % fmt(INJ_GAS_MSCF_D * 1000.0 * SCF_TO_M3, 9),
        "  PROD: oil 20000 stb/day = %s sm3/day, BHP limit 1000 psia = %s bar"
        % (fmt(PROD_OIL_STB_D * STB_TO_M3, 9), fmt(psia(PROD_MIN_BHP_PSIA), 7)),
        "PVT tables: the paper's saturated table (14.7 - 9014.7 psia) sampled every",
        "%s bar (Rs, Bo, muo, mug linear in pressure between the published points," % fmt(TABLE_STEP_BAR),
        "1/Bg linear in pressure).  Undersaturated oil: Bo falls and muo rises",
        "linearly with p - pb, by the relative slopes of the paper's data at the",
        "initial bubble point (Bo 1.695 -> 1.579 and muo 0.51 -> 0.74 from 4014.7",
        "to 9014.7 psia): dBo/Bo = %s /bar, dmuo/muo = %s /bar." % (fmt(BO_SLOPE_REL, 6), fmt(MUO_SLOPE_REL, 6)),
        "Gas-oil table: the paper's, cut at Sg = 1 - Swc = 0.88.  The paper gives",
        "no water-oil table (water immobile at Swc = 0.12): the table here keeps",
        "water immobile below Sw = 0.2 and has krow(0.12) = 1, so that the oil",
        "relative permeability at connate water is krog in both programs.",
    ]
    return lines


def comment(lines, prefix="-- "):
    return "\n".join((prefix + l).rstrip() for l in lines) + "\n"


def sgof_rows():
    rows = [r for r in SGOF_FIELD if r[0] <= 1.0 - SWC + 1e-12]
    smax = 1.0 - SWC
    if rows[-1][0] < smax - 1e-12:
        a = rows[-1]
        b = next(r for r in SGOF_FIELD if r[0] > smax)
        w = (smax - a[0]) / (b[0] - a[0])
        rows.append((smax, a[1] + w * (b[1] - a[1]), a[2] + w * (b[2] - a[2])))
    return rows


SWOF_ROWS = [
    (0.12, 0.0, 1.0),
    (0.20, 0.0, 0.8),
    (0.60, 0.25, 0.1),
    (1.00, 1.0, 0.0),
]


def report_steps():
    out = []
    for n, dt in REPORT_STEPS:
        out += [dt] * n
    assert abs(sum(out) - DURATION_DAYS) < 1e-9
    return out


def tstep_record():
    return " ".join("%d*%s" % (n, fmt(dt)) for n, dt in REPORT_STEPS) + " /"


# ---------------------------------------------------------------- this program's deck
def trux_deck():
    rho_o, rho_w, rho_g = rho_surface()
    pref, c, poro = rock()
    p_layers = initial_pressures()
    depths = layer_depths_m()
    n2 = NX * NY
    out = [comment(conversion_comment()), "\n"]
    out.append("MODEL\n  BLACK_OIL NATURAL /\n\n")
    out.append("---------------------------------------------------------------- grid, rock\n")
    out.append("DIMENS\n  %d %d %d /\n\n" % (NX, NY, NZ))
    out.append("-- Cell sizes, m\nDX\n  %s /\nDY\n  %s /\n" % (fmt(DX_FT * FT_TO_M), fmt(DX_FT * FT_TO_M)))
    out.append("DZ\n  %s /\n\n" % " ".join("%d*%s" % (n2, fmt(dz * FT_TO_M)) for dz in DZ_FT))
    for kw in ("PERMX", "PERMY", "PERMZ"):
        out.append("%s\n  %s /\n" % (kw, " ".join("%d*%s" % (n2, fmt(k)) for k in PERM_MD)))
    out.append("\nPORO\n  %s /\n\n" % fmt(poro, 9))
    out.append("-- Cell-centre depths, m\nDEPTH\n  %s /\n\n" % " ".join("%d*%s" % (n2, fmt(d, 9)) for d in depths))
    out.append("-- Reference pressure (bar) and pore compressibility (1/bar)\n")
    out.append("ROCK\n  %s %s /\n\n" % (fmt(pref, 9), fmt(c, 9)))
    out.append("-- Initial state: hydrostatic pressure per layer (bar), connate water,\n"
               "-- no free gas, undersaturated oil with Rs (sm3/sm3)\n")
    out.append("PRESSURE\n  %s /\n" % " ".join("%d*%s" % (n2, fmt(p, 10)) for p in p_layers))
    out.append("SWAT\n  %s /\nSGAS\n  0.0 /\n" % fmt(SWC))
    out.append("RS\n  %s /\n\n" % fmt(INIT_RS_SCF * RS_FIELD_TO_METRIC, 9))
    out.append("---------------------------------------------------------------- fluid\n")
    out.append("-- Sw  krw  krow  pcow\nSWOF\n")
    out += ["  %s %s %s 0.0\n" % (fmt(s), fmt(kw), fmt(ko)) for s, kw, ko in SWOF_ROWS]
    out.append("/\n\n-- Sg  krg  krog  pcgo\nSGOF\n")
    out += ["  %s %s %s 0.0\n" % (fmt(s), fmt(kg), fmt(ko)) for s, kg, ko in sgof_rows()]
    out.append("/\n\n-- Surface densities, kg/m3: oil, water, gas\n")
    out.append("DENSITY\n  %s %s %s /\n\n" % (fmt(rho_o, 9), fmt(rho_w, 9), fmt(rho_g, 9)))
    out.append("-- Saturated oil: Rs (sm3/sm3)  p (bar)  Bo  muo (cP); after the last\n"
               "-- saturated row, the rows of falling Bo are the undersaturated branch\n"
               "-- of that row, which the program applies relative to every bubble point\nPVTO\n")
    ps = table_pressures()
    for p in ps:
        rs, bo, mu, _, _ = saturated_at(p)
        out.append("  %s %s %s %s\n" % (fmt(rs, 8), fmt(p), fmt(bo, 8), fmt(mu, 8)))
    rs_top, bo_top, mu_top, _, _ = saturated_at(ps[-1])
    for dp in UNDERSAT_OFFSETS_BAR:
        fb, fm = undersaturated_factors(dp)
        out.append("  %s %s %s %s\n" % (fmt(rs_top, 8), fmt(ps[-1] + dp), fmt(bo_top * fb, 8), fmt(mu_top * fm, 8)))
    out.append("/\n\n-- p (bar)  Bg (rm3/sm3)  mug (cP)\nPVDG\n")
    for p in ps:
        _, _, _, bg, mug = saturated_at(p)
        out.append("  %s %s %s\n" % (fmt(p), fmt(bg, 8), fmt(mug, 8)))
    out.append("/\n\n-- pref (bar)  Bw  cw (1/bar)  muw (cP)  viscosibility (1/bar)\n")
    cw = PVTW_CW_PSI / PSI_TO_BAR
    out.append("PVTW\n  %s %s %s %s %s /\n\n" % (fmt(psia(PVTW_PREF_PSIA), 9), fmt(PVTW_BW), fmt(cw, 9),
                                               fmt(PVTW_MUW), fmt(cw, 9)))
    out.append("---------------------------------------------------------------- wells\n")
    out.append("WELSPECS\n")
    for name, i, j, k, d, wi in wells():
        out.append("  %s G %d %d %s /\n" % (name, i, j, fmt(d, 9)))
    out.append("/\n\n-- Connection factors (m3 cP/(day bar)) and well-bore diameter (m)\nCOMPDAT\n")
    for name, i, j, k, d, wi in wells():
        out.append("  %s %d %d %d %d OPEN * %s %s /\n" % (name, i, j, k, k, fmt(wi, 9),
                                                         fmt(2 * WELL_RADIUS_FT * FT_TO_M)))
    out.append("/\n\n")
    out.append("WCONINJE\n  INJ GAS OPEN RATE %s * %s /\n/\n\n"
               % (fmt(INJ_GAS_MSCF_D * 1000.0 * SCF_TO_M3, 10), fmt(psia(INJ_MAX_BHP_PSIA), 9)))
    out.append("WCONPROD\n  PROD OPEN ORAT %s * * * * %s /\n/\n\n"
               % (fmt(PROD_OIL_STB_D * STB_TO_M3, 10), fmt(psia(PROD_MIN_BHP_PSIA), 9)))
    out.append("---------------------------------------------------------------- output\n")
    out.append("-- Results at every report step under the prefix SPE1 (the run adds its\n-- own name to it).\n")
    out.append("OUTPUT\n  HDF5 REPORT SPE1 /\n\n")
    out.append("---------------------------------------------------------------- schedule\n")
    out.append("-- Report steps (days): 1 day for the first 120 days, 10 days to day 150,\n"
               "-- 25 days to day 3650.\n")
    out.append("TSTEP\n  %s\n" % tstep_record())
    return "".join(out)


OPT_TXT = """-- SPE1 through history making: one run of the deck, whose well rates and
-- bottom-hole pressures at the end of each TSTEP section are written to
-- HISTORY.TXT (no noise).  The results of every report step are in the HDF5
-- file named after the deck's OUTPUT prefix.

SIMULATOR
TRUX.txt
/

MAKEHIST
  HISTORY.TXT /
/
"""


# ---------------------------------------------------------------- OPM Flow deck
def opm_deck():
    rho_o, rho_w, rho_g = rho_surface()
    pref, c, poro = rock()
    p_layers = initial_pressures()
    n2 = NX * NY
    ps = table_pressures()
    out = [comment(conversion_comment()), "\n"]
    out.append("RUNSPEC\n\nTITLE\n  SPE1 variable bubble point, metric\n\n")
    out.append("DIMENS\n  %d %d %d /\n\nOIL\nWATER\nGAS\nDISGAS\n\nMETRIC\n\n" % (NX, NY, NZ))
    out.append("TABDIMS\n  1 1 %d %d 1 %d /\n\n" % (len(sgof_rows()) + 5, len(ps) + 5, len(ps) + 5))
    out.append("WELLDIMS\n  2 1 1 2 /\n\nSTART\n  1 'JAN' 2015 /\n\nUNIFOUT\n\n")
    out.append("GRID\n\nINIT\n\n")
    out.append("DX\n  %d*%s /\nDY\n  %d*%s /\n" % (n2 * NZ, fmt(DX_FT * FT_TO_M), n2 * NZ, fmt(DX_FT * FT_TO_M)))
    out.append("DZ\n  %s /\n" % " ".join("%d*%s" % (n2, fmt(dz * FT_TO_M)) for dz in DZ_FT))
    out.append("TOPS\n  %d*%s /\n\n" % (n2, fmt(TOP_FT * FT_TO_M, 9)))
    for kw in ("PERMX", "PERMY", "PERMZ"):
        out.append("%s\n  %s /\n" % (kw, " ".join("%d*%s" % (n2, fmt(k)) for k in PERM_MD)))
    out.append("\nPORO\n  %d*%s /\n\n" % (n2 * NZ, fmt(poro, 9)))
    out.append("PROPS\n\n")
    cw = PVTW_CW_PSI / PSI_TO_BAR
    out.append("PVTW\n  %s %s %s %s %s /\n\n" % (fmt(psia(PVTW_PREF_PSIA), 9), fmt(PVTW_BW), fmt(cw, 9),
                                               fmt(PVTW_MUW), fmt(cw, 9)))
    out.append("ROCK\n  %s %s /\n\n" % (fmt(pref, 9), fmt(c, 9)))
    out.append("SWOF\n")
    out += ["  %s %s %s 0.0\n" % (fmt(s), fmt(kw), fmt(ko)) for s, kw, ko in SWOF_ROWS]
    out.append("/\n\nSGOF\n")
    out += ["  %s %s %s 0.0\n" % (fmt(s), fmt(kg), fmt(ko)) for s, kg, ko in sgof_rows()]
    out.append("/\n\nDENSITY\n  %s %s %s /\n\n" % (fmt(rho_o, 9), fmt(rho_w, 9), fmt(rho_g, 9)))
    out.append("PVDG\n")
    for p in ps:
        _, _, _, bg, mug = saturated_at(p)
        out.append("  %s %s %s\n" % (fmt(p), fmt(bg, 8), fmt(mug, 8)))
    out.append("/\n\n-- Every saturated row carries its undersaturated branch (same relative\n"
               "-- slopes at every bubble point).\nPVTO\n")
    for p in ps:
        rs, bo, mu, _, _ = saturated_at(p)
        out.append("  %s %s %s %s\n" % (fmt(rs, 8), fmt(p), fmt(bo, 8), fmt(mu, 8)))
        for dp in UNDERSAT_OFFSETS_BAR:
            fb, fm = undersaturated_factors(dp)
            out.append("      %s %s %s\n" % (fmt(p + dp), fmt(bo * fb, 8), fmt(mu * fm, 8)))
        out.append("  /\n")
    out.append("/\n\n")
    out.append("SOLUTION\n\n")
    out.append("PRESSURE\n  %s /\n" % " ".join("%d*%s" % (n2, fmt(p, 10)) for p in p_layers))
    out.append("SWAT\n  %d*%s /\nSGAS\n  %d*0.0 /\n" % (n2 * NZ, fmt(SWC), n2 * NZ))
    out.append("RS\n  %d*%s /\n\n" % (n2 * NZ, fmt(INIT_RS_SCF * RS_FIELD_TO_METRIC, 9)))
    out.append("SUMMARY\n\n")
    for kw in ("FOPR", "FWPR", "FGPR", "FGIR", "FWIR", "FOPT", "FWPT", "FGPT", "FGIT", "FWIT", "FPR"):
        out.append("%s\n" % kw)
    for kw in ("WOPR", "WWPR", "WGPR", "WGIR", "WWIR", "WBHP", "WOPT", "WGPT", "WWPT", "WGIT"):
        out.append("%s\n  'INJ' 'PROD' /\n" % kw)
    out.append("\nSCHEDULE\n\n")
    out.append("WELSPECS\n")
    for name, i, j, k, d, wi in wells():
        out.append("  '%s' 'G1' %d %d %s '%s' /\n" % (name, i, j, fmt(d, 9), "GAS" if name == "INJ" else "OIL"))
    out.append("/\n\nCOMPDAT\n")
    for name, i, j, k, d, wi in wells():
        out.append("  '%s' %d %d %d %d 'OPEN' 1* %s %s /\n" % (name, i, j, k, k, fmt(wi, 9),
                                                              fmt(2 * WELL_RADIUS_FT * FT_TO_M)))
    out.append("/\n\n")
    out.append("WCONPROD\n  'PROD' 'OPEN' 'ORAT' %s 4* %s /\n/\n\n"
               % (fmt(PROD_OIL_STB_D * STB_TO_M3, 10), fmt(psia(PROD_MIN_BHP_PSIA), 9)))
    out.append("WCONINJE\n  'INJ' 'GAS' 'OPEN' 'RATE' %s 1* %s /\n/\n\n"
               % (fmt(INJ_GAS_MSCF_D * 1000.0 * SCF_TO_M3, 10), fmt(psia(INJ_MAX_BHP_PSIA), 9)))
    out.append("TSTEP\n  %s\n\nEND\n" % tstep_record())
    return "".join(out)


def main():
    report_steps()
    with open(os.path.join(HERE, "TRUX.txt"), "w") as f:
        f.write(trux_deck())
    with open(os.path.join(HERE, "OPT.txt"), "w") as f:
        f.write(OPT_TXT)
    with open(os.path.join(HERE, "SPE1.DATA"), "w") as f:
        f.write(opm_deck())


if __name__ == "__main__":
    main()
