// Well indices of perforations (given or Peaceman's) and the control lists
// of the wells.

#include "GridTestSupport.h"

namespace {

using namespace grid_test;

TEST(WellIndex, EquivalentRadiusAgainstClosedForm)
{
    // Closed form of the anisotropic Peaceman radius:
    // r0 = 0.28 sqrt(kw u^2 + ku w^2) / (sqrt(ku) + sqrt(kw)).
    const double cases[][4] = {{100, 100, 100, 100}, {100, 50, 300, 20}, {20, 80, 1, 1000},
                               {7.5, 7.5, 0.01, 50}, {250, 10, 1e-3, 1e3}};
    for (const auto& c : cases) {
        const double u = c[0], w = c[1], ku = c[2], kw = c[3];
        const double expected = 0.28 * std::sqrt(kw * u * u + ku * w * w) / (std::sqrt(ku) + std::sqrt(kw));
        EXPECT_NEAR(SimulatorData::equivalentWellRadius(u, w, ku, kw), expected, 1e-12 * expected)
            << u << " " << w << " " << ku << " " << kw;
    }
    // Isotropic square cell: 0.14 sqrt(2) times the cell size.
    EXPECT_NEAR(SimulatorData::equivalentWellRadius(100, 100, 100, 100), 19.79898987322333, 1e-10);
    // Bit for bit the Peaceman expression with both permeability ratios
    // formed directly (ku = 3, kw = 58: 1 / (kw / ku) is not ku / kw).
    for (const auto& c : cases) {
        const double u = c[0], w = c[1], ku = c[2], kw = c[3];
        const double exact = 0.28 * std::sqrt(std::sqrt(kw / ku) * (u * u) + std::sqrt(ku / kw) * (w * w)) /
                             (std::pow(kw / ku, 0.25) + std::pow(ku / kw, 0.25));
        EXPECT_EQ(SimulatorData::equivalentWellRadius(u, w, ku, kw), exact);
    }
    ASSERT_NE(1.0 / (58.0 / 3.0), 3.0 / 58.0);
    const double exact = 0.28 * std::sqrt(std::sqrt(58.0 / 3.0) * (37.0 * 37.0) + std::sqrt(3.0 / 58.0) * (53.0 * 53.0)) /
                         (std::pow(58.0 / 3.0, 0.25) + std::pow(3.0 / 58.0, 0.25));
    EXPECT_EQ(SimulatorData::equivalentWellRadius(37, 53, 3, 58), exact);
    // Branches with a vanishing permeability.
    EXPECT_EQ(SimulatorData::equivalentWellRadius(3, 4, 10, 0), 3.0);
    EXPECT_EQ(SimulatorData::equivalentWellRadius(3, 4, 1e-12, 10), 4.0);
    EXPECT_EQ(SimulatorData::equivalentWellRadius(3, 4, 0, 1e-13), 5.0);
}

TEST_F(WellGeometry, DefaultBuiltPerforationGetsPeacemansIndex)
{
    // A record built with its defaults and given only its cell computes Kh
    // and the well index (diameter 0.3048, direction Z) instead of taking
    // Kh = 0 and losing the perforation.
    CompletionRecord p;
    p.cell = 0;
    p.ijk = {1, 1, 1};
    const double r0 = 0.28 * std::sqrt(20000.0) / 2.0;
    const double expected = 2.0 * M_PI * TC * 1000.0 / std::log(2.0 * r0 / 0.3048);
    EXPECT_NEAR(d.computePerforationWellIndex(p), expected, 1e-12 * expected);
    EXPECT_GT(d.computePerforationWellIndex(p), 0.0);
}

TEST_F(WellGeometry, PeacemanWellIndexWorkedExample)
{
    CompletionRecord p = completion(0);
    // r0 = 0.28 sqrt(20000)/2, Kh = 100 * 10, WI = 2 pi TC Kh / ln(2 r0 / 0.2).
    const double r0 = 0.28 * std::sqrt(20000.0) / 2.0;
    EXPECT_NEAR(r0, 19.7990, 5e-5);
    const double expected = 2.0 * M_PI * TC * 1000.0 / std::log(2.0 * r0 / 0.2);
    EXPECT_NEAR(d.computePerforationWellIndex(p), expected, 1e-12);
    EXPECT_NEAR(d.computePerforationWellIndex(p), 10.1310, 5e-5);

    // Given well index, given kh, skin.
    p.wellIndex = 50.0;
    EXPECT_EQ(d.computePerforationWellIndex(p), 50.0);
    p.wellIndex = 0.0;
    p.kh = 500.0;
    p.skin = 1.5;
    EXPECT_NEAR(d.computePerforationWellIndex(p),
                0.05357492834509528 * 500.0 / (std::log(2.0 * r0 / 0.2) + 1.5), 1e-12);
}

TEST_F(WellGeometry, WellIndexDirectionsAndRefusals)
{
    d.arrays.PERMX[3] = 400.0;
    d.arrays.PERMY[3] = 25.0;
    d.arrays.PERMZ[3] = 9.0;
    // X: L = DX, cross sizes DY, DZ with PERMY, PERMZ; Y: DX, DZ with PERMX, PERMZ.
    struct Case {
        int direction;
        double length, u, w, ku, kw;
    };
    const Case cases[] = {{0, 100, 100, 10, 25, 9}, {1, 100, 100, 10, 400, 9}, {2, 10, 100, 100, 400, 25}};
    for (const Case& c : cases) {
        const CompletionRecord p = completion(3, c.direction);
        const double r0 = SimulatorData::equivalentWellRadius(c.u, c.w, c.ku, c.kw);
        const double expected =
            0.05357492834509528 * std::sqrt(c.ku * c.kw) * c.length / std::log(2.0 * r0 / 0.2);
        EXPECT_NEAR(d.computePerforationWellIndex(p), expected, 1e-12 * expected) << c.direction;
    }
    CompletionRecord p = completion(0);
    p.diameter = -1.0;
    EXPECT_EQ(d.computePerforationWellIndex(p), -1.0);
    // A diameter so large that the log term is not positive.
    p = completion(0);
    p.diameter = 100.0;
    EXPECT_EQ(d.computePerforationWellIndex(p), -1.0);
    // Missing geometry.
    p = completion(0);
    d.arrays.PERMZ.clear();
    EXPECT_EQ(d.computePerforationWellIndex(p), -1.0);
    // A cell outside the arrays.
    d.arrays.PERMZ.assign(8, 100.0);
    p.cell = 8;
    EXPECT_EQ(d.computePerforationWellIndex(p), -1.0);
}

// --------------------------------------------------------------------------
// Controls

TEST_F(WellGeometry, ControlListsOfProducersAndInjectors)
{
    struct Expected {
        int type, limitType;
        double rate;
    };
    struct Case {
        const char* what;
        WellSpecRecord spec;
        std::vector<Expected> controls;
    };
    auto producer = [](int mode, double oil, double gas, double water) {
        WellSpecRecord s;
        s.wellType = -1;
        s.controlMode = mode;
        s.oilRate = oil;
        s.gasRate = gas;
        s.waterRate = water;
        s.targetBhp = 150.0;
        return s;
    };
    auto injector = [](int mode, int fluid, double rate) {
        WellSpecRecord s;
        s.wellType = 1;
        s.controlMode = mode;
        s.injectedFluid = fluid;
        s.injectionRate = rate;
        s.targetBhp = 300.0;
        s.injectionTemperature = 320.0;
        s.injectionComposition = {0.1, 0.9};
        return s;
    };
    const std::vector<Case> cases = {
        {"producer BHP with oil target", producer(0, 200, 0, 0), {{0, 2, 200}, {2, 0, 200}, {-1, -1, 0}}},
        {"producer BHP, gas first", producer(0, 200, 5000, 10), {{0, 1, 5000}, {1, 0, 5000}, {-1, -1, 0}}},
        {"producer BHP, water only", producer(0, 0, 0, 30), {{0, 3, 30}, {3, 0, 30}, {-1, -1, 0}}},
        {"producer BHP without targets", producer(0, 0, 0, 0), {{0, -1, 0}, {-1, -1, 0}}},
        {"producer ORAT", producer(2, 200, 0, 0), {{2, 0, 200}, {0, 2, 200}, {-1, -1, 0}}},
        {"producer LRAT", producer(4, 200, 0, 0), {{4, 0, 0}, {0, 4, 0}, {-1, -1, 0}}},
        {"no control", producer(-1, 200, 0, 0), {{-1, -1, 0}}},
        {"water injector BHP", injector(0, 0, -500), {{0, 3, -500}, {3, 0, -500}, {-1, -1, 0}}},
        {"gas injector BHP", injector(0, 1, -500), {{0, 1, -500}, {1, 0, -500}, {-1, -1, 0}}},
        {"steam injector BHP", injector(0, 2, -500), {{0, 1, -500}, {1, 0, -500}, {-1, -1, 0}}},
        {"oil injector BHP", injector(0, 3, -500), {{0, 2, -500}, {2, 0, -500}, {-1, -1, 0}}},
        {"injector BHP without rate", injector(0, 0, 0), {{0, -1, 0}, {-1, -1, 0}}},
        {"injector GRAT", injector(1, 1, -500), {{1, 0, -500}, {0, 1, -500}, {-1, -1, 0}}},
        {"injector ORAT", injector(2, 3, -500), {{2, -1, -500}, {-1, -1, 0}}},
    };
    for (const Case& c : cases) {
        const std::vector<WellControl> list = d.buildWellControls(c.spec);
        ASSERT_EQ(list.size(), c.controls.size()) << c.what;
        for (std::size_t n = 0; n < list.size(); ++n) {
            EXPECT_EQ(list[n].type, c.controls[n].type) << c.what << " " << n;
            EXPECT_EQ(list[n].limitType, c.controls[n].limitType) << c.what << " " << n;
            EXPECT_EQ(list[n].rate.value, c.controls[n].rate) << c.what << " " << n;
            EXPECT_EQ(list[n].bhp.value, list[n].type == -1 ? 0.0 : c.spec.targetBhp) << c.what;
            EXPECT_EQ(list[n].injectionComposition, c.spec.injectionComposition) << c.what;
            EXPECT_EQ(list[n].injectionTemperature,
                      c.spec.wellType == 1 ? 320.0 : 373.15) << c.what;
        }
    }
    // Without an injection temperature the first cell's temperature is used.
    d.grid.TEMP[0] = 350.0;
    EXPECT_EQ(d.buildWellControls(producer(0, 1, 0, 0)).front().injectionTemperature, 350.0);
}

}  // namespace
