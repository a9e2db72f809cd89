// The K-value density look-ups with derivatives: the row interpolators by
// hand, the analytic tables (linear in P and T) reproduced at both
// composition nodes with and without envelope rows, derivatives against
// central differences in P, T and the fractions for every method, the
// tie-line density extrapolation at and off the tie line's end, the
// per-phase density of a cell (equation of state, tables, the two-phase
// branch evaluated for its own cell), the refusal of a fluid without
// density tables, and no allocation once the work storage is warm.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "KValueLookupFixture.h"
#include "OutputCapture.h"
#include "FluidTables/ComponentData.h"
#include "Fluids/KValueLookups.h"

using namespace kvalue_test;
using trux_test::matchesDifference;

namespace {

// The cell's bracket and flags as the detection would leave them for a
// state inside (p_lo, p_hi) x (t_lo, t_hi), nodes 0 and 1.
void setBracket(KValueFluid& f, int cell, int pLo, int tLo, int flags)
{
    f.setCellBracket(pLo, pLo + 1, tLo, tLo + 1, 0, f.compositionNodeCount > 1 ? 1 : 0, cell);
    f.setCellEnvelopeFlags(cell, flags, flags, flags, flags);
}

std::vector<double> values(const ADscalar* a, int n)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(a[i].value);
    return v;
}

} // namespace

TEST(KValueLookups, RowInterpolatorsByHand)
{
    fluid_test::freshInput(2, 2, 1);
    ADscalar t = 0.25;
    t.makeIndependent(0);
    const double lo[2] = {1.0, 4.0};
    const double hi[2] = {3.0, 0.0};
    ADscalar out[2];
    lerpTableRows(lo, hi, t, 2, out);
    EXPECT_EQ(out[0].value, 1.5);
    EXPECT_EQ(out[1].value, 3.0);
    EXPECT_EQ(out[0].derivative(0), 2.0);
    EXPECT_EQ(out[1].derivative(0), -4.0);
    // A constant weight gives constants.
    lerpTableRows(lo, hi, ADscalar(0.5), 2, out);
    EXPECT_TRUE(out[0].isConstant());

    // a, b with derivatives in 1 and 2; out written over a.
    ADscalar a[1] = {2.0};
    ADscalar b[1] = {6.0};
    a[0].makeIndependent(1);
    b[0].makeIndependent(2, 3.0);
    lerpADRows(a, b, t, 1, a);
    EXPECT_EQ(a[0].value, 3.0);
    EXPECT_EQ(a[0].derivative(0), 4.0);   // (b - a) dt
    EXPECT_EQ(a[0].derivative(1), 0.75);  // (1 - t) da
    EXPECT_EQ(a[0].derivative(2), 0.75);  // t db

    // lo += (hi - lo) d_lo / (d_lo + d_hi); d_lo = 1 (seed 3), d_hi = 3.
    ADscalar d[2] = {1.0, 3.0};
    d[0].makeIndependent(3);
    ADscalar l[1] = {10.0};
    const ADscalar h[1] = {18.0};
    EXPECT_EQ(blendByDistances(h, d, 1, l), 1);
    EXPECT_EQ(l[0].value, 12.0);
    // d/dd_lo of 8 d_lo/(d_lo + 3) = 8 * 3 / 16.
    EXPECT_DOUBLE_EQ(l[0].derivative(3), 1.5);
}

