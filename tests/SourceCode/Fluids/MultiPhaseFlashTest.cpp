// Multiphase flash of library mixtures (Peng-Robinson): two-phase splits of
// two to six components and gas / oil / water splits against an independent
// textbook flash (tests/data/flash_reference), equal fugacities, the
// material balance, quadratic Newton convergence, a converged start taking
// no iterations, split derivatives against re-converged flashes, no heap
// allocation after the first call; the two-phase bisection's edges, the
// fugacity test's pairs, the clamp, the collapse distance, and a vanishing
// composition denominator reported as a failed flash instead of an exit.

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "FlashReference.h"
#include "FluidTestSetup.h"
#include "OutputCapture.h"
#include "Fluids/MultiPhaseFlash.h"

using namespace fluid_test;

namespace {

const int kTwoPhaseOrder[2] = {1, 0};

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


// Library mixtures of two to six components at several states: the split
// of the flash (Newton tolerance 1e-12) has equal fugacities to that
// tolerance, honours z = sum nu_p x_p to 1e-12, and agrees with the
// independent reference within 1e-8 in fractions and compositions.
TEST(MultiPhaseFlash, LibraryMixturesMatchAnIndependentTextbookFlash)
{
    const std::vector<ReferenceSplit> cases = referenceSplits("two_phase.txt", 1, 2);
    ASSERT_EQ(cases.size(), 14u);
    std::set<std::size_t> sizes;
    for (const ReferenceSplit& c : cases) {
        const Mixture& m = c.mixture;
        const int nc = static_cast<int>(m.z.size());
        sizes.insert(m.z.size());
        SCOPED_TRACE(::testing::Message() << nc << " components at " << m.p << " bar, " << m.t << " K");
        freshInput(nc, 2, 1);
        EOSTestFluid fluid(m.names);
        MultiPhaseFlash flash(nc, 2);
        flash.owner = &fluid;
        const double tolerance = 1e-12;
        const FlashRun r = runFlash(fluid, flash, m, tolerance);
        ASSERT_EQ(r.result, 0);
        // V, y (slot 0), x (slot 1)
        const double vapour = c.values[0];
        EXPECT_NEAR(r.nu[0], vapour, 1e-8);
        EXPECT_NEAR(r.nu[1], 1.0 - vapour, 1e-8);
        for (int i = 0; i < 2 * nc; ++i) EXPECT_NEAR(r.x[static_cast<size_t>(i)], c.values[static_cast<size_t>(1 + i)], 1e-8) << i;
        for (int i = 0; i < nc; ++i) {
            EXPECT_NEAR(r.nu[0] * r.x[static_cast<size_t>(i)] + r.nu[1] * r.x[static_cast<size_t>(nc + i)],
                        m.z[static_cast<size_t>(i)], 1e-12);
            EXPECT_NEAR(r.K[static_cast<size_t>(i)], r.x[static_cast<size_t>(i)] / r.x[static_cast<size_t>(nc + i)], 1e-15);
        }
        // The fugacities at the returned split, evaluated afresh.
        fluid.computeCoefficients(m.p, m.t);
        std::vector<ADscalar> x0(static_cast<size_t>(nc)), x1(x0), f0(x0), f1(x0);
        for (int i = 0; i < nc; ++i) {
            x0[static_cast<size_t>(i)] = r.x[static_cast<size_t>(i)];
            x1[static_cast<size_t>(i)] = r.x[static_cast<size_t>(nc + i)];
        }
        ASSERT_EQ(solveEOS(fluid.phase(0), x0.data(), m.p, f0.data()), 0);
        ASSERT_EQ(solveEOS(fluid.phase(1), x1.data(), m.p, f1.data()), 0);
        for (int i = 0; i < nc; ++i)
            EXPECT_LE(std::fabs(1.0 - f1[static_cast<size_t>(i)].value / f0[static_cast<size_t>(i)].value), tolerance) << i;
    }
    EXPECT_EQ(sizes, (std::set<std::size_t>{2, 3, 4, 5, 6}));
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

// A three-phase flash of a methane / n-decane / water mixture: the oil
// (slot 1) is the reference phase, the gas (slot 0) starts from Wilson's
// K-values and the water (slot 2) from fixed ratios to the oil.
struct ThreePhaseRun {
    std::vector<double> K = std::vector<double>(6), x = std::vector<double>(9), nu = std::vector<double>(3);
    int ssi = 0, newton = 0;

    int flash(EOSTestFluid& fluid, MultiPhaseFlash& f, const Mixture& m, double tolerance, double ssiTolerance = 1e-4)
    {
        static const int order[3] = {1, 0, 2};
        wilsonKValues(fluid.data, 3, m.p, m.t, K.data());
        const double waterOverOil[3] = {1e-2, 1e-6, 1e3};
        for (int i = 0; i < 3; ++i) K[static_cast<size_t>(3 + i)] = waterOverOil[i];
        return f.flash(3, m.p, m.t, m.z.data(), order, K.data(), x.data(), nu.data(), ssi, newton, true,
                       ssiTolerance, tolerance, true, 100);
    }
};

// Methane, n-decane and water (Peng-Robinson, the library's large
// water-hydrocarbon interaction coefficients) split in a gas, an oil and an
// aqueous phase: the full flash with the multiphase Rachford-Rice solver in
// its successive-substitution stage and a Newton stage of 11 unknowns.
// Fractions and compositions agree with the independent three-phase
// reference within 1e-8, every phase pair has equal fugacities, the balance
// holds, and a second flash allocates nothing.
TEST(MultiPhaseFlash, MethaneDecaneWaterSplitsInThreePhases)
{
    const std::vector<ReferenceSplit> cases = referenceSplits("three_phase.txt", 3, 3);
    ASSERT_EQ(cases.size(), 2u);
    const double tolerance = 1e-12;
    for (const ReferenceSplit& c : cases) {
        const Mixture& m = c.mixture;
        SCOPED_TRACE(::testing::Message() << m.p << " bar, " << m.t << " K");
        freshInput(3, 3, 1);
        EOSTestFluid fluid(m.names, 3);
        MultiPhaseFlash flash(3, 3);
        flash.owner = &fluid;
        ThreePhaseRun r;
        ASSERT_EQ(r.flash(fluid, flash, m, tolerance), 0);
        const std::vector<double>& x = r.x;
        const std::vector<double>& nu = r.nu;
        const int ssi = r.ssi, newton = r.newton;
        std::printf("three phases at %g bar, %g K: nu = %.10f %.10f %.10f after %d SSI and %d Newton iterations\n",
                    m.p, m.t, nu[0], nu[1], nu[2], ssi, newton);
        // nu by slot, then the compositions of slots 0, 1, 2.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(nu[static_cast<size_t>(k)], c.values[static_cast<size_t>(k)], 1e-8) << k;
        for (int k = 0; k < 9; ++k) EXPECT_NEAR(x[static_cast<size_t>(k)], c.values[static_cast<size_t>(3 + k)], 1e-8) << k;
        for (int i = 0; i < 3; ++i) {
            double balance = 0.0;
            for (int s = 0; s < 3; ++s) balance += nu[static_cast<size_t>(s)] * x[static_cast<size_t>(s * 3 + i)];
            EXPECT_NEAR(balance, m.z[static_cast<size_t>(i)], 1e-12) << i;
        }
        // Fugacities of every phase afresh: gas and water against the oil.
        fluid.computeCoefficients(m.p, m.t);
        std::vector<ADscalar> xs(9), f(9);
        for (int k = 0; k < 9; ++k) xs[static_cast<size_t>(k)] = x[static_cast<size_t>(k)];
        for (int s = 0; s < 3; ++s)
            ASSERT_EQ(solveEOS(fluid.phase(s), &xs[static_cast<size_t>(3 * s)], m.p, &f[static_cast<size_t>(3 * s)]), 0);
        for (int i = 0; i < 3; ++i)
            for (int s : {0, 2}) {
                const double a = f[static_cast<size_t>(3 * s + i)].value, b = f[static_cast<size_t>(3 + i)].value;
                if (std::fabs(a) > 1e-8 || std::fabs(b) > 1e-8) {
                    EXPECT_LE(std::fabs(1.0 - a / b), tolerance) << "component " << i << " slot " << s;
                }
            }

        Mixture higher = m;
        higher.p += 5.0;
        const std::size_t before = trux_test::allocationCount();
        ASSERT_EQ(r.flash(fluid, flash, higher, tolerance), 0);
        EXPECT_EQ(trux_test::allocationCount(), before);

        // A loose SSI tolerance leaves the Newton stage more to do: its
        // largest fugacity mismatch falls quadratically.
        ThreePhaseRun loose;
        ASSERT_EQ(loose.flash(fluid, flash, m, 1e-13, 1e-2), 0);
        const std::vector<double>& e = flash.newtonMismatches();
        ASSERT_GE(e.size(), 3u);
        for (std::size_t k = 0; k < e.size(); ++k) std::printf("three-phase Newton mismatch %zu: %.3e\n", k, e[k]);
        // Quadratic down to the round-off of the fugacity ratios (1e-12).
        for (std::size_t k = 1; k < e.size(); ++k) EXPECT_LT(e[k], 10.0 * e[k - 1] * e[k - 1] + 1e-12) << k;
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(loose.nu[static_cast<size_t>(k)], c.values[static_cast<size_t>(k)], 1e-8) << k;
    }
}

// Derivatives of the three-phase split (compositions of the three phases,
// gas and oil fractions) from the flash residual through compute_dz in P,
// T, z_0 and z_1 against central differences of re-converged flashes.
TEST(MultiPhaseFlash, ThreePhaseSplitDerivativesMatchCentralDifferences)
{
    const ReferenceSplit c = referenceSplits("three_phase.txt", 3, 3).at(0);
    const Mixture& m = c.mixture;
    freshInput(3, 3, 1);
    EOSTestFluid fluid(m.names, 3);
    MultiPhaseFlash flash(3, 3);
    flash.owner = &fluid;
    const auto split = [&](double p, double t, double z0, double z1) {
        Mixture n = m;
        n.p = p;
        n.t = t;
        n.z = {z0, z1, 1.0 - z0 - z1};
        ThreePhaseRun r;
        EXPECT_EQ(r.flash(fluid, flash, n, 1e-13), 0);
        std::vector<double> u = r.x;  // slots 0, 1, 2, then nu_0 and nu_1
        u.push_back(r.nu[0]);
        u.push_back(r.nu[1]);
        return u;
    };
    const std::vector<double> u = split(m.p, m.t, m.z[0], m.z[1]);
    std::vector<ADscalar> row = zeroRow();
    row[L::PRES] = m.p;
    row[L::PRES].makeIndependent(0);
    row[L::TEMP] = m.t;
    row[L::TEMP].makeIndependent(1);
    for (int i = 0; i < 2; ++i) {
        row[L::ZC + i] = m.z[static_cast<size_t>(i)];
        row[L::ZC + i].makeIndependent(static_cast<std::uint64_t>(2 + i));
    }
    row[L::ZC + 2] = m.z[2];
    for (int k = 0; k < 9; ++k) row[L::XCP + k] = u[static_cast<size_t>(k)];
    row[L::NU + 0] = u[9];
    row[L::NU + 1] = u[10];
    row[L::NU + 2] = 1.0 - u[9] - u[10];
    ASSERT_EQ(fluid.compute_dz(row.data(), {0, 1, 2}), kFlashDerivativesDone);
    const double steps[4] = {1e-3, 1e-3, 1e-5, 1e-5};
    for (int v = 0; v < 4; ++v) {
        const double h = steps[v];
        const auto at = [&](double s) {
            return split(m.p + (v == 0 ? s : 0), m.t + (v == 1 ? s : 0), m.z[0] + (v == 2 ? s : 0),
                         m.z[1] + (v == 3 ? s : 0));
        };
        const std::vector<double> up = at(h), down = at(-h);
        for (int k = 0; k < 11; ++k) {
            const double fd = (up[static_cast<size_t>(k)] - down[static_cast<size_t>(k)]) / (2.0 * h);
            const int column = k < 9 ? L::XCP + k : L::NU + (k - 9);
            EXPECT_NEAR(row[column].derivative(static_cast<std::uint64_t>(v)), fd, 1e-5 * std::fabs(fd) + 1e-8)
                << "entry " << k << " by variable " << v;
        }
    }
}

// The two-phase bisection: the root of sum z (1 - K) / (K + (1 - K) V) with
// the balance; its counter failing at the limit minus one even where the
// stopping rule is met; a root outside [0, 1] inside the poles (the
// negative-flash window); K-values of exactly one failing without a NaN
// reported as a success.
TEST(MultiPhaseFlash, TwoPhaseBisectionEdges)
{
    MultiPhaseFlash flash(3, 2);
    const double z[3] = {0.3, 0.3, 0.4};
    const double K[3] = {4.0, 1.5, 0.25};
    double nu[2], x[6];
    ASSERT_TRUE(flash.solveTwoPhaseRachfordRice(z, K, nu, x, 1e-12, 1000));
    double g = 0.0;
    for (int i = 0; i < 3; ++i) {
        g += z[i] * (1.0 - K[i]) / (K[i] + (1.0 - K[i]) * nu[1]);
        EXPECT_NEAR(nu[0] * x[i] + nu[1] * x[3 + i], z[i], 1e-15);
        EXPECT_NEAR(x[i], K[i] * x[3 + i], 1e-15);
    }
    EXPECT_NEAR(g, 0.0, 1e-10);
    EXPECT_EQ(nu[0] + nu[1], 1.0);

    // The smallest limit that succeeds gives the same root as a generous
    // one (the stopping rule met at the same count); one less fails.
    int smallest = 0;
    double at[2], xs[6];
    for (int limit = 1; limit < 1000 && smallest == 0; ++limit)
        if (flash.solveTwoPhaseRachfordRice(z, K, at, xs, 1e-12, limit)) smallest = limit;
    ASSERT_GT(smallest, 2);
    EXPECT_EQ(at[0], nu[0]);
    at[0] = 7.0;
    EXPECT_FALSE(flash.solveTwoPhaseRachfordRice(z, K, at, xs, 1e-12, smallest - 1));
    EXPECT_EQ(at[0], 7.0);  // nothing written on failure

    // Vapour fraction 1.3: 0.9 * 0.2 / (1 + 0.2 b) = 0.1 * 0.5 / (1 - 0.5 b).
    MultiPhaseFlash binary(2, 2);
    const double zb[2] = {0.9, 0.1}, Kb[2] = {1.2, 0.5};
    double nub[2], xb[4];
    ASSERT_TRUE(binary.solveTwoPhaseRachfordRice(zb, Kb, nub, xb, 1e-13, 1000));
    EXPECT_NEAR(nub[0], 1.3, 1e-10);
    EXPECT_NEAR(nub[1], -0.3, 1e-10);

    const double ones[2] = {1.0, 1.0};
    nub[0] = 7.0;
    EXPECT_FALSE(binary.solveTwoPhaseRachfordRice(zb, ones, nub, xb, 1e-13, 300));
    EXPECT_EQ(nub[0], 7.0);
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
