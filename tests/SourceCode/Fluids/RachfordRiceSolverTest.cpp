// Multiphase Rachford-Rice: a three-phase split built from chosen fractions
// and compositions is recovered; the Gauss-Jordan inverse against the
// identity; the two-phase root lies between the poles nearest zero; a K-value of
// exactly 1 is a singular subset; the subset limit refuses 14 components
// with three phases when the solver is built and serves 13.

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Fluids/RachfordRiceSolver.h"
#include "OutputCapture.h"

namespace {

// z_i = x_ref,i (nu_ref + sum_c nu_c K_c,i) for reference compositions x_ref
// and fractions nu (by phase); the reference phase is phaseOrder[0].
std::vector<double> overallFromSplit(const std::vector<double>& K, const std::vector<double>& xRef,
                                     const std::vector<double>& nu, const int* order, int np)
{
    const int nc = static_cast<int>(xRef.size());
    std::vector<double> z(static_cast<size_t>(nc));
    for (int i = 0; i < nc; ++i) {
        double t = nu[static_cast<size_t>(order[0])];
        for (int c = 0; c + 1 < np; ++c) t += nu[static_cast<size_t>(order[c + 1])] * K[static_cast<size_t>(c * nc + i)];
        z[static_cast<size_t>(i)] = xRef[static_cast<size_t>(i)] * t;
    }
    return z;
}

TEST(RachfordRiceSolver, ConstructedThreePhaseSplitIsRecovered)
{
    const int order[3] = {2, 0, 1};  // slot 2 is the reference phase
    // K of slot 0 and slot 1 over slot 2; compositions chosen so that every
    // phase sums to one.
    const std::vector<double> xRef = {0.1, 0.2, 0.3, 0.4};
    const std::vector<double> x0 = {0.5, 0.3, 0.15, 0.05};
    const std::vector<double> x1 = {0.05, 0.15, 0.6, 0.2};
    std::vector<double> K(8);
    for (int i = 0; i < 4; ++i) {
        K[static_cast<size_t>(i)] = x0[static_cast<size_t>(i)] / xRef[static_cast<size_t>(i)];
        K[static_cast<size_t>(4 + i)] = x1[static_cast<size_t>(i)] / xRef[static_cast<size_t>(i)];
    }
    for (const std::vector<double>& chosen : {std::vector<double>{0.3, 0.25, 0.45}, std::vector<double>{0.1, 0.6, 0.3},
                                              std::vector<double>{-0.05, 0.5, 0.55}}) {
        const std::vector<double> z = overallFromSplit(K, xRef, chosen, order, 3);
        RachfordRiceSolver rr(3, 4);
        std::vector<double> nu(3, -9.0);
        ASSERT_TRUE(rr.solve(3, order, 4, K.data(), z.data(), nu.data(), 1e-14));
        for (int p = 0; p < 3; ++p) EXPECT_NEAR(nu[static_cast<size_t>(p)], chosen[static_cast<size_t>(p)], 1e-10) << p;
    }
}

TEST(RachfordRiceSolver, GaussJordanInverseWithCompletePivoting)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int n : {1, 2, 3, 4}) {
        std::vector<double> a(static_cast<size_t>(n * n));
        for (double& v : a) v = u(rng);
        a[0] = 1e-3;  // forces exchanges
        std::vector<double> inv = a;
        std::vector<int> piv(static_cast<size_t>(2 * n));
        ASSERT_TRUE(RachfordRiceSolver::invertGaussJordan(n, inv.data(), piv.data()));
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                double s = 0.0;
                for (int k = 0; k < n; ++k) s += a[static_cast<size_t>(r * n + k)] * inv[static_cast<size_t>(k * n + c)];
                EXPECT_NEAR(s, r == c ? 1.0 : 0.0, 1e-12) << n;
            }
    }
    double singular[4] = {1.0, 2.0, 2.0, 4.0};
    int piv[4];
    testing::internal::CaptureStdout();
    EXPECT_FALSE(RachfordRiceSolver::invertGaussJordan(2, singular, piv));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Matrix D can't be inversed ----\n");
}