// Linear tables come back exactly, at the two nodes, from the grid rows
// (flags 0) and from the envelope rows (flags 1), inside the bracket and
// beyond it.
TEST(KValueLookups, LinearTablesAreReproducedExactly)
{
    auto f = analyticFluid(kNearestTieLines, 2);
    const struct {
        double P, T;
        int pLo, tLo, flags;
    } cases[] = {
        {50, 320, 2, 0, 0}, {40, 300, 1, 0, 0}, {83, 330, 3, 0, 1}, {81, 390, 3, 1, 1}, {15, 410, 0, 1, 0},
    };
    const int line = 2 * kNc;
    std::vector<ADscalar> lo(line), hi(line), c1(line), c3(line);
    for (const auto& c : cases) {
        setBracket(*f, 0, c.pLo, c.tLo, c.flags);
        const std::vector<ADscalar> row = seededRow(c.P, c.T, {0.5, 0.2, 0.3});
        f->interpolateDensityTables(row.data(), 0, lo.data(), hi.data());
        for (int b = 0; b < 2; ++b) {
            EXPECT_NEAR(lo[b].value, densityOf(0, b, c.P, c.T), 1e-13) << c.P << " " << c.T;
            EXPECT_NEAR(hi[b].value, densityOf(1, b, c.P, c.T), 1e-13) << c.P << " " << c.T;
        }
        f->interpolateGradientTables(row.data(), 0, lo.data(), hi.data());
        for (int b = 0; b < 2; ++b)
            for (int k = 0; k < kNc; ++k) {
                EXPECT_NEAR(lo[b * kNc + k].value, gradientOf(0, b, k, c.P, c.T), 1e-14);
                EXPECT_NEAR(hi[b * kNc + k].value, gradientOf(1, b, k, c.P, c.T), 1e-14);
            }
        f->interpolateTieLineTables(row.data(), 0, lo.data(), c1.data(), hi.data(), c3.data());
        double exact[2][6];
        tieLineOf(0, c.P, c.T, exact[0]);
        tieLineOf(1, c.P, c.T, exact[1]);
        for (int k = 0; k < line; ++k) {
            EXPECT_NEAR(lo[k].value, exact[0][k], 1e-14) << c.P << " " << c.T;
            EXPECT_NEAR(hi[k].value, exact[1][k], 1e-14);
        }
        // The derivatives are the tables' slopes: d rho_0 / dP = 0.05.
        f->interpolateDensityTables(row.data(), 0, lo.data(), hi.data());
        EXPECT_NEAR(lo[0].derivative(0), 0.05, 1e-13);
        EXPECT_NEAR(lo[1].derivative(1), -0.006, 1e-13);
    }
    // The plain one-node look-ups agree.
    setBracket(*f, 1, 3, 0, 1);
    const std::vector<ADscalar> row = seededRow(83, 330, {0.5, 0.2, 0.3});
    double plain[6];
    f->interpolateDensityTablesAt(row.data(), 1, 1, 0, 1, 3, 4, plain);
    EXPECT_NEAR(plain[1], densityOf(1, 1, 83, 330), 1e-13);
    f->interpolateGradientTablesAt(row.data(), 1, 0, 0, 1, 3, 4, plain);
    EXPECT_NEAR(plain[4], gradientOf(0, 1, 1, 83, 330), 1e-14);
}

// Every look-up's derivatives by P, T and the three fractions against
// central differences of its values (the method-1 distances and the
// method-2 stored fraction held by the cell's record).
TEST(KValueLookups, DerivativesMatchFiniteDifferences)
{
    using LookUp = std::function<std::vector<double>(KValueFluid&, std::vector<ADscalar>&, std::vector<ADscalar>&)>;
    const LookUp densities = [](KValueFluid& f, std::vector<ADscalar>& row, std::vector<ADscalar>& out) {
        f.interpolateDensities(row.data(), 0, out.data());
        return values(out.data(), 2);
    };
    const LookUp gradients = [](KValueFluid& f, std::vector<ADscalar>& row, std::vector<ADscalar>& out) {
        f.interpolateDensityGradients(row.data(), 0, out.data());
        return values(out.data(), 2 * kNc);
    };
    const LookUp ratios = [](KValueFluid& f, std::vector<ADscalar>& row, std::vector<ADscalar>& out) {
        f.interpolateTieLineRatios(row.data(), 0);
        for (int c = 0; c < kNc; ++c) out[static_cast<std::size_t>(c)] = row[L::GAMMA + c];
        return values(out.data(), kNc);
    };
    const struct {
        const char* name;
        int method, nz;
        const LookUp* lookUp;
        int flags;
    } cases[] = {
        {"densities, method 1", kNearestTieLines, 2, &densities, 1},
        {"densities, method 2", kDilutionLine, 2, &densities, 0},
        {"densities, method 3", kSingleNode, 1, &densities, 1},
        {"gradients, method 1", kNearestTieLines, 2, &gradients, 1},
        {"tie-line ratios, method 1", kNearestTieLines, 2, &ratios, 0},
        {"tie-line ratios, method 1, envelope rows", kNearestTieLines, 2, &ratios, 1},
        {"tie-line ratios, method 2", kDilutionLine, 2, &ratios, 1},
        {"tie-line ratios, method 3", kSingleNode, 1, &ratios, 1},
    };
    const std::vector<double> z = {0.47, 0.21, 0.32};
    for (const auto& c : cases) {
        auto f = analyticFluid(c.method, c.nz);
        setBracket(*f, 0, 3, 0, c.flags);
        f->records().cellTieLineDistances[0] = 0.02;
        f->records().cellTieLineDistances[1] = 0.05;
        f->records().cellKeyFraction[0] = 0.46;
        std::vector<ADscalar> out(2 * kNc);
        std::vector<ADscalar> row = seededRow(82.0, 330.0, z);
        const std::vector<double> base = (*c.lookUp)(*f, row, out);
        std::vector<ADscalar> at = out;
        if (c.lookUp == &ratios)
            for (int k = 0; k < kNc; ++k) at[static_cast<std::size_t>(k)] = row[L::GAMMA + k];
        const double steps[5] = {1e-4, 1e-4, 1e-6, 1e-6, 1e-6};
        for (int v = 0; v < 5; ++v) {
            std::vector<ADscalar> up = movedRow(row, v, steps[v]);
            std::vector<ADscalar> down = movedRow(row, v, -steps[v]);
            const std::vector<double> fUp = (*c.lookUp)(*f, up, out);
            const std::vector<double> fDown = (*c.lookUp)(*f, down, out);
            for (std::size_t k = 0; k < base.size(); ++k)
                EXPECT_TRUE(matchesDifference(at[k].derivative(static_cast<std::uint64_t>(v)),
                                              (fUp[k] - fDown[k]) / (2.0 * steps[v]), 1e-7))
                    << c.name << ", variable " << v << ", entry " << k;
        }
    }
}

