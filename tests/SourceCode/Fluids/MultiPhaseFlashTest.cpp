// Multiphase flash of library mixtures (Peng-Robinson): equal fugacities,
// the material balance, quadratic Newton convergence, a converged start
// taking no iterations, no heap allocation after the first call; the
// fugacity test's pairs, the clamp, the collapse distance, and a vanishing
// composition denominator reported as a failed flash instead of an exit.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "FluidTestSetup.h"
#include "OutputCapture.h"
#include "Fluids/MultiPhaseFlash.h"

using namespace fluid_test;

namespace {

const int kTwoPhaseOrder[2] = {1, 0};

struct Mixture {
    std::vector<std::string> names;
    std::vector<double> z;
    double p, t;
};

// Mixtures and states that split in two phases.
const Mixture kMixtures[] = {
    {{"C1", "NC10"}, {0.6, 0.4}, 100.0, 350.0},
    {{"C1", "C3", "NC10"}, {0.5, 0.2, 0.3}, 80.0, 360.0},
    {{"C1", "C2", "C3", "NC4", "NC10"}, {0.4, 0.1, 0.1, 0.1, 0.3}, 60.0, 380.0},
    {{"N2", "C1", "CO2", "C3", "C6", "NC10"}, {0.05, 0.45, 0.05, 0.1, 0.15, 0.2}, 120.0, 400.0},
};

struct FlashRun {
    int result, ssi, newton;
    std::vector<double> x, nu, K;
};

FlashRun runFlash(EOSTestFluid& fluid, MultiPhaseFlash& flash, const Mixture& m, double newtonTolerance = 1e-10)
{
    const int nc = static_cast<int>(m.z.size());
    FlashRun r{0, 0, 0, std::vector<double>(static_cast<size_t>(2 * nc)), std::vector<double>(2),
               std::vector<double>(static_cast<size_t>(nc))};
    wilsonKValues(fluid.data, nc, m.p, m.t, r.K.data());
    r.result = flash.flash(2, m.p, m.t, m.z.data(), kTwoPhaseOrder, r.K.data(), r.x.data(), r.nu.data(), r.ssi,
                           r.newton, true, 1e-4, newtonTolerance, true, 100);
    return r;
}

TEST(MultiPhaseFlash, LibraryMixturesSplitWithEqualFugacitiesAndBalance)
{
    freshInput(2, 2, 1);
    for (const Mixture& m : kMixtures) {
        const int nc = static_cast<int>(m.z.size());
        EOSTestFluid fluid(m.names);
        MultiPhaseFlash flash(nc, 2);
        flash.owner = &fluid;
        const FlashRun r = runFlash(fluid, flash, m);
        ASSERT_EQ(r.result, 0) << m.names.size();
        ASSERT_GT(r.nu[0], 1e-3);
        ASSERT_LT(r.nu[0], 1.0 - 1e-3);
        // Independent check of the fugacities at the result.
        fluid.computeCoefficients(m.p, m.t);
        std::vector<ADscalar> x0(static_cast<size_t>(nc)), x1(static_cast<size_t>(nc)), f0(x0), f1(x0);
        double s0 = 0.0, s1 = 0.0;
        for (int i = 0; i < nc; ++i) {
            x0[static_cast<size_t>(i)] = r.x[static_cast<size_t>(i)];
            x1[static_cast<size_t>(i)] = r.x[static_cast<size_t>(nc + i)];
            s0 += r.x[static_cast<size_t>(i)];
            s1 += r.x[static_cast<size_t>(nc + i)];
            EXPECT_NEAR(r.nu[0] * r.x[static_cast<size_t>(i)] + r.nu[1] * r.x[static_cast<size_t>(nc + i)],
                        m.z[static_cast<size_t>(i)], 1e-12);
            EXPECT_NEAR(r.K[static_cast<size_t>(i)], r.x[static_cast<size_t>(i)] / r.x[static_cast<size_t>(nc + i)], 1e-15);
        }
        EXPECT_NEAR(s0, 1.0, 1e-12);
        EXPECT_NEAR(s1, 1.0, 1e-12);
        ASSERT_EQ(solveEOS(fluid.phase(0), x0.data(), m.p, f0.data()), 0);
        ASSERT_EQ(solveEOS(fluid.phase(1), x1.data(), m.p, f1.data()), 0);
        for (int i = 0; i < nc; ++i)
            EXPECT_NEAR(f0[static_cast<size_t>(i)].value / f1[static_cast<size_t>(i)].value, 1.0, 1e-10) << i;
    }
}

TEST(MultiPhaseFlash, NewtonConvergesQuadraticallyAndAConvergedStartTakesNoIterations)
{
    freshInput(3, 2, 1);
    const Mixture& m = kMixtures[1];
    EOSTestFluid fluid(m.names);
    MultiPhaseFlash flash(3, 2);
    flash.owner = &fluid;
    // A loose SSI tolerance leaves work for the Newton stage.
    std::vector<double> K(3), x(6), nu(2);
    wilsonKValues(fluid.data, 3, m.p, m.t, K.data());
    int ssi = 0, newton = 0;
    ASSERT_EQ(flash.flash(2, m.p, m.t, m.z.data(), kTwoPhaseOrder, K.data(), x.data(), nu.data(), ssi, newton, true,
                          1e-2, 1e-13, true, 100),
              0);
    const std::vector<double>& e = flash.newtonMismatches();
    ASSERT_GE(e.size(), 3u);
    for (std::size_t k = 0; k < e.size(); ++k) std::printf("Newton mismatch %zu: %.3e\n", k, e[k]);
    // Quadratic: each mismatch at most a modest multiple of the square of
    // the one before, while above round-off.
    for (std::size_t k = 1; k < e.size(); ++k) {
        if (e[k] > 1e-13) {
            EXPECT_LT(e[k], 10.0 * e[k - 1] * e[k - 1]) << k;
        }
    }

    // The result as the start: no SSI and no Newton iteration.
    const std::vector<double> x1 = x, nu1 = nu;
    ASSERT_EQ(flash.flash(2, m.p, m.t, m.z.data(), kTwoPhaseOrder, K.data(), x.data(), nu.data(), ssi, newton, false,
                          1e-4, 1e-10, false, 100),
              0);
    EXPECT_EQ(ssi, 0);
    EXPECT_EQ(newton, 0);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(x[static_cast<size_t>(k)], x1[static_cast<size_t>(k)]);
}

TEST(MultiPhaseFlash, NoHeapAllocationAfterTheFirstFlash)
{
    freshInput(5, 2, 1);
    const Mixture& m = kMixtures[2];
    EOSTestFluid fluid(m.names);
    MultiPhaseFlash flash(5, 2);
    flash.owner = &fluid;
    std::vector<double> K(5), x(10), nu(2);
    int ssi = 0, newton = 0;
    const auto once = [&](double p) {
        wilsonKValues(fluid.data, 5, p, m.t, K.data());
        return flash.flash(2, p, m.t, m.z.data(), kTwoPhaseOrder, K.data(), x.data(), nu.data(), ssi, newton, true,
                           1e-4, 1e-8, true, 100);
    };
    ASSERT_EQ(once(m.p), 0);
    const std::size_t before = trux_test::allocationCount();
    ASSERT_EQ(once(m.p + 5.0), 0);
    EXPECT_EQ(trux_test::allocationCount(), before);
}

// Derivatives of a ternary split from the flash residual (compute_dz) in
// P, T, z_0 and z_1 against central differences of re-converged flashes;
// the flash tolerance 1e-13 allows a relative agreement of 1e-5.
TEST(MultiPhaseFlash, SplitDerivativesMatchCentralDifferencesOfReconvergedFlashes)
{
    freshInput(3, 2, 1);
    const Mixture& m = kMixtures[1];
    EOSTestFluid fluid(m.names);
    MultiPhaseFlash flash(3, 2);
    flash.owner = &fluid;
    const auto split = [&](double p, double t, double z0, double z1) {
        Mixture n = m;
        n.p = p;
        n.t = t;
        n.z = {z0, z1, 1.0 - z0 - z1};
        const FlashRun r = runFlash(fluid, flash, n, 1e-13);
        EXPECT_EQ(r.result, 0);
        std::vector<double> u = r.x;  // slot 0 then slot 1, then nu_0
        u.push_back(r.nu[0]);
        return u;
    };
    const std::vector<double> u = split(m.p, m.t, m.z[0], m.z[1]);
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = m.p;
    row[L::PRES].makeIndependent(0);
    row[L::TEMP] = m.t;
    row[L::TEMP].makeIndependent(1);
    row[L::ZC + 0] = m.z[0];
    row[L::ZC + 0].makeIndependent(2);
    row[L::ZC + 1] = m.z[1];
    row[L::ZC + 1].makeIndependent(3);
    for (int k = 0; k < 6; ++k) row[L::XCP + k] = u[static_cast<size_t>(k)];
    row[L::NU + 0] = u[6];
    row[L::NU + 1] = 1.0 - u[6];
    ASSERT_EQ(fluid.compute_dz(row.data(), {0, 1}), kFlashDerivativesDone);
    const double steps[4] = {1e-3, 1e-3, 1e-5, 1e-5};
    for (int v = 0; v < 4; ++v) {
        const double h = steps[v];
        const auto at = [&](double s) {
            return split(m.p + (v == 0 ? s : 0), m.t + (v == 1 ? s : 0), m.z[0] + (v == 2 ? s : 0),
                         m.z[1] + (v == 3 ? s : 0));
        };
        const std::vector<double> up = at(h), down = at(-h);
        for (int k = 0; k < 7; ++k) {
            const double fd = (up[static_cast<size_t>(k)] - down[static_cast<size_t>(k)]) / (2.0 * h);
            const int column = k < 6 ? L::XCP + k : L::NU;
            EXPECT_NEAR(row[column].derivative(static_cast<std::uint64_t>(v)), fd, 1e-5 * std::fabs(fd) + 1e-8)
                << "entry " << k << " by variable " << v;
        }
    }
}

TEST(MultiPhaseFlash, FugacityPairsClampAndCollapse)
{
    struct Pair {
        double a, b, tol;
        bool converged;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // a non-reference, b reference fugacity.
    const Pair pairs[] = {{1e-9, 2e-8, 0.9, false}, {1e-9, 2e-8, 0.96, true}, {5e-9, 1e-8, 1e-6, true},
                          {100.0, 100.00005, 1e-6, true}, {100.0, 100.001, 1e-6, false}, {nan, 1.0, 1.0, false},
                          {1.0, nan, 1.0, false}};
    for (const Pair& c : pairs) {
        ADscalar f[2] = {c.b, c.a};  // slot 0 reference, slot 1 the other phase
        const int order[2] = {0, 1};
        EXPECT_EQ(MultiPhaseFlash::fugacitiesConverged(2, 1, order, f, c.tol), c.converged) << c.a << " " << c.b;
        EXPECT_EQ(MultiPhaseFlash::fugacitiesConverged(&f[1], &f[0], 1, c.tol), c.converged);
    }

    ADscalar x[3] = {1.5, 0.2, 0.3};
    MultiPhaseFlash::clampPhaseComposition(x, 3);
    const double s = 0.9999999999 + 0.5;
    EXPECT_DOUBLE_EQ(x[0].value, 0.9999999999 / s);
    EXPECT_DOUBLE_EQ(x[1].value, 0.2 / s);
    ADscalar y[2] = {-0.1, 0.7};
    MultiPhaseFlash::clampPhaseComposition(y, 2);
    EXPECT_DOUBLE_EQ(y[0].value, 1e-10 / (0.7 + 1e-10));

    ADscalar two[4] = {0.5, 0.5, 0.5 + 5e-7, 0.5 - 5e-7};
    EXPECT_NEAR(MultiPhaseFlash::minPhaseDistance(two, 2, 2), 5e-13, 1e-20);
    EXPECT_EQ(MultiPhaseFlash::minPhaseDistance(two, 2, 1), 1e10);
}

TEST(MultiPhaseFlash, VanishingCompositionDenominatorFailsTheStep)
{
    // t_0 = nu_ref + K nu = 0.5 - 0.5 = 0 for component 0.
    const int order[3] = {0, 1, 2};
    const double z[2] = {0.5, 0.5};
    const double K[4] = {-1.0, 1.0, 1.0, 1.0};
    const double nu[3] = {0.5, 0.5, 0.0};
    double x[6] = {};
    EXPECT_FALSE(MultiPhaseFlash::updateCompositions(3, 2, z, order, K, nu, x));
    const double K2[4] = {2.0, 0.5, 1.0, 1.0};
    ASSERT_TRUE(MultiPhaseFlash::updateCompositions(3, 2, z, order, K2, nu, x));
    EXPECT_DOUBLE_EQ(x[0], 0.5 / 1.5);
    EXPECT_DOUBLE_EQ(x[2], 2.0 * 0.5 / 1.5);
}

TEST(MultiPhaseFlash, CountsTheSolversCannotServeAreRefusedWhenBuilt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            MultiPhaseFlash flash(14, 3);
        }, ::testing::ExitedWithCode(1),
                "MultiPhase Flash Failure \\(getNuBounds\\): 14 components and 3 phases");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            MultiPhaseFlash flash(3, 1);
        }, ::testing::ExitedWithCode(1),
                "a flash needs at least one component and two phases, 3 components and 1 phases given");
}

} // namespace
