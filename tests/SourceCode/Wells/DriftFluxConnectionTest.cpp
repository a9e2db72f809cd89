// The drift-flux connection on hand-made three-phase node rows (gas 0,
// oil 1, water 2): phase rates and component fluxes against differences of
// every value they read, the gas rate's parts by hand, the oil-water drift
// of a water not denser than the oil, and the table interpolation.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "FiniteDifference.h"
#include "Layout/PhaseIndices.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "Wells/GenWell.h"
#include "Wells/InterfacialTension.h"
#include "Formulations/ThermalProperties.h"
#include "WellTestSupport.h"
#include "tests/SourceCode/Common/CommonTestSupport.h"
#include "tests/SourceCode/Fluids/FluidTestSetup.h"

namespace {

using ovrix::ADscalar;
using L = CellPropertyLayout;

constexpr int kGas = 0;
constexpr int kOil = 1;
constexpr int kWater = 2;
constexpr int kNc = 3;
constexpr int kNp = 3;

// The state of one end of the connection.
struct End {
    double pressure, temperature;
    double saturation[kNp];
    double massDensity[kNp];
    double molarDensity[kNp];
};

// A two-node network (0, 1) around one drift-flux connection, with rows of
// the test's own whose every value is an independent unknown.
class DriftFluxFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fluid_test::freshInput(kNc, kNp, 1);
        setPhaseIndices(kGas, kOil, kWater);
        GlobalCountsSetup::setEquationsPerCell(kNc);
        W = GlobalCounts::propertyCount;
        fluid = std::make_unique<fluid_test::PlainFluid>();
        fluid->gravity = 9.80665e-5;
    }

    // Node 0 the `from` end, node 1 the `to` end.
    void build(const SegmentRecord& from, const SegmentRecord& to)
    {
        segments.hasSegments = true;
        segments.flowModel = SegmentData::kDriftFluxFlow;
        segments.nodes = {from, to};
        segments.nodePairs = {{0, 1}};
        well = std::make_unique<GenWell>("DF", kProducerSign, std::vector<int>{0}, std::vector<double>{2000},
                                         std::vector<double>{1}, std::vector<WellControl>{}, &segments,
                                         std::vector<int>{0});
        well->fluid = fluid.get();
        rows.assign(2, std::vector<ADscalar>(static_cast<std::size_t>(W)));
        link.assign(static_cast<std::size_t>(kNp + 1), ADscalar());
        well->nodeRows = {rows[0].data(), rows[1].data()};
        well->nodeAuxRows = {nullptr, nullptr};
        well->headRow.resize(static_cast<std::size_t>(W));
        well->connectionRows = {link.data()};
        well->perforationPhaseFlows.resize(kNp);
        for (int i = 0; i < 2; ++i) {
            well->nodes.push_back(new WellNode(well.get(), &segments.nodes[static_cast<std::size_t>(i)], i));
            well->nodes.back()->computeGeometry();
        }
        connection = std::make_unique<DriftFluxConnection>(*well, std::pair<int, int>{0, 1}, 0);
    }

    // Rows from the end states; every value read by the model is unknown
    // `unknowns` (counted up), the rate last.
    void fill(const End ends[2], double rate)
    {
        unknowns = 0;
        values.clear();
        for (int i = 0; i < 2; ++i) {
            ADscalar* r = rows[static_cast<std::size_t>(i)].data();
            const End& e = ends[i];
            seed(r[L::PRES], e.pressure);
            seed(r[L::TEMP], e.temperature);
            for (int p = 0; p < kNp; ++p) {
                seed(r[L::SAT + p], e.saturation[p]);
                seed(r[L::MASS_DENSITY + p], e.massDensity[p]);
                seed(r[L::DENSITY + p], e.molarDensity[p]);
                for (int c = 0; c < kNc; ++c)
                    seed(r[L::XCP + p * kNc + c], p == c ? 0.8 : 0.1);
            }
        }
        seed(link[L::QM], rate);
    }

    void seed(ADscalar& x, double v)
    {
        x = v;
        x.makeIndependent(static_cast<std::uint64_t>(unknowns++));
        values.push_back(&x);
    }

    // Phase rates and fluxes (values) after computeFlow.
    std::vector<double> outputs()
    {
        const int u = link[L::QM].value > 0.0 ? 1 : 0;
        connection->computeFlow(u);
        std::vector<double> out;
        for (int p = 0; p < kNp; ++p) out.push_back(link[L::QP + p].value);
        for (int p = 0; p < kNp; ++p)
            for (int c = 0; c < kNc; ++c) out.push_back(connection->flux(p, c).value);
        return out;
    }
    std::vector<const ADscalar*> outputScalars()
    {
        std::vector<const ADscalar*> out;
        for (int p = 0; p < kNp; ++p) out.push_back(&link[L::QP + p]);
        for (int p = 0; p < kNp; ++p)
            for (int c = 0; c < kNc; ++c) out.push_back(&connection->flux(p, c));
        return out;
    }

    int W = 0;
    int unknowns = 0;
    std::vector<ADscalar*> values;
    std::unique_ptr<fluid_test::PlainFluid> fluid;
    SegmentData segments;
    std::unique_ptr<GenWell> well;
    std::vector<std::vector<ADscalar>> rows;
    std::vector<ADscalar> link;
    std::unique_ptr<DriftFluxConnection> connection;
};

