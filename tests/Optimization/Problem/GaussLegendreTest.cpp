// Gauss-Legendre rules against tabulated nodes and weights and against
// exact integrals of polynomials.

#include "Optimization/Problem/GaussLegendre.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace {

// Pins down the contract of the quadrature rules from both ends. One test fixes how a requested
// point count is rounded down to a supported one, and the others build rules with
// gaussLegendreRule and check them by closed form, by ordering and symmetry, and by integration.
// The tests share no state, so they can run in any order.
TEST(GaussLegendre, SupportedCountIsTheLargestNotAboveTheRequest)
{
    // Requests of zero or less give 0, gaps round down (47 gives 32), and anything above 64 stays
    // at 64.
    const struct {
        int requested;
        int supported;
    } cases[] = {{-3, 0}, {0, 0}, {1, 1}, {6, 6}, {7, 6}, {9, 8}, {10, 10}, {15, 14},
                 {20, 20}, {31, 24}, {47, 32}, {63, 48}, {64, 64}, {100, 64}};
    for (const auto& c : cases) EXPECT_EQ(supportedGaussPointCount(c.requested), c.supported) << c.requested;
}

TEST(GaussLegendre, TwoThreeAndFivePointRulesMatchTheirClosedForms)
{
    const GaussLegendreRule two = gaussLegendreRule(2);
    // ASSERT rather than EXPECT, because the indexing below would read out of bounds on a shorter
    // rule.
    ASSERT_EQ(two.nodes.size(), 2u);
    EXPECT_NEAR(two.nodes[0], -1.0 / std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(two.nodes[1], 1.0 / std::sqrt(3.0), 1e-15);
    EXPECT_NEAR(two.weights[0], 1.0, 1e-15);
    EXPECT_NEAR(two.weights[1], 1.0, 1e-15);

    const GaussLegendreRule three = gaussLegendreRule(3);
    ASSERT_EQ(three.nodes.size(), 3u);
    EXPECT_NEAR(three.nodes[0], -std::sqrt(0.6), 1e-15);
    // The centre node must be exactly zero, so no tolerance is allowed here.
    EXPECT_EQ(three.nodes[1], 0.0);
    EXPECT_NEAR(three.nodes[2], std::sqrt(0.6), 1e-15);
    EXPECT_NEAR(three.weights[0], 5.0 / 9.0, 1e-15);
    EXPECT_NEAR(three.weights[1], 8.0 / 9.0, 1e-15);
    EXPECT_NEAR(three.weights[2], 5.0 / 9.0, 1e-15);

    // x = +-(1/3) sqrt(5 -+ 2 sqrt(10/7)), w = (322 +- 13 sqrt(70)) / 900.
    const GaussLegendreRule five = gaussLegendreRule(5);
    const double inner = std::sqrt(5.0 - 2.0 * std::sqrt(10.0 / 7.0)) / 3.0;
    const double outer = std::sqrt(5.0 + 2.0 * std::sqrt(10.0 / 7.0)) / 3.0;
    EXPECT_NEAR(five.nodes[0], -outer, 1e-15);
    EXPECT_NEAR(five.nodes[1], -inner, 1e-15);
    EXPECT_NEAR(five.nodes[3], inner, 1e-15);
    // The minus sign belongs to the outer nodes: about 0.237 there, against 0.479 for the inner
    // pair.
    EXPECT_NEAR(five.weights[0], (322.0 - 13.0 * std::sqrt(70.0)) / 900.0, 1e-15);
    EXPECT_NEAR(five.weights[1], (322.0 + 13.0 * std::sqrt(70.0)) / 900.0, 1e-15);
    EXPECT_NEAR(five.weights[2], 128.0 / 225.0, 1e-15);
}

TEST(GaussLegendre, EverySupportedRuleIntegratesPolynomialsOfDegreeBelowTwoN)
{
    for (int n : {1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 20, 24, 32, 48, 64}) {
        const GaussLegendreRule rule = gaussLegendreRule(n);
        ASSERT_EQ(rule.nodes.size(), static_cast<std::size_t>(n));
        for (int i = 1; i < n; ++i) EXPECT_LT(rule.nodes[i - 1], rule.nodes[i]) << n;
        for (int i = 0; i < n; ++i) EXPECT_NEAR(rule.weights[i], rule.weights[n - 1 - i], 1e-14) << n;
        // The integral over [-1, 1] of x^d is 2 / (d + 1) for even d, 0 for odd.
        for (int degree : {0, 1, 2, 2 * n - 2, 2 * n - 1}) {
            // Needed for n = 1, where degree 2 exceeds the limit of 1: the single node would give
            // 0 instead of 2/3.
            if (degree < 0 || degree > 2 * n - 1) continue;
            double sum = 0.0;
            // At degree 0, pow yields 1 even for a zero node, so the sum is the total weight, 2.
            for (int i = 0; i < n; ++i) sum += rule.weights[i] * std::pow(rule.nodes[i], degree);
            const double exact = degree % 2 == 0 ? 2.0 / (degree + 1) : 0.0;
            EXPECT_NEAR(sum, exact, 1e-13) << "n = " << n << ", degree " << degree;
        }
    }
}

// A count of 0, which supportedGaussPointCount can return, must produce empty arrays.
TEST(GaussLegendre, NoPointsGiveAnEmptyRule)
{
    EXPECT_TRUE(gaussLegendreRule(0).nodes.empty());
    EXPECT_TRUE(gaussLegendreRule(0).weights.empty());
}

} // namespace
