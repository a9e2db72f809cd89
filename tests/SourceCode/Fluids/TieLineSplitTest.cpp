// The split of an overall composition on a tie line's K-values against the
// independent textbook flash (tests/data/flash_reference): from the K-values
// of each reference split the vapour fraction and both compositions come
// back to round-off, whatever the starting fraction, inside and outside
// [0, 1] (negative flash); the material balance and the composition sums
// hold to round-off; K-values without a root are refused.

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "FlashReference.h"
#include "Fluids/TieLineSplit.h"

using namespace fluid_test;

namespace {

TEST(TieLineSplit, ReferenceSplitsComeBackFromTheirKValues)
{
    int checked = 0;
    for (const char* file : {"two_phase.txt", "negative_two_phase.txt"}) {
        for (const ReferenceSplit& c : referenceSplits(file, 1, 2)) {
            const std::vector<double>& z = c.mixture.z;
            const int n = static_cast<int>(z.size());
            const double vapour = c.values[0];
            const double* yRef = &c.values[1];
            const double* xRef = &c.values[1 + static_cast<std::size_t>(n)];
            std::vector<double> K(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) K[static_cast<std::size_t>(i)] = yRef[i] / xRef[i];
            for (const double start : {vapour, 0.5, -1e3, 1e3, std::numeric_limits<double>::quiet_NaN()}) {
                SCOPED_TRACE(::testing::Message() << file << ", " << n << " components at " << c.mixture.p
                                                  << " bar, start " << start);
                double V = start;
                std::vector<double> y(static_cast<std::size_t>(n)), x(static_cast<std::size_t>(n));
                ASSERT_TRUE(splitOnKValues(z.data(), K.data(), n, V, y.data(), x.data()));
                EXPECT_NEAR(V, vapour, 1e-12);
                double sy = 0.0, sx = 0.0;
                for (int i = 0; i < n; ++i) {
                    const std::size_t k = static_cast<std::size_t>(i);
                    EXPECT_NEAR(y[k], yRef[i], 1e-12) << i;
                    EXPECT_NEAR(x[k], xRef[i], 1e-12) << i;
                    EXPECT_NEAR(V * y[k] + (1.0 - V) * x[k], z[k], 1e-15) << i;
                    sy += y[k];
                    sx += x[k];
                }
                EXPECT_NEAR(sy, 1.0, 1e-14);
                EXPECT_NEAR(sx, 1.0, 1e-14);
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 5 * 16);
}

// K-values all on one side of 1, or not positive and finite, have no split:
// nothing is written.
TEST(TieLineSplit, KValuesWithoutARootAreRefused)
{
    const double z[3] = {0.5, 0.2, 0.3};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> refused = {
        {2.0, 1.5, 1.1}, {0.9, 0.5, 0.1}, {1.0, 1.0, 1.0}, {2.0, 0.0, 0.5}, {2.0, -1.0, 0.5}, {2.0, nan, 0.5},
        {std::numeric_limits<double>::infinity(), 1.0, 0.5}};
    for (const std::vector<double>& K : refused) {
        double V = 0.25;
        double y[3] = {-1.0, -1.0, -1.0}, x[3] = {-1.0, -1.0, -1.0};
        EXPECT_FALSE(splitOnKValues(z, K.data(), 3, V, y, x)) << K[0] << " " << K[1] << " " << K[2];
        EXPECT_EQ(V, 0.25);
        EXPECT_EQ(y[0], -1.0);
        EXPECT_EQ(x[2], -1.0);
    }
}

}  // namespace
