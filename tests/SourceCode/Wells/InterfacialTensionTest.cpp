// Interfacial tensions of the drift-flux model: the reference temperatures
// and the interpolation between them, the pressure correction, the floor
// (also for a gas-water tension that the correlation would make negative),
// derivatives against differences, and the oil's specific gravity.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "FiniteDifference.h"
#include "Input/SimulatorData.h"
#include "Wells/GenWell.h"
#include "Wells/InterfacialTension.h"

namespace {

using ovrix::ADscalar;

constexpr double kPsiPerBar = 14.50377;

// Kelvin of a Fahrenheit temperature.
double kelvin(double fahrenheit) { return (fahrenheit + 459.67) / 1.8; }

// Both inputs are seeded, so derivative(0) of a result is by pressure and derivative(1) by
// temperature; the checks below rely on that order.
struct State {
    ADscalar pressure, temperature;
    State(double p, double t) : pressure(p), temperature(t)
    {
        pressure.makeIndependent(0);
        temperature.makeIndependent(1);
    }
};

TEST(InterfacialTension, GasOilReferenceTemperaturesAndInterpolation)
{
    const double gamma = 0.7;
    // API gravity from specific gravity: 0.7 gives about 70.64, so the two reference tensions come
    // to about 0.02084 and 0.01934 before the pressure correction.
    const double api = 141.5 / gamma - 131.5;
    const double low = (39.0 - 0.2571 * api) * 0.001;
    const double high = (37.5 - 0.2571 * api) * 0.001;
    const double p = 50.0;
    // At 50 bar this factor is about 0.535; it scales the tension and its slope in temperature
    // alike.
    const double correction = 1.0 - 0.024 * std::pow(p * kPsiPerBar, 0.45);
    struct Case {
        double fahrenheit, expected, slopeInT;
    };
    // 84 F is the middle of 68 to 100 F, hence the mean of both tensions. The slope there is per
    // kelvin: a drop of 0.0015 over 32 F, times 1.8 F per kelvin, about -8.4e-5. Outside that
    // range the tension does not depend on temperature.
    const Case cases[] = {
        {60.0, low, 0.0},
        {68.0, low, 0.0},
        {84.0, 0.5 * (low + high), (high - low) / 32.0 * 1.8},
        {100.0, high, 0.0},
        {150.0, high, 0.0},
    };
    for (const Case& c : cases) {
        State s(p, kelvin(c.fahrenheit));
        ADscalar sigma;
        gasOilTension(s.pressure, s.temperature, gamma, sigma);
        EXPECT_NEAR(sigma.value, correction * c.expected, 1e-15) << c.fahrenheit;
        // At the reference temperatures themselves the kelvin round trip may
        // fall on either side; the value is continuous there.
        if (c.fahrenheit != 68.0 && c.fahrenheit != 100.0) {
            EXPECT_NEAR(sigma.derivative(1), correction * c.slopeInT, 1e-15) << c.fahrenheit;
        }
        const double dC = -0.024 * 0.45 * std::pow(p * kPsiPerBar, 0.45) / p;
        EXPECT_NEAR(sigma.derivative(0), dC * c.expected, 1e-15) << c.fahrenheit;
    }
}

TEST(InterfacialTension, GasWaterReferenceTemperaturesAndInterpolation)
{
    const double p = 100.0;
    const double psi = p * kPsiPerBar;
    const double low = (75.0 - 1.108 * std::pow(psi, 0.349)) * 0.001;
    const double high = (53.0 - 0.1048 * std::pow(psi, 0.637)) * 0.001;
    struct Case {
        double fahrenheit, expected;
    };
    // 177 F is halfway between 74 and 280 F. At 100 bar the two tensions are about 0.0609 and
    // 0.0422, so their mean is near 0.0516.
    const Case cases[] = {{50.0, low}, {74.0, low}, {177.0, 0.5 * (low + high)}, {280.0, high}, {300.0, high}};
    for (const Case& c : cases) {
        State s(p, kelvin(c.fahrenheit));
        ADscalar sigma;
        gasWaterTension(s.pressure, s.temperature, sigma);
        EXPECT_NEAR(sigma.value, c.expected, 1e-15) << c.fahrenheit;
    }
}

TEST(InterfacialTension, DerivativesMatchDifferences)
{
    using Law = std::function<void(const ADscalar&, const ADscalar&, ADscalar&)>;
    const std::vector<Law> laws = {
        [](const ADscalar& p, const ADscalar& t, ADscalar& s) { gasOilTension(p, t, 0.82, s); },
        [](const ADscalar& p, const ADscalar& t, ADscalar& s) { gasWaterTension(p, t, s); },
    };
    // 200 F lies above the gas-oil range, where the temperature derivative is zero; 90 and 75 F
    // interpolate in both laws. Each is far enough from 68, 74, 100 and 280 F that the difference
    // step does not cross a kink.
    const double points[][2] = {{30.0, kelvin(90.0)}, {150.0, kelvin(200.0)}, {250.0, kelvin(75.0)}};
    for (std::size_t l = 0; l < laws.size(); ++l) {
        for (const auto& point : points) {
            State s(point[0], point[1]);
            ADscalar sigma;
            laws[l](s.pressure, s.temperature, sigma);
            for (int k = 0; k < 2; ++k) {
                auto value = [&](double h) {
                    ADscalar p(point[0] + (k == 0 ? h : 0.0)), t(point[1] + (k == 1 ? h : 0.0)), out;
                    laws[l](p, t, out);
                    return out.value;
                };
                const double h = 1e-5 * point[k];
                const double fd = trux_test::centralDifference(value, 0.0, h);
                // The absolute part carries the check where the derivative is zero and a relative
                // tolerance would vanish.
                EXPECT_NEAR(sigma.derivative(static_cast<std::uint64_t>(k)), fd, 1e-7 * std::fabs(fd) + 1e-14)
                    << l << " " << point[0] << " " << k;
            }
        }
    }
}

TEST(InterfacialTension, FloorHoldsBothTensionsPositive)
{
    // Gas-oil: the pressure correction goes negative near 1000 bar.
    State oil(1000.0, kelvin(120.0));
    ADscalar sigma;
    // The correction here is 1 - 0.024 * 14503.77^0.45, about -0.79. The floored result must also
    // carry no derivatives, since it no longer varies with the unknowns.
    gasOilTension(oil.pressure, oil.temperature, 0.7, sigma);
    EXPECT_EQ(sigma.value, kMinimumTension);
    EXPECT_TRUE(sigma.isConstant());

    // Gas-water: the hot reference tension is negative at 5000 bar, and so
    // is the interpolation a little below it.
    for (double fahrenheit : {300.0, 270.0}) {
        // At this pressure the 74 F tension is still about 0.020 but the 280 F one about -0.078;
        // 270 F is 95% of the way between them, which gives about -0.073.
        State water(5000.0, kelvin(fahrenheit));
        const double psi = 5000.0 * kPsiPerBar;
        ASSERT_LT(53.0 - 0.1048 * std::pow(psi, 0.637), 0.0);
        gasWaterTension(water.pressure, water.temperature, sigma);
        EXPECT_EQ(sigma.value, kMinimumTension) << fahrenheit;
        EXPECT_TRUE(sigma.isConstant()) << fahrenheit;
    }
}

TEST(InterfacialTension, OilSpecificGravityIsFlooredAt700)
{
    SegmentData segments;
    segments.hasSegments = true;
    segments.nodes.resize(1);
    segments.nodePairs = {{-1, 0}};
    GenWell w("G", -1, {0}, {2000}, {1}, {}, &segments, {0});
    EXPECT_DOUBLE_EQ(w.oilSpecificGravity(), 0.7);
    // 650 / 1000 would be 0.65, so the floor replaces it; 850 lies above the floor and passes
    // through.
    w.oilReferenceDensity = 650.0;
    EXPECT_DOUBLE_EQ(w.oilSpecificGravity(), 0.7);
    w.oilReferenceDensity = 850.0;
    EXPECT_DOUBLE_EQ(w.oilSpecificGravity(), 0.85);
}

}  // namespace
