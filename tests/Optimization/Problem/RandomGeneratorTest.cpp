// The 15-bit generator and the polar-method deviates.

#include "Optimization/Problem/RandomGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(RandomGenerator, SeedOneGivesTheClassicFifteenBitSequence)
{
    // The sequence of the portable rand() of the C standard's example
    // implementation from seed 1.
    seedRandomGenerator(1);
    const std::vector<int> expected{16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    for (int e : expected) EXPECT_EQ(randomInteger(), e);
}

TEST(RandomGenerator, ValuesStayInFifteenBitsAndReseedingRepeatsTheSequence)
{
    seedRandomGenerator(20240611u);
    std::vector<int> first;
    for (int i = 0; i < 10000; ++i) {
        const int v = randomInteger();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, kRandomMax);
        first.push_back(v);
    }
    seedRandomGenerator(20240611u);
    for (int v : first) ASSERT_EQ(randomInteger(), v);
}

TEST(RandomGenerator, DeviatesComeInPairsFromTwoUniformsPerAttempt)
{
    // From seed 1 the first pair (16838, 5758) lies inside the unit circle.
    const double a1 = 2.0 * 16838 / 32767 - 1.0;
    const double a2 = 2.0 * 5758 / 32767 - 1.0;
    const double s = a1 * a1 + a2 * a2;
    const double factor = std::sqrt(-2.0 * std::log(s) / s);

    seedRandomGenerator(1);
    EXPECT_DOUBLE_EQ(gaussianDeviate(), a1 * factor);
    // The second deviate of the pair consumes no integer.
    EXPECT_DOUBLE_EQ(gaussianDeviate(), a2 * factor);
    EXPECT_EQ(randomInteger(), 10113);
}

TEST(RandomGenerator, PairsOutsideTheUnitCircleAreDrawnAgain)
{
    // Replays the integer sequence by hand: every rejected attempt costs two
    // integers, and the accepted pair gives the deviate.
    seedRandomGenerator(7);
    std::vector<int> integers;
    for (int i = 0; i < 200; ++i) integers.push_back(randomInteger());
    seedRandomGenerator(7);
    std::size_t next = 0;
    for (int pair = 0; pair < 20; ++pair) {
        double a1 = 0.0;
        double a2 = 0.0;
        double s = 0.0;
        do {
            a1 = 2.0 * integers[next++] / 32767 - 1.0;
            a2 = 2.0 * integers[next++] / 32767 - 1.0;
            s = a1 * a1 + a2 * a2;
        } while (s >= 1.0 || s == 0.0);
        const double factor = std::sqrt(-2.0 * std::log(s) / s);
        ASSERT_DOUBLE_EQ(gaussianDeviate(), a1 * factor);
        ASSERT_DOUBLE_EQ(gaussianDeviate(), a2 * factor);
    }
}

TEST(RandomGenerator, DeviatesHaveZeroMeanAndUnitVariance)
{
    seedRandomGenerator(12345);
    const int n = 200000;
    double sum = 0.0;
    double squares = 0.0;
    for (int i = 0; i < n; ++i) {
        const double x = gaussianDeviate();
        sum += x;
        squares += x * x;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(squares / n - mean * mean, 1.0, 0.02);
}

} // namespace