TEST(KValueLookups, TheMethodBlends)
{
    const std::vector<double> z = {0.47, 0.21, 0.32};
    std::vector<ADscalar> out(2);
    {
        // Method 1: lo + (hi - lo) d_lo / (d_lo + d_hi); d_lo = 0 gives node 0.
        auto f = analyticFluid(kNearestTieLines, 2);
        setBracket(*f, 0, 2, 0, 0);
        const std::vector<ADscalar> row = seededRow(50, 320, z);
        f->records().cellTieLineDistances[0] = 0.0;
        f->records().cellTieLineDistances[1] = 0.05;
        f->interpolateDensities(row.data(), 0, out.data());
        EXPECT_NEAR(out[0].value, densityOf(0, 0, 50, 320), 1e-13);
        f->records().cellTieLineDistances[0] = 0.01;
        f->records().cellTieLineDistances[1] = 0.03;
        f->interpolateDensities(row.data(), 0, out.data());
        EXPECT_NEAR(out[1].value, densityOf(0, 1, 50, 320) + 0.25 * 0.3, 1e-13);
        // The distances are constants: no derivative by the fractions.
        EXPECT_EQ(out[1].derivative(2), 0.0);
    }
    {
        // Method 2: the live key fraction inside the nodes (0.45, 0.5), the
        // stored one outside, without its derivative.
        auto f = analyticFluid(kDilutionLine, 2);
        setBracket(*f, 0, 2, 0, 0);
        f->records().cellKeyFraction[0] = 0.49;
        std::vector<ADscalar> row = seededRow(50, 320, z);
        f->interpolateDensities(row.data(), 0, out.data());
        EXPECT_NEAR(out[0].value, densityOf(0, 0, 50, 320) + 0.3 * (0.47 - 0.45) / 0.05, 1e-12);
        EXPECT_NEAR(out[0].derivative(2), 0.3 / 0.05, 1e-9);
        row[L::ZC] = 0.6;
        f->interpolateDensities(row.data(), 0, out.data());
        EXPECT_NEAR(out[0].value, densityOf(0, 0, 50, 320) + 0.3 * (0.49 - 0.45) / 0.05, 1e-12);
        EXPECT_EQ(out[0].derivative(2), 0.0);
        // Gradients are a method-1 look-up only.
        std::vector<ADscalar> untouched(2 * kNc, ADscalar(-7.0));
        EXPECT_EQ(f->interpolateDensityGradients(row.data(), 0, untouched.data()), 0);
        EXPECT_EQ(untouched[0].value, -7.0);
    }
}

// ---------------------------------------------------------------------------
// Extrapolation and the density of a phase

