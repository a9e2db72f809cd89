// The tie-line tabulation over the equation-of-state fluids: the two-phase
// compositional fluid's flash engine and the gamma fluid's phase split.
// Methane, propane and n-decane (Peng-Robinson) at 360 and 380 K, 15
// pressure nodes over [20, 300] bar.  Checked against things computed
// apart from the tabulation:
//   - every stored tie-line has equal fugacities of its two phases (fresh
//     cubic solves of an independent EOS fluid) and mole fractions summing
//     to 1 in each phase;
//   - the minimum critical pressure is bracketed: a flash just below it is
//     two-phase (longer than the trivial threshold), one just above it
//     trivial or failed;
//   - a composition on a stored tie-line gives state 2 with the lever-rule
//     fraction, and over a (P, z) grid away from the phase boundaries the
//     fluid with CSAT finds the states the stability test gives;
//   - the settings are refused when the fluid is built;
//   - the gamma engine tabulates the tie-line whose midpoint is the point.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CSAT/CSAT_Interpolation.h"
#include "AllocationCounter.h"
#include "EOSTestFluid.h"
#include "FluidTestSetup.h"
#include "GammaTestSupport.h"
#include "OutputCapture.h"
#include "Fluids/CompositionalFluid.h"
#include "Fluids/GammaFluid.h"
#include "Fluids/MultiPhaseFlash.h"
#include "Fluids/TieLineFlashEngines.h"
#include "Layout/PhaseIndices.h"

using namespace fluid_test;

namespace {

const std::vector<std::string> kNames = {"C1", "C3", "NC10"};

// CSAT: 15 pressure nodes over [20, 300], 2 temperatures over [360, 380],
// line tolerance 1e-3, boundary tolerance 1e-3, tolerance factor 1, shiftP
// 10, 6 refined nodes.
void csatInput(int cells, int refined = 6)
{
    SimulatorData& data = freshInput(3, 2, cells);
    setPhaseIndices(0, 1, -1);
    data.fluid.componentNames = kNames;
    data.fluid.csatParameters = {15, 20.0, 300.0, 2, 360.0, 380.0, 1e-3, 1e-3, 1.0, 10.0, double(refined), 0, 0};
    data.fluid.isCSAT = true;
    data.fluid.fillCsatSettings();
}

double lengthSquared(const double* x)
{
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) d2 += (x[i] - x[3 + i]) * (x[i] - x[3 + i]);
    return d2;
}

// Largest |1 - f1_i / f0_i| of a tie-line at (P, T) by fresh cubic solves.
double tieLineMismatch(EOSTestFluid& eos, double p, double t, const double* x)
{
    std::vector<ADscalar> y0(3), x1(3), f0(3), f1(3);
    for (int i = 0; i < 3; ++i) {
        y0[i] = x[i];
        x1[i] = x[3 + i];
    }
    eos.computeCoefficients(p, t);
    if (solveEOS(eos.phase(0), y0.data(), p, f0.data()) != 0) return INFINITY;
    if (solveEOS(eos.phase(1), x1.data(), p, f1.data()) != 0) return INFINITY;
    double worst = 0.0;
    for (int i = 0; i < 3; ++i) worst = std::fmax(worst, std::fabs(1.0 - f1[i].value / f0[i].value));
    return worst;
}

std::vector<ADscalar> cell(double p, double t, const std::vector<double>& z)
{
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = p;
    row[L::TEMP] = t;
    for (std::size_t c = 0; c < z.size(); ++c) row[L::ZC + c] = z[c];
    return row;
}

const std::vector<double> kFeed = {0.5, 0.2, 0.3};
// Pressure above the critical point at which no tie-line is left.
constexpr double kAboveCritical = 1e-2;

} // namespace