SegmentRecord tubing(double depth, double diameter, double angle)
{
    SegmentRecord s;
    s.length = 10.0;
    s.depth = depth;
    s.diameter = diameter;
    s.roughness = 1e-4;
    s.inclination = angle;
    return s;
}

SegmentRecord annulus(double depth, double inner, double outer, double angle)
{
    SegmentRecord s = tubing(depth, inner, angle);
    s.flowPath = SegmentRecord::kAnnulus;
    s.outerDiameter = outer;
    return s;
}

// The `to` end is the lower tubing end with a gas fraction between the
// bubble-rise and flooding limits; the `from` end an annulus whose profile
// parameter falls with its gas fraction and whose liquid is oil enough for
// the oil-water profile parameter to be 1 (that parameter follows the oil
// fraction's value only).
const End kEnds[2] = {
    {180.0, 360.0, {0.30, 0.55, 0.15}, {150.0, 700.0, 1000.0}, {8.0, 4.0, 55.0}},
    {190.0, 365.0, {0.12, 0.50, 0.38}, {160.0, 710.0, 1005.0}, {8.5, 4.1, 55.5}},
};

TEST_F(DriftFluxFixture, RatesAndFluxesMatchDifferences)
{
    // The upstream node lies at 0.5 rad, where the gas at the lower end
    // exceeds the oil-water limit 0.017 exp(0.5^3.28): no oil-water slip.
    build(annulus(2000.0, 0.05, 0.12, 0.5), tubing(2010.0, 0.06, 0.5));
    for (double rate : {40.0, -40.0}) {
        fill(kEnds, rate);
        const std::vector<double> base = outputs();
        const std::vector<const ADscalar*> ad = outputScalars();
        std::vector<std::vector<double>> derivatives;
        for (const ADscalar* s : ad) {
            derivatives.emplace_back();
            for (int g = 0; g < unknowns; ++g) derivatives.back().push_back(s->derivative(static_cast<std::uint64_t>(g)));
        }
        // The gas drifts: the gas rate is not the advective part alone.
        EXPECT_GT(std::fabs(link[L::QP + kGas].value - kEnds[rate > 0 ? 1 : 0].saturation[kGas] *
                                                             connection->profileParameter[rate > 0 ? 1 : 0].value * rate),
                  1e-3)
            << rate;
        int coupled = 0;
        for (int g = 0; g < unknowns; ++g) {
            double& x = values[static_cast<std::size_t>(g)]->value;
            const double saved = x;
            const double h = 1e-6 * std::max(1.0, std::fabs(saved));
            x = saved + h;
            const std::vector<double> plus = outputs();
            x = saved - h;
            const std::vector<double> minus = outputs();
            x = saved;
            for (std::size_t k = 0; k < base.size(); ++k) {
                const double fd = (plus[k] - minus[k]) / (2.0 * h);
                EXPECT_TRUE(trux_test::matchesDifference(derivatives[k][static_cast<std::size_t>(g)], fd, 1e-6))
                    << "rate " << rate << ", output " << k << ", unknown " << g;
                if (std::fabs(fd) > 1e-9) ++coupled;
            }
        }
        EXPECT_GT(coupled, 100) << rate;
        fill(kEnds, rate);
    }
}