TEST(RachfordRiceSolver, TwoPhaseRootLiesBetweenThePolesNearestZero)
{
    const int order[2] = {1, 0};
    const double K[3] = {4.0, 1.5, 0.25};
    const double z[3] = {0.3, 0.3, 0.4};
    RachfordRiceSolver rr(2, 3);
    double nu[2];
    ASSERT_TRUE(rr.solve(2, order, 3, K, z, nu, 1e-14));
    // The root: sum z (1 - K) / (1 + V (K - 1)) = 0.
    double g = 0.0;
    for (int i = 0; i < 3; ++i) g += z[i] * (1.0 - K[i]) / (1.0 + nu[0] * (K[i] - 1.0));
    EXPECT_NEAR(g, 0.0, 1e-10);
    EXPECT_GT(nu[0], 1.0 / (1.0 - 4.0));
    EXPECT_LT(nu[0], 1.0 / (1.0 - 0.25));
    EXPECT_DOUBLE_EQ(nu[0] + nu[1], 1.0);
}

TEST(RachfordRiceSolver, KValueOfOneIsASingularSubset)
{
    const int order[3] = {0, 1, 2};
    const double K[6] = {2.0, 1.0, 0.5, 0.5, 3.0, 0.2};
    const double z[3] = {0.3, 0.3, 0.4};
    RachfordRiceSolver rr(3, 3);
    double nu[3] = {7.0, 7.0, 7.0};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(rr.solve(3, order, 3, K, z, nu, 1e-12));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Matrix D can't be inversed ----\n");
}

TEST(RachfordRiceSolver, ResidualReplacesTinyDenominatorsByPlusTiny)
{
    // t = 1 + nu (K - 1) = +-1e-40 for one component.
    const double z[1] = {1.0};
    for (double t : {1e-40, -1e-40}) {
        const double K[1] = {2.0};
        const double nu[1] = {t - 1.0};
        EXPECT_DOUBLE_EQ(RachfordRiceSolver::levelResidual(0, 1, 2, K, z, nu), -1.0 / 1e-32);
    }
}

TEST(RachfordRiceSolver, ThirteenComponentsServedFourteenRefusedAtSetUp)
{
    EXPECT_EQ(RachfordRiceSolver::subsetCount(13, 3), 91);
    EXPECT_EQ(RachfordRiceSolver::subsetCount(14, 3), 105);
    EXPECT_EQ(RachfordRiceSolver::subsetCount(8, 4), 92);
    EXPECT_TRUE(RachfordRiceSolver::servesCounts(8, 4));
    EXPECT_FALSE(RachfordRiceSolver::servesCounts(9, 4));

    // Thirteen components, three phases: a constructed split is solved.
    const int nc = 13;
    // Three compositions, each summing to one; K = x / x_ref.
    std::vector<double> xRef(nc), x0(nc), x1(nc), K(2 * nc);
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < nc; ++i) {
        s0 += (xRef[static_cast<size_t>(i)] = 1.0 + i);
        s1 += (x0[static_cast<size_t>(i)] = std::exp(-0.35 * i));
        s2 += (x1[static_cast<size_t>(i)] = std::exp(0.3 * std::fabs(i - 6.5)));
    }
    for (int i = 0; i < nc; ++i) {
        K[static_cast<size_t>(i)] = (x0[static_cast<size_t>(i)] / s1) / (xRef[static_cast<size_t>(i)] / s0);
        K[static_cast<size_t>(nc + i)] = (x1[static_cast<size_t>(i)] / s2) / (xRef[static_cast<size_t>(i)] / s0);
    }
    for (double& v : xRef) v /= s0;
    const int order[3] = {0, 1, 2};
    const std::vector<double> chosen = {0.5, 0.2, 0.3};
    const std::vector<double> z = overallFromSplit(K, xRef, chosen, order, 3);
    RachfordRiceSolver rr(3, nc);
    std::vector<double> nu(3);
    ASSERT_TRUE(rr.solve(3, order, nc, K.data(), z.data(), nu.data(), 1e-14));
    for (int p = 0; p < 3; ++p) EXPECT_NEAR(nu[static_cast<size_t>(p)], chosen[static_cast<size_t>(p)], 1e-10);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            RachfordRiceSolver refused(3, 14);
        },
        ::testing::ExitedWithCode(1),
        trux_test::literal("MultiPhase Flash Failure (getNuBounds): 14 components and 3 phases need 105 "
                           "phase-fraction subsets; the solver serves at most 102"));
}

} // namespace
