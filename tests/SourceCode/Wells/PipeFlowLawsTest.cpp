// Friction factor regimes: laminar 16 / Re, the transition line from 0.008
// at Re 2000 to Haaland's value at Re 4000, Haaland beyond, and the AD
// factor against differences in every regime.

#include <gtest/gtest.h>

#include <cmath>

#include "FiniteDifference.h"
#include "Wells/PipeFlowLaws.h"

namespace {

using ovrix::ADscalar;

// Haaland's formula in Fanning form: the -3.6 in place of Darcy's -1.8 makes the factor a quarter
// of Darcy's.
double haaland(double re, double relativeRoughness)
{
    return 1.0 / std::pow(-3.6 * std::log10(std::pow(relativeRoughness / 3.7, 10.0 / 9.0) + 6.9 / re), 2);
}

TEST(PipeFlowLaws, RegimesMeetAtTheirLimits)
{
    const double e = 2e-3;
    // With this roughness Haaland gives about 0.01052 at Re 4000, so the slope is about 1.26e-6
    // and the factor at Re 3000 about 0.00926.
    const double slope = pipe_flow::transitionSlope(e);
    EXPECT_NEAR(slope, (haaland(4000.0, e) - 0.008) / 2000.0, 1e-18);
    struct Case {
        double re, expected;
    };
    const Case cases[] = {
        {500.0, 16.0 / 500.0},
        {1999.0, 16.0 / 1999.0},
        {2000.0, 0.008},
        {3000.0, 0.008 + 1000.0 * slope},
        {4000.0, haaland(4000.0, e)},
        {4001.0, haaland(4001.0, e)},
        {1e6, haaland(1e6, e)},
    };
    for (const Case& c : cases) {
        double f = 0.0;
        pipe_flow::fanningFrictionFactor(c.re, e, slope, f);
        EXPECT_NEAR(f, c.expected, 1e-15) << c.re;
        ADscalar re(c.re), g;
        re.makeIndependent(0);
        pipe_flow::fanningFrictionFactor(re, e, slope, g);
        // The plain and the AD evaluation must agree exactly, not just within a tolerance.
        EXPECT_EQ(g.value, f) << c.re;
        // The derivative jumps at both limits, at Re 2000 from -4e-6 to about 1.26e-6, so a
        // central difference would mix two regimes. At 1999 and 4001 the steps, about 0.002 and
        // 0.004, stay within one.
        if (c.re == 2000.0 || c.re == 4000.0) continue;
        const double h = 1e-6 * c.re;
        auto friction = [&](double re) {
            double out = 0.0;
            pipe_flow::fanningFrictionFactor(re, e, slope, out);
            return out;
        };
        EXPECT_NEAR(g.derivative(0), trux_test::centralDifference(friction, c.re, h), 1e-7 * std::fabs(g.derivative(0)))
            << c.re;
    }
}

}  // namespace