TEST(KValueLookups, ExtrapolationFromTheTieLineEnd)
{
    auto f = analyticFluid(kSingleNode, 1);
    const double* M = f->componentData->mw.data();
    const int cell = 2;
    double end[6];
    tieLineOf(0, 50, 320, end);
    std::copy(end, end + 6, f->records().cellTieLines.begin() + cell * 6);
    const double g[6] = {0.5, -1.0, 2.0, 3.0, 0.25, -0.5};
    const double reference[2] = {4.0, 9.0};
    for (int phase = 0; phase < 2; ++phase) {
        // At the end point the density is the reference; mass = rho sum M z.
        const double* x = end + phase * kNc;
        std::vector<ADscalar> row = seededRow(50, 320, {x[0], x[1], x[2]});
        f->extrapolatePhaseDensity(row.data(), reference, g, phase, cell);
        EXPECT_EQ(row[L::DENSITY + phase].value, reference[phase]);
        const double weight = M[0] * x[0] + M[1] * x[1] + M[2] * x[2];
        EXPECT_DOUBLE_EQ(row[L::MASS_DENSITY + phase].value, reference[phase] * weight);
        // Overload C: the derivatives come through the fractions alone.
        for (int c = 0; c < kNc; ++c) {
            EXPECT_DOUBLE_EQ(row[L::DENSITY + phase].derivative(2 + c), g[phase * kNc + c]);
            EXPECT_DOUBLE_EQ(row[L::MASS_DENSITY + phase].derivative(2 + c),
                             M[c] * reference[phase] + weight * g[phase * kNc + c]);
        }
        EXPECT_EQ(row[L::DENSITY + phase].derivative(0), 0.0);
        // Off the end: rho = ref + sum g (z - x).
        std::vector<ADscalar> off = seededRow(50, 320, {x[0] + 0.01, x[1] - 0.02, x[2] + 0.01});
        // Overloads A and B: the reference's and the gradient's derivatives.
        ADscalar refAD[2] = {reference[0], reference[1]};
        refAD[phase].makeIndependent(7);
        std::vector<ADscalar> gAD(g, g + 6);
        gAD[static_cast<std::size_t>(phase * kNc + 1)].makeIndependent(8);
        f->extrapolatePhaseDensity(off.data(), refAD, g, phase, cell);
        const double expected =
            reference[phase] + 0.01 * g[phase * kNc] - 0.02 * g[phase * kNc + 1] + 0.01 * g[phase * kNc + 2];
        EXPECT_NEAR(off[L::DENSITY + phase].value, expected, 1e-14);
        EXPECT_EQ(off[L::DENSITY + phase].derivative(7), 1.0);
        EXPECT_EQ(off[L::DENSITY + phase].derivative(8), 0.0);
        f->extrapolatePhaseDensity(off.data(), refAD, gAD.data(), phase, cell);
        EXPECT_NEAR(off[L::DENSITY + phase].derivative(8), -0.02, 1e-15);
    }
}

TEST(KValueLookups, DensityOfACellsPhase)
{
    auto f = analyticFluid(kSingleNode, 1);
    const int cell = 1;
    // A vapour cell at 50 bar below the envelope: the tie line exists.
    setBracket(*f, cell, 1, 0, 0);
    std::vector<ADscalar> row = seededRow(50, 320, {0.8, 0.12, 0.08});
    for (int c = 0; c < kNc; ++c) row[L::XCP + c] = row[L::ZC + c];
    f->computeEOSCoefficients(&row[L::PRES], &row[L::TEMP]);
    // Off (as built): the equation of state; the absent phase 1.0 / 0.0.
    std::vector<ADscalar> eos = row;
    f->phaseProperties[0]->computeCellDensity(eos.data(), nullptr);
    f->computePhaseDensity(row.data(), cell, 0, kVapourOnly);
    EXPECT_EQ(row[L::DENSITY].value, eos[L::DENSITY].value);
    EXPECT_EQ(row[L::DENSITY + 1].value, 1.0);
    EXPECT_EQ(row[L::MASS_DENSITY + 1].value, 0.0);
    EXPECT_TRUE(row[L::DENSITY + 1].isConstant());

    // On: the tabulated path, the same as cellDensitiesFromTables.
    f->useDensityTables = true;
    std::vector<ADscalar> tabulated = row;
    f->computePhaseDensity(row.data(), cell, 0, kVapourOnly);
    f->cellDensitiesFromTables(tabulated.data(), 0, cell);
    EXPECT_EQ(row[L::DENSITY].value, tabulated[L::DENSITY].value);
    EXPECT_EQ(row[L::MASS_DENSITY].value, tabulated[L::MASS_DENSITY].value);
    // rho = ref + g . (z - y) with the tables' values at (50, 320).
    double y[6];
    tieLineOf(0, 50, 320, y);
    double expected = densityOf(0, 0, 50, 320);
    for (int c = 0; c < kNc; ++c) expected += gradientOf(0, 0, c, 50, 320) * (row[L::ZC + c].value - y[c]);
    EXPECT_NEAR(row[L::DENSITY].value, expected, 1e-12);
    // Derivatives: the reference's (the table's slope in P) and the
    // gradient's through the fractions; the gradient blend and the tie
    // line's end are constants.
    EXPECT_NEAR(row[L::DENSITY].derivative(0), 0.05, 1e-13);
    for (int c = 0; c < kNc; ++c)
        EXPECT_NEAR(row[L::DENSITY].derivative(2 + c), gradientOf(0, 0, c, 50, 320), 1e-13);

    // Two phases, cell 3 after a look-up of cell 1: cell 3's own densities
    // (its own bracket), and a mass density from the phase's composition.
    setBracket(*f, 3, 3, 1, 0);
    std::vector<ADscalar> other = seededRow(82, 360, {0.5, 0.2, 0.3});
    double x[6];
    tieLineOf(0, 82, 360, x);
    for (int c = 0; c < 2 * kNc; ++c) other[L::XCP + c] = x[c];
    f->computePhaseDensity(other.data(), 3, 1, kTwoPhase);
    EXPECT_NEAR(other[L::DENSITY + 1].value, densityOf(0, 1, 82, 360), 1e-12);
    EXPECT_NEAR(other[L::DENSITY + 1].derivative(0), 0.01, 1e-12);
    const double* M = f->componentData->mw.data();
    const double weight = M[0] * x[3] + M[1] * x[4] + M[2] * x[5];
    EXPECT_NEAR(other[L::MASS_DENSITY + 1].value, weight * other[L::DENSITY + 1].value, 1e-9);
    EXPECT_EQ(other[L::DENSITY_TOT].value, 0.0);
    EXPECT_TRUE(other[L::DENSITY_TOT].isConstant());
}