TEST(TieLineFlashEngines, StoredTieLinesAreEquilibriaAndTheCriticalPressureIsBracketed)
{
    csatInput(1);
    CompositionalFluid fluid;
    ASSERT_TRUE(fluid.csatEnabled);
    CSAT_Interpolation& c = *fluid.csatInterpolation;
    ASSERT_TRUE(c.addTieSimplex(kFeed, true, false));
    const TieLineTable& table = *c.tableSets[0].tables[0];
    EOSTestFluid eos(kNames);
    int stored = 0;
    for (int t = 0; t < c.nTemp; ++t) {
        SCOPED_TRACE(t);
        const double T = c.temperatures[t];
        const double M = table.mcp[t];
        ASSERT_GT(M, c.pressures[0]);
        ASSERT_LT(M, c.pressures[c.lastPressureIndex]);
        const int top = table.criticalRow[t];
        ASSERT_GE(top, 1);
        // Regular rows below the critical row, then the refined band.
        std::vector<std::pair<double, const double*>> lines;
        for (int r = 0; r < top; ++r) lines.push_back({c.pressures[r], table.tieLine(r, t).data()});
        for (int k = 1; k < c.nRefined; ++k)
            lines.push_back({M - c.shiftP * c.refinementFractions[k], table.refinedTieLine(k, t).data()});
        for (const auto& [P, x] : lines) {
            double sum0 = 0.0, sum1 = 0.0;
            for (int i = 0; i < 3; ++i) {
                sum0 += x[i];
                sum1 += x[3 + i];
            }
            EXPECT_NEAR(sum0, 1.0, 1e-9) << P;  // the flash's Newton tolerance
            EXPECT_NEAR(sum1, 1.0, 1e-9) << P;
            EXPECT_LT(tieLineMismatch(eos, P, T, x), 1e-5) << P;
            EXPECT_GT(lengthSquared(x), 8.999999999999999e-8) << P;
            ++stored;
        }
        // Bracketed: below M every stored tie-line (the refined nodes
        // included, the nearest about 1 bar below) is a non-trivial
        // equilibrium, checked above; the critical tie-line is an
        // equilibrium at M that is not empty (the bisection accepts a
        // midpoint between its thresholds, or a non-zero one once the
        // bracket is below 1e-5 bar); just above M a flash from its
        // K-values is trivial or fails.  (These tie-lines continue past the
        // feed's saturation pressure: the feed may lie on their extension.)
        const double* critical = table.refinedTieLine(0, t).data();
        EXPECT_LT(tieLineMismatch(eos, M, T, critical), 1e-5);
        EXPECT_GT(lengthSquared(critical), 0.0);
        MultiPhaseFlash flash(3, 2);
        flash.owner = &fluid;
        const int order[2] = {1, 0};
        std::vector<double> K(3), x(6), nu(2);
        table.kValues(top, t, K);
        int ssi = 0, newton = 0;
        const int result = flash.flash(2, M + kAboveCritical, T, kFeed.data(), order, K.data(), x.data(), nu.data(),
                                       ssi, newton, true, 1e-10, 1e-10, true, 200);
        if (result == kFlashConverged) {
            EXPECT_LT(lengthSquared(x.data()), 8.999999999999999e-8);
        }
    }
    EXPECT_GT(stored, 20);
}

TEST(TieLineFlashEngines, LookupAgreesWithTheStabilityTestAndFlash)
{
    csatInput(1);
    CompositionalFluid tabulated;
    SimulatorData::instance().fluid.isCSAT = false;
    CompositionalFluid conventional;

    // A composition on a stored tie-line: state 2 with the lever rule.
    ASSERT_TRUE(tabulated.csatInterpolation->addTieSimplex(kFeed, true, false));
    CSAT_Interpolation& c = *tabulated.csatInterpolation;
    const TieLineTable& table = *c.tableSets[0].tables[0];
    const double* x = table.tieLine(3, 0).data();
    const double nu = 0.35;
    std::vector<double> z(3);
    for (int i = 0; i < 3; ++i) z[i] = (nu * x[i] + (1.0 - nu) * x[3 + i]) * (1.0 + 3e-6) - 1e-6;
    std::vector<ADscalar> row = cell(c.pressures[3], c.temperatures[0], z);
    int state = -1;
    double iterations = -1.0;
    tabulated.detectPhaseChange(row.data(), 0, state, iterations);
    EXPECT_EQ(state, kTwoPhase);
    EXPECT_EQ(iterations, 0.0);
    EXPECT_NEAR(row[L::NU].value, nu, 1e-9);
    EXPECT_NEAR(row[L::NU + 1].value, 1.0 - nu, 1e-9);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(row[L::XCP + i].value, x[i], 1e-12);
    std::vector<double> K(3);
    tabulated.getKValues(K.data(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(K[i], x[i] / x[3 + i], 1e-12);

    // A (P, z) grid: feeds along the feed's dilution with methane and with
    // decane; points whose conventional split is near a boundary (a phase
    // fraction below 0.05) or near the critical pressure are left out.
    const double T = 370.0;
    int compared = 0, twoPhase = 0, single = 0, answeredByTables = 0;
    for (double w : {-0.3, -0.15, 0.0, 0.15, 0.3}) {
        const std::vector<double> feed = {kFeed[0] + 0.5 * w, kFeed[1], kFeed[2] - w * 0.5};
        for (double P = 30.0; P <= 290.0; P += 20.0) {
            std::vector<ADscalar> a = cell(P, T, feed);
            std::vector<ADscalar> b = a;
            int sa = 0, sb = 0;
            double ia = 0.0, ib = 0.0;
            conventional.detectPhaseChange(a.data(), 0, sa, ia);
            if (sa == kTwoPhase) {
                double flashWork = 0.0;
                if (!conventional.flash(a.data(), 0, flashWork)) continue;
                if (a[L::NU].value < 0.05 || a[L::NU].value > 0.95) continue;
            }
            tabulated.detectPhaseChange(b.data(), 0, sb, ib);
            bool nearCritical = false;
            for (const auto& t : c.tableSets[0].tables)
                if (std::fabs(P - 0.5 * (t->mcp[0] + t->mcp[1])) < 15.0) nearCritical = true;
            if (nearCritical) continue;
            ++compared;
            // Two phases or one; a single phase's label comes from the
            // side of the tie-line (tables) or from the stability path's
            // rules (conventional) and is not compared.
            EXPECT_EQ(sb == kTwoPhase, sa == kTwoPhase) << "P " << P << " w " << w;
            if (sa == kTwoPhase && sb == kTwoPhase) {
                ++twoPhase;
                // A composition the tables could not take was decided by
                // the stability test: its split comes from the flash.
                double flashWork = 0.0;
                if (ib > 0.0) {
                    ASSERT_TRUE(tabulated.flash(b.data(), 0, flashWork));
                } else {
                    ++answeredByTables;
                }
                // Tie-lines are blended linearly between nodes 20 bar
                // apart: the fraction is off by up to about 1e-2 midway.
                EXPECT_NEAR(b[L::NU].value, a[L::NU].value, 1e-2) << "P " << P << " w " << w;
            } else {
                ++single;
            }
        }
    }
    EXPECT_GT(twoPhase, 10);
    EXPECT_GT(answeredByTables, 10);
    EXPECT_GT(single, 3);
    EXPECT_GT(compared, 30);
    // Most look-ups are served by tables made for earlier ones.
    EXPECT_LT(c.tableSets[0].tables.size(), static_cast<std::size_t>(compared) / 2);
}

TEST(TieLineFlashEngines, SettingsAreRefusedWhenTheFluidIsBuilt)
{
    csatInput(1, 1);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            CompositionalFluid fluid;
        },
        testing::ExitedWithCode(1),
                trux_test::literal(
                    "CSAT keyword: 1 refined pressure nodes (value 11); the refined band needs at least 2. Exit...\n"));
}