TEST_F(DriftFluxFixture, GasRateByHand)
{
    build(tubing(2000.0, 0.06, 0.0), tubing(2010.0, 0.06, 0.0));
    fill(kEnds, 40.0);
    connection->computeFlow(1);
    const double g = 9.80665;
    // Vertical tubing: m = 1.85, C0 = 1 everywhere.
    const double m = 1.85;
    const End& up = kEnds[1];   // upstream and lower
    const End& top = kEnds[0];  // upper
    auto liquid = [](const End& e, const double* v) {
        return (e.saturation[kOil] * v[kOil] + e.saturation[kWater] * v[kWater]) /
               (e.saturation[kOil] + e.saturation[kWater]);
    };
    ADscalar sigmaGo, sigmaGw;
    gasOilTension(ADscalar(up.pressure), ADscalar(up.temperature), 0.7, sigmaGo);
    gasWaterTension(ADscalar(up.pressure), ADscalar(up.temperature), sigmaGw);
    const double sigmaU = (up.saturation[kOil] * sigmaGo.value + up.saturation[kWater] * sigmaGw.value) /
                          (up.saturation[kOil] + up.saturation[kWater]);
    const double sigmaTop = (top.saturation[kOil] * sigmaGo.value + top.saturation[kWater] * sigmaGw.value) /
                            (top.saturation[kOil] + top.saturation[kWater]);
    const double rhoLup = liquid(up, up.massDensity);
    const double rhoLtop = liquid(top, top.massDensity);
    const double dStar = 0.06 * std::sqrt(g * (rhoLup - up.massDensity[kGas]) / sigmaU);
    ASSERT_GT(dStar, 28.0);
    ASSERT_LT(dStar, 50.0);
    const double ku = 3.0 + (dStar - 28.0) * (3.2 - 3.0) / (50.0 - 28.0);
    const double a1 = 0.06, a2 = 0.21;
    const double s = up.saturation[kGas];
    const double k = m * (1.53 + (ku - 1.53) * (s - a1) / (a2 - a1));
    const double vc = std::pow(g * sigmaTop * (rhoLtop - up.massDensity[kGas]), 0.25);
    const double den = s * std::sqrt(up.massDensity[kGas]) + (1.0 - top.saturation[kGas]) * std::sqrt(rhoLtop);
    const double area = 3.14159265358979323846 * 0.06 * 0.06 / 4.0;
    // The lower end is the `to` end: s_D = +1.
    const double drift = s * (1.0 - top.saturation[kGas]) * k * vc / den * area * 86400.0;
    EXPECT_NEAR(link[L::QP + kGas].value, s * 40.0 + drift, 1e-9 * std::fabs(s * 40.0 + drift));
    EXPECT_EQ(connection->upstreamSide[kGas], 1);
}

TEST_F(DriftFluxFixture, WaterNotDenserThanOilGivesNoOilWaterSlip)
{
    build(tubing(2000.0, 0.05, 1.2), tubing(2010.0, 0.05, 1.2));
    End ends[2] = {kEnds[0], kEnds[1]};
    // No gas at the lower end (the oil-water slip is on), and a water at
    // the upper end lighter than the oil at the lower end.
    ends[1].saturation[kGas] = 0.0;
    ends[1].saturation[kOil] = 0.62;
    ends[0].massDensity[kWater] = 650.0;
    fill(ends, 40.0);
    connection->computeFlow(1);
    for (int p = 0; p < kNp; ++p) {
        EXPECT_TRUE(std::isfinite(link[L::QP + p].value)) << p;
        for (int c = 0; c < kNc; ++c) EXPECT_TRUE(std::isfinite(connection->flux(p, c).value)) << p << c;
    }
    // The oil moves with its share of the liquid only.
    const double liquid = 40.0 - link[L::QP + kGas].value;
    const double alpha = 0.62 / (0.62 + ends[1].saturation[kWater]);
    EXPECT_NEAR(link[L::QP + kOil].value, alpha * liquid, 1e-12 * liquid);

    // With the denser water there is a slip.
    ends[0].massDensity[kWater] = 1000.0;
    fill(ends, 40.0);
    connection->computeFlow(1);
    EXPECT_GT(std::fabs(link[L::QP + kOil].value - alpha * (40.0 - link[L::QP + kGas].value)), 1e-6);
}