// ---------------------------------------------------------------------------
// Refusals

TEST(KValueLookupsDeathTest, AFluidWithoutDensityTablesRefusesTheLookUp)
{
    const struct {
        const char* operation;
        std::function<void(KValueFluid&, ADscalar*)> call;
    } cases[] = {
        {"interpolateDensities", [](KValueFluid& f, ADscalar* row) { f.interpolateDensities(row, 0, row); }},
        {"interpolateGradientTables",
         [](KValueFluid& f, ADscalar* row) { f.interpolateGradientTables(row, 0, row, row); }},
        {"interpolateDensityTablesAt",
         [](KValueFluid& f, ADscalar* row) {
             double out[2];
             f.interpolateDensityTablesAt(row, 0, 0, 0, 1, 0, 1, out);
         }},
        {"computePhaseDensity",
         [](KValueFluid& f, ADscalar* row) {
             f.useDensityTables = true;
             f.computePhaseDensity(row, 0, 0, kVapourOnly);
         }},
        {"writeDensityNodeFiles", [](KValueFluid& f, ADscalar*) { f.writeDensityNodeFiles(); }},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                auto f = analyticFluid(kSingleNode, 1, false);
                std::vector<ADscalar> row = seededRow(50, 320, {0.5, 0.2, 0.3});
                c.call(*f, row.data());
            },
            ::testing::ExitedWithCode(1),
            "K-value fluid: " + std::string(c.operation) +
                " reads the density tables, and this fluid has none. Exit...")
            << c.operation;
    }
}

TEST(KValueLookupsDeathTest, ThePhaseDensityRefusesAFailedStateOrAPhaseOutOfRange)
{
    const struct {
        int state, phase;
    } cases[] = {{-1, 0}, {kTwoPhase, 2}, {kTwoPhase, -1}};
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                auto f = analyticFluid(kSingleNode, 1);
                std::vector<ADscalar> row = seededRow(50, 320, {0.5, 0.2, 0.3});
                f->computePhaseDensity(row.data(), 0, c.phase, c.state);
            },
            ::testing::ExitedWithCode(255),
            "K-value fluid: computePhaseDensity takes a phase state of 0, 1 or 2 and a phase of 0 or 1; it was "
            "given the state " + std::to_string(c.state) + " and the phase " + std::to_string(c.phase))
            << c.state << " " << c.phase;
    }
}

// ---------------------------------------------------------------------------
// Allocation

TEST(KValueLookups, WarmLookUpsAllocateNothing)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    auto f = analyticFluid(kNearestTieLines, 2);
    setBracket(*f, 0, 3, 0, 1);
    f->records().cellTieLineDistances[0] = 0.02;
    f->records().cellTieLineDistances[1] = 0.05;
    std::vector<ADscalar> row = seededRow(82.0, 330.0, {0.47, 0.21, 0.32});
    std::vector<ADscalar> out(2 * kNc);
    for (int c = 0; c < kNc; ++c) row[L::XCP + kNc + c] = row[L::ZC + c];
    auto pass = [&] {
        f->interpolateDensities(row.data(), 0, out.data());
        f->interpolateDensityGradients(row.data(), 0, out.data());
        f->interpolateTieLineRatios(row.data(), 0);
        f->useDensityTables = true;
        f->computePhaseDensity(row.data(), 0, 1, kTwoPhase);
    };
    pass();
    const std::size_t before = trux_test::allocationCount();
    pass();
    EXPECT_EQ(trux_test::allocationCount(), before);
}
