#pragma once
// A three-component K-value fluid (C1, C3, NC10) over analytic tables for
// the look-up and diagnostic tests.  Every table is linear in P and T, so
// that the look-ups reproduce it exactly:
//   tie line of node z:  y = c_z + s_y(P, T) d_z,  x = c_z - s_x(P, T) d_z,
//     s_y = 0.3 + 0.001 (P - 60) - 0.0005 (T - 350),
//     s_x = 0.3 - 0.001 (P - 60) + 0.001 (T - 350);
//     every tie line of a node lies on the one line c_z + l d_z, so the
//     distance of a composition from it does not move with P and T;
//   densities  rho_zb = r0_b + 0.3 z + r1_b P + r2_b T;
//   gradients  g_zbc = 0.1 (c + 1) + 0.3 b + 0.05 z + 0.001 P - 0.0002 T;
//   envelope rows the same functions at (Penv, T).
// Grid: P 20..100 bar in 5 nodes (step 20), T 300..400 K in 3 (step 50).

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "FluidTestSetup.h"
#include "Fluids/KValueFluid.h"
#include "Fluids/KValueSettings.h"
#include "Fluids/KValueTables.h"
#include "Input/FluidData.h"
#include "Layout/PhaseIndices.h"

namespace kvalue_test {

using fluid_test::ADscalar;
using L = CellPropertyLayout;

constexpr int kNc = 3;
constexpr int kCells = 6;
constexpr int kNP = 5;
constexpr int kNT = 3;
inline const double kNodeCentre[2][3] = {{0.45, 0.25, 0.30}, {0.50, 0.20, 0.30}};
inline const double kNodeDirection[2][3] = {{1.0, -0.4, -0.6}, {1.0, -0.3, -0.7}};
// Envelope pressures of node z at the three temperature nodes.
inline const double kEnvelope[2][3] = {{90.0, 85.0, 75.0}, {95.0, 100.0, 105.0}};

inline double vapourStretch(double P, double T) { return 0.3 + 0.001 * (P - 60.0) - 0.0005 * (T - 350.0); }
inline double liquidStretch(double P, double T) { return 0.3 - 0.001 * (P - 60.0) + 0.001 * (T - 350.0); }

inline void tieLineOf(int z, double P, double T, double* out)
{
    for (int c = 0; c < kNc; ++c) {
        out[c] = kNodeCentre[z][c] + vapourStretch(P, T) * kNodeDirection[z][c];
        out[kNc + c] = kNodeCentre[z][c] - liquidStretch(P, T) * kNodeDirection[z][c];
    }
}
inline double densityOf(int z, int phase, double P, double T)
{
    return phase == 0 ? 2.0 + 0.3 * z + 0.05 * P - 0.004 * T : 8.0 + 0.3 * z + 0.01 * P - 0.006 * T;
}
inline double gradientOf(int z, int phase, int c, double P, double T)
{
    return 0.1 * (c + 1) + 0.3 * phase + 0.05 * z + 0.001 * P - 0.0002 * T;
}

// KVALMETH numbers of the grid: method, node count, fallback off.
inline void setKvalmeth(FluidData& f, int method, int nodes, int pressureMax = 100, int temperatureMax = 400)
{
    const double values[10] = {static_cast<double>(method), static_cast<double>(nodes), 20, double(pressureMax),
                               kNP, 300, double(temperatureMax), kNT, 0, 0};
    f.setKvalueSettings(std::span<const double, 10>(values, 10));
}

// The analytic tables of nz nodes over the settings' grid.
inline KValueTables analyticTables(const KValueSettings& s, int nz, bool withDensities)
{
    KValueTables t;
    t.nc = kNc;
    const int line = 2 * kNc;
    for (int z = 0; z < nz; ++z) {
        t.compositionNodes.insert(t.compositionNodes.end(), kNodeCentre[z], kNodeCentre[z] + kNc);
        std::vector<double> tl(static_cast<std::size_t>(kNP * kNT * line));
        std::vector<double> rho(static_cast<std::size_t>(kNP * kNT * 2));
        std::vector<double> grad(static_cast<std::size_t>(kNP * kNT * line));
        for (int j = 0; j < kNT; ++j)
            for (int i = 0; i < kNP; ++i) {
                const double P = s.pressureNodes[i];
                const double T = s.temperatureNodes[j];
                const int at = i + j * kNP;
                tieLineOf(z, P, T, &tl[static_cast<std::size_t>(at * line)]);
                for (int b = 0; b < 2; ++b) {
                    rho[static_cast<std::size_t>(at * 2 + b)] = densityOf(z, b, P, T);
                    for (int c = 0; c < kNc; ++c)
                        grad[static_cast<std::size_t>(at * line + b * kNc + c)] = gradientOf(z, b, c, P, T);
                }
            }
        t.tieLineTables.push_back(tl);
        if (withDensities) {
            t.densityTables.push_back(rho);
            t.densityGradientTables.push_back(grad);
        }
    }
    t.envelopeTieLines.resize(static_cast<std::size_t>(nz * kNT * line));
    if (withDensities) {
        t.envelopeDensities.resize(static_cast<std::size_t>(nz * kNT * 2));
        t.envelopeDensityGradients.resize(static_cast<std::size_t>(nz * kNT * line));
    }
    for (int z = 0; z < nz; ++z)
        for (int j = 0; j < kNT; ++j) {
            const double E = kEnvelope[z][j];
            const double T = s.temperatureNodes[j];
            const int at = z * kNT + j;
            t.envelopePressure.push_back(E);
            t.envelopeFound.push_back(1);
            tieLineOf(z, E, T, &t.envelopeTieLines[static_cast<std::size_t>(at * line)]);
            if (!withDensities) continue;
            for (int b = 0; b < 2; ++b) {
                t.envelopeDensities[static_cast<std::size_t>(at * 2 + b)] = densityOf(z, b, E, T);
                for (int c = 0; c < kNc; ++c)
                    t.envelopeDensityGradients[static_cast<std::size_t>(at * line + b * kNc + c)] =
                        gradientOf(z, b, c, E, T);
            }
        }
    return t;
}

// The current input of a two-phase run of C1, C3 and NC10 whose KVALMETH
// loads the analytic tables.
inline void kvalueInput(int method, int nz)
{
    SimulatorData& data = fluid_test::freshInput(kNc, 2, kCells);
    setPhaseIndices(0, 1, -1);
    data.fluid.componentNames = {"C1", "C3", "NC10"};
    setKvalmeth(data.fluid, method, nz);
    data.fluid.kvalueData.assign(static_cast<std::size_t>(nz * kNc), 0.3);
    const KValueSettings s = makeKValueSettings(data.fluid, kNc);
    data.fluid.kvalueData = tableData(analyticTables(s, nz, false));
}

// A fluid of the method over the analytic tables, with the density tables
// when `withDensities`.
inline std::unique_ptr<KValueFluid> analyticFluid(int method, int nz, bool withDensities = true)
{
    kvalueInput(method, nz);
    auto f = std::make_unique<KValueFluid>();
    if (withDensities) f->sharedTables = std::make_shared<const KValueTables>(analyticTables(f->settings, nz, true));
    return f;
}

// A cell row at (P, T, z) with P, T and the three fractions independent
// (derivative indices 0, 1, 2 + c).
inline std::vector<ADscalar> seededRow(double P, double T, const std::vector<double>& z)
{
    std::vector<ADscalar> row = fluid_test::zeroRow();
    row[L::PRES] = P;
    row[L::PRES].makeIndependent(0);
    row[L::TEMP] = T;
    row[L::TEMP].makeIndependent(1);
    for (int c = 0; c < kNc; ++c) {
        row[L::ZC + c] = z[static_cast<std::size_t>(c)];
        row[L::ZC + c].makeIndependent(static_cast<std::uint64_t>(2 + c));
    }
    return row;
}

// The same row with variable v (0 P, 1 T, 2 + c fraction c) moved by h.
inline std::vector<ADscalar> movedRow(const std::vector<ADscalar>& row, int v, double h)
{
    std::vector<ADscalar> moved = row;
    const int column = v == 0 ? L::PRES : v == 1 ? L::TEMP : L::ZC + v - 2;
    moved[static_cast<std::size_t>(column)].value += h;
    return moved;
}

}  // namespace kvalue_test