// A formulation that only carries the thermal extension.
class ThermalOnly : public well_test::TestFormulation {
public:
    ThermalOnly() { thermal = new ThermalProperties(); }
};

TEST_F(DriftFluxFixture, EnergyFluxesCarryTheKineticEnergyInSquareMetresPerSquareSecond)
{
    SimulatorData::instance().fluid.componentNames = {"C1", "NC10", "H2O"};
    ThermalOnly formulation;
    GlobalCountsSetup::setEquationsPerCell(kNc + 1);
    build(tubing(2000.0, 0.06, 0.3), tubing(2010.0, 0.06, 0.3));
    well->formulation = &formulation;
    fill(kEnds, 40.0);
    const double enthalpy[2][kNp] = {{5e4, 2e4, 1e4}, {5.5e4, 2.2e4, 1.1e4}};
    for (int i = 0; i < 2; ++i)
        for (int p = 0; p < kNp; ++p) rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(L::ENTHALPY + p)] = enthalpy[i][p];
    connection->computeFlow(1);
    const double area = 3.14159265358979323846 * 0.06 * 0.06 / 4.0;
    // The water's velocity: its rate over its saturation, in m3/s.
    const int w = connection->upstreamSide[kWater];
    EXPECT_NEAR(connection->phaseVelocities[kWater].value,
                link[L::QP + kWater].value / kEnds[w].saturation[kWater] / 86400.0, 1e-15);
    for (int p = 0; p < kNp; ++p) {
        const int e = connection->upstreamSide[static_cast<std::size_t>(p)];
        const double v = connection->phaseVelocities[static_cast<std::size_t>(p)].value / area;  // m/s
        const double expected =
            kEnds[e].molarDensity[p] * link[L::QP + p].value * (enthalpy[e][p] + 0.5 * v * v);
        EXPECT_NEAR(connection->flux(p, kNc).value, expected, 1e-12 * std::fabs(expected)) << p;
        // 40 m3/day in a 6 cm pipe is some 0.2 m/s: the kinetic part is a
        // small fraction of the enthalpy (a day counted once instead of
        // squared would make it 86400 times larger).
        EXPECT_LT(0.5 * v * v, 1e-3 * enthalpy[e][p]) << p;
    }
    well->formulation = nullptr;
}

TEST(DriftFluxTable, InterpolationIsConstantOutsideAndLinearInside)
{
    const std::vector<double> x = {2, 4, 10, 14, 20, 28, 50};
    const std::vector<double> y = {0, 1, 2.1, 2.5, 2.8, 3.0, 3.2};
    struct Case {
        double at, value, slope;
    };
    const Case cases[] = {{1.0, 0.0, 0.0}, {2.0, 0.0, 0.5}, {3.0, 0.5, 0.5}, {4.0, 1.0, 0.5},
                          {12.0, 2.3, 0.1}, {50.0, 3.2, 0.0}, {80.0, 3.2, 0.0}};
    for (const Case& c : cases) {
        ADscalar in(c.at);
        in.makeIndependent(0);
        ADscalar out;
        DriftFluxConnection::interpolateTable(in, x, y, out);
        EXPECT_NEAR(out.value, c.value, 1e-14) << c.at;
        EXPECT_NEAR(out.derivative(0), c.slope, 1e-14) << c.at;
    }
}

}  // namespace