TEST(TieLineFlashEngines, GammaEngineTabulatesTheTieLineThroughItsMidpoint)
{
    std::unique_ptr<GammaFluid> gamma = gammaFluid(kNames);
    GammaTieLineFlash engine(*gamma);
    csatInput(1);
    CSAT_Interpolation c(SimulatorData::instance().fluid.csatSettings, nullptr);
    c.setFluid(engine);
    EXPECT_EQ(c.gammaFluid, &engine);
    // The midpoint's propane fraction: propane is the gamma component,
    // methane and n-decane (the most and the least volatile) close it.
    ASSERT_EQ(gamma->gammaComponents, (std::vector<int>{1, 0, 2}));
    const std::vector<double> g = {0.3};
    ASSERT_TRUE(c.addTieSimplex(g, false, false));
    const TieLineTable& table = *c.tableSets[0].tables[0];
    ASSERT_GT(table.criticalRow[0], 2);
    for (int r = 0; r < table.criticalRow[0]; ++r) {
        const auto x = table.tieLine(r, 0);
        EXPECT_NEAR(0.5 * (x[1] + x[4]), 0.3, 1e-9) << r;
        EXPECT_LT(fugacityMismatch(*gamma, c.pressures[r], c.temperatures[0], {x[0], x[1], x[2]}, {x[3], x[4], x[5]}),
                  1e-5)
            << r;
    }
}

// Once the feed's table exists, a look-up over the cells of a depletion path
// allocates nothing.  (A cell the tables cannot answer, where the blend of
// nodes 20 bar apart strays beyond the line tolerance, is tabulated again at
// every look-up; those cells are left out of the timed pass.)
TEST(TieLineFlashEngines, WarmLookupAllocatesNothing)
{
    TRUX_REQUIRE_ALLOCATION_COUNT();
    csatInput(1);
    CompositionalFluid fluid;
    std::vector<ADscalar> row = cell(150.0, 360.0, kFeed);
    std::vector<double> pressures;
    pressures.reserve(40);
    const auto lookUp = [&](double P) {
        row[L::PRES] = P;
        int state = kVapourOnly;
        double work = 0.0;
        fluid.detectPhaseChange(row.data(), 0, state, work);
        return work == 0.0;
    };
    for (double P = 250.0; P >= 40.0; P -= 7.0)
        if (lookUp(P)) pressures.push_back(P);
    EXPECT_GE(pressures.size(), 25u);
    const std::size_t before = trux_test::allocationCount();
    int answered = 0;
    for (double P : pressures) answered += lookUp(P) ? 1 : 0;
    EXPECT_EQ(trux_test::allocationCount(), before);
    EXPECT_EQ(answered, static_cast<int>(pressures.size()));
}
