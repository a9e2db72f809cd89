// The negative-flash window: subsets in increasing size and lexicographic
// order, the two-phase bounds at the feasible single-component vertices
// -1/(K_c - 1), a constructed three-phase split with a negative fraction
// recovered under the absolute-width rule, and the failures: a singular
// subset matrix and a level without a feasible vertex are results, not
// stale inverses or bounds.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "Fluids/PhaseFractionWindow.h"

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

}  // namespace

TEST(PhaseFractionWindow, SubsetsGoBySizeThenLexicographically)
{
    PhaseFractionWindow window(4, 3);
    const double K[8] = {2.0, 3.0, 0.5, 0.2, 0.5, 0.3, 4.0, 1.5};
    ASSERT_EQ(window.prepareWindowVertices(3, K), kWindowSolved);
    const std::vector<int> expected = {1, 0, 1, 1, 1, 2, 1, 3,                         // size 1
                                       2, 0, 1, 2, 0, 2, 2, 0, 3, 2, 1, 2, 2, 1, 3, 2, 2, 3};  // size 2
    ASSERT_EQ(window.subsetArrayLength(), static_cast<int>(expected.size()));
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(window.subsets()[k], expected[k]) << k;
    EXPECT_EQ(PhaseFractionWindow::subsetCount(4, 3), 10);
}

// Two phases: the bounds are the feasible vertices nearest zero,
// -1/(K_max - 1) and -1/(K_min - 1), and the root lies between them.
TEST(PhaseFractionWindow, TwoPhaseBoundsAreTheFeasibleSingleComponentVertices)
{
    const double K[3] = {4.0, 1.5, 0.25};
    const double z[3] = {0.3, 0.3, 0.4};
    PhaseFractionWindow window(3, 2);
    ASSERT_EQ(window.prepareWindowVertices(2, K), kWindowSolved);
    ASSERT_EQ(window.solveNestedPhaseFractions(z, 0, 0.0, 0, WindowStoppingRule::AbsoluteWidth), kWindowSolved);
    EXPECT_DOUBLE_EQ(window.bounds()[0], -1.0 / 3.0);
    EXPECT_DOUBLE_EQ(window.bounds()[1], 4.0 / 3.0);
    ASSERT_EQ(window.prepareWindowVertices(2, K), kWindowSolved);
    ASSERT_EQ(window.solveNestedPhaseFractions(z, 0, 1e-12, 100, WindowStoppingRule::AbsoluteWidth), kWindowSolved);
    EXPECT_NEAR(PhaseFractionWindow::levelResidual(0, 3, 2, K, z, window.fractions().data()), 0.0, 1e-9);
    EXPECT_LE(window.bounds()[1] - window.bounds()[0], 1e-12);
}

// z built from chosen fractions (one negative) and K: the absolute rule
// recovers the fractions to its width.
TEST(PhaseFractionWindow, ConstructedSplitWithANegativeFractionIsRecovered)
{
    const std::vector<double> xRef = {0.1, 0.2, 0.3, 0.4};
    const std::vector<double> x1 = {0.5, 0.3, 0.15, 0.05};
    const std::vector<double> x2 = {0.05, 0.15, 0.6, 0.2};
    std::vector<double> K(8);
    for (int i = 0; i < 4; ++i) {
        K[sz(i)] = x1[sz(i)] / xRef[sz(i)];
        K[sz(4 + i)] = x2[sz(i)] / xRef[sz(i)];
    }
    const double beta1 = -0.05, beta2 = 0.45;
    std::vector<double> z(4);
    for (int i = 0; i < 4; ++i)
        z[sz(i)] = (1.0 - beta1 - beta2) * xRef[sz(i)] + beta1 * x1[sz(i)] + beta2 * x2[sz(i)];
    PhaseFractionWindow window(4, 3);
    ASSERT_EQ(window.prepareWindowVertices(3, K.data()), kWindowSolved);
    ASSERT_EQ(window.solveNestedPhaseFractions(z.data(), 1, 1e-12, 200, WindowStoppingRule::AbsoluteWidth),
              kWindowSolved);
    EXPECT_NEAR(window.fractions()[0], beta1, 1e-9);
    EXPECT_NEAR(window.fractions()[1], beta2, 1e-9);
}

TEST(PhaseFractionWindow, SingularSubsetMatrixIsAFailure)
{
    const double K[6] = {2.0, 1.0, 0.5, 0.5, 3.0, 0.2};  // component 1 of phase 1: K = 1
    PhaseFractionWindow window(3, 3);
    EXPECT_EQ(window.prepareWindowVertices(3, K), kWindowSingularSubset);
    // A 2 x 2 subset matrix with dependent rows, every single K != 1.
    const double dependent[6] = {2.0, 3.0, 0.5, 3.0, 5.0, 0.2};
    EXPECT_EQ(window.prepareWindowVertices(3, dependent), kWindowSingularSubset);
}

// With the outer fraction far outside the window, level 0 has no feasible
// vertex: both rules fail instead of bisecting bounds that were never set.
TEST(PhaseFractionWindow, LevelWithoutAFeasibleVertexIsAFailure)
{
    const double K[6] = {2.0, 0.5, 0.25, 0.5, 0.5, 0.5};
    const double z[3] = {0.3, 0.3, 0.4};
    for (WindowStoppingRule rule : {WindowStoppingRule::AbsoluteWidth, WindowStoppingRule::RelativeWidthAndResidual}) {
        PhaseFractionWindow window(3, 3);
        ASSERT_EQ(window.prepareWindowVertices(3, K), kWindowSolved);
        window.fractions()[1] = 1e6;
        EXPECT_EQ(window.solveNestedPhaseFractions(z, 0, 1e-8, 100, rule), kWindowNoFeasibleVertex);
    }
}
