// Relative permeabilities (two-phase tables and Stone's first model),
// capillary pressures and J-function factors, against hand-computed values
// and finite differences.

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Fluids/SaturationFunctions.h"
#include "Input/FluidData.h"
#include "Layout/GlobalCounts.h"
#include "Input/SimulatorData.h"
#include "../FluidTables/FluidsTestSupport.h"
#include "ovrix/AD.h"
#include "ovrix/ADdense.h"
#include "FiniteDifference.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

// Water-oil: Swc 0.2 with kro 0.8 there, Sorw 0.2 (its oil curve starts
// below the gas-oil one: the tables disagree at connate water).
const std::vector<double> kWaterOil = {0.2, 0.0, 0.8, 2.0, 0.5, 0.2, 0.3, 1.0, 0.8, 0.6, 0.0, 0.0};
// Gas-oil: critical gas 0, oil immobile from Sg 0.7 on: at connate water
// (0.2) that is an oil saturation Sorg = 0.1.
const std::vector<double> kGasOil = {0.0, 0.0, 1.0, 0.0, 0.3, 0.1, 0.4, 0.5, 0.7, 0.5, 0.0, 1.5};

class SaturationFunctionsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ovrix::ADworkspace::initializeThisThread(); }
    void SetUp() override
    {
        setCellPropertyLayout(3, 3, 2);
        setBlackOilPhaseIndices();
        fluid.waterOilTable.loadRows(kWaterOil);
        fluid.gasOilTable.loadRows(kGasOil);
    }

    SaturationFunctions make() const
    {
        SimulatorData& data = SimulatorData::instance();
        return SaturationFunctions(fluid, data, data.arrays);
    }

    // Saturations of gas, oil and water as unknowns 0, 1 and 2.
    static std::vector<ADscalar> saturations(double sg, double so, double sw)
    {
        std::vector<ADscalar> s(3);
        s[kGas] = sg;
        s[kOil] = so;
        s[kWater] = sw;
        for (int p = 0; p < 3; ++p) s[p].makeIndependent(static_cast<std::uint64_t>(p));
        return s;
    }

    FluidData fluid;
};

// Central differences of relPermValues in each saturation.
void expectDerivativesMatch(SaturationFunctions& f, double sg, double so, double sw, double tol = 1e-7)
{
    std::vector<ADscalar> s(3), kr(3);
    s[kGas] = sg;
    s[kOil] = so;
    s[kWater] = sw;
    for (int p = 0; p < 3; ++p) s[p].makeIndependent(static_cast<std::uint64_t>(p));
    f.computeRelPerms(s.data(), kr.data());
    const double h = 1e-7;
    const std::vector<double> at = {sg, so, sw};
    std::vector<double> k(3);
    f.relPermValues(at, k);
    for (int v = 0; v < 3; ++v) {
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(kr[p].value, k[p]) << "phase " << p;
            auto value = [&](double t) {
                std::vector<double> s3 = at, k3(3);
                s3[static_cast<std::size_t>(v)] = t;
                f.relPermValues(s3, k3);
                return k3[static_cast<std::size_t>(p)];
            };
            EXPECT_TRUE(trux_test::derivativeMatches(kr[p].derivative(static_cast<std::uint64_t>(v)), value,
                                                     at[static_cast<std::size_t>(v)], h, tol))
                << "phase " << p << " by saturation " << v << " at (" << sg << ", " << so << ", " << sw << ")";
        }
    }
}

} // namespace

TEST_F(SaturationFunctionsTest, StoneOneHandComputed)
{
    SaturationFunctions f = make();
    // Sg 0.2, So 0.45, Sw 0.35, Sorw 0.2, Sorg 0.1:
    //   krow = 0.55, krog = 0.6, alpha = 1 - 0.2 / 0.7 = 5 / 7,
    //   Som = 5/7 * 0.2 + 2/7 * 0.1 = 1.2 / 7, H = 1 / (1 - 0.2 - 1.2 / 7) = 7 / 4.4,
    //   So* = (0.45 - 1.2 / 7) H, Sw* = 0.15 H, Sg* = 0.2 H,
    //   normalised by krog(Sg = 0) = 1.
    const double h = 7.0 / 4.4;
    const double expected =
        ((0.45 - 1.2 / 7.0) * h) * 0.55 * 0.6 / (1.0 * (1 - 0.15 * h) * (1 - 0.2 * h));
    EXPECT_NEAR(expected, 0.28173134328358207, 1e-12);
    std::vector<ADscalar> s = saturations(0.2, 0.45, 0.35), kr(3);
    f.computeRelPerms(s.data(), kr.data());
    EXPECT_NEAR(kr[kOil].value, expected, 1e-14);
    EXPECT_NEAR(kr[kWater].value, 0.1, 1e-15);
    EXPECT_NEAR(kr[kGas].value, 0.2 / 0.3 * 0.1, 1e-15);
    std::vector<double> values(3);
    f.relPermValues({0.2, 0.45, 0.35}, values);
    EXPECT_EQ(values[kOil], kr[kOil].value);
    expectDerivativesMatch(f, 0.2, 0.45, 0.35);
}

// Both two-phase tables are measured at connate water: the gas-oil table's
// oil stops flowing at oil saturation 1 - Swc - Sg, not 1 - Sg.  Water-oil
// Swc 0.2, Sorw 0.2; gas-oil oil immobile from Sg 0.5, i.e. So 0.3.
TEST_F(SaturationFunctionsTest, StoneResidualOilOfTheGasOilTableIsAtConnateWater)
{
    fluid.waterOilTable.loadRows({0.2, 0.0, 1.0, 0.0, 0.8, 1.0, 0.0, 0.0});
    fluid.gasOilTable.loadRows({0.0, 0.0, 1.0, 0.0, 0.5, 1.0, 0.0, 0.0});
    SaturationFunctions f = make();
    struct Case {
        double sg, so, sw, kro;
    };
    // alpha = 1 - Sg / 0.5, Som = alpha 0.2 + (1 - alpha) 0.3, H = 1 / (0.8 - Som),
    // kro = (So - Som) H krow krog / ((1 - (Sw - 0.2) H) (1 - Sg H)).
    auto stone = [](double sg, double so, double sw) {
        const double alpha = 1.0 - sg / 0.5;
        const double som = alpha * 0.2 + (1.0 - alpha) * 0.3;
        const double h = 1.0 / (0.8 - som);
        const double krow = 1.0 - (sw - 0.2) / 0.6;
        const double krog = 1.0 - sg / 0.5;
        return (so - som) * h * krow * krog / ((1.0 - (sw - 0.2) * h) * (1.0 - sg * h));
    };
    const Case cases[] = {
        // Oil that both tables call mobile (the residual taken as 1 - Sg,
        // 0.5 here, made Som 0.45 and this oil immobile).
        {0.25, 0.45, 0.3, 0.3395061728395062},
        {0.1, 0.6, 0.3, stone(0.1, 0.6, 0.3)},
        {0.4, 0.35, 0.25, stone(0.4, 0.35, 0.25)},
        // At the end of the gas-oil table alpha is 0 and Som the residual.
        {0.5, 0.3, 0.2 + 1e-9, 0.0},
    };
    for (const Case& c : cases) {
        std::vector<ADscalar> s = saturations(c.sg, c.so, c.sw), kr(3);
        f.computeRelPerms(s.data(), kr.data());
        EXPECT_NEAR(kr[kOil].value, c.kro, 1e-5) << "Sg " << c.sg << " So " << c.so << " Sw " << c.sw;
        if (c.kro > 0.0) expectDerivativesMatch(f, c.sg, c.so, c.sw);
    }
}

TEST_F(SaturationFunctionsTest, ThreePhaseDerivativesMatchFiniteDifferences)
{
    SaturationFunctions f = make();
    const double points[][3] = {
        // sg, so, sw
        {0.05, 0.6, 0.35}, {0.1, 0.45, 0.45}, {0.42, 0.33, 0.25}, {0.25, 0.5, 0.25}, {0.61, 0.17, 0.22},
        {0.2, 0.3, 0.85},   // beyond the water-oil table: constant krow, krw
        {0.75, 0.05, 0.21}, // beyond the gas-oil table
        {0.31, 0.3, 0.2 + 1e-6},
    };
    for (const auto& p : points) expectDerivativesMatch(f, p[0], p[1], p[2]);
}

TEST_F(SaturationFunctionsTest, ThreePhaseBranches)
{
    SaturationFunctions f = make();
    std::vector<ADscalar> kr(3);
    // No gas (below 1e-12): krow of the water-oil table with its slope.
    for (double sg : {0.0, 1e-13}) {
        std::vector<ADscalar> s = saturations(sg, 0.6, 0.35);
        f.computeRelPerms(s.data(), kr.data());
        EXPECT_NEAR(kr[kOil].value, 0.55, 1e-15) << sg;
        EXPECT_NEAR(kr[kOil].derivative(kWater), -0.5 / 0.3, 1e-13) << sg;
        EXPECT_EQ(kr[kOil].derivative(kGas), 0.0);
        EXPECT_EQ(kr[kOil].derivative(kOil), 0.0);
    }
    // Just above the threshold Stone's model applies.
    {
        std::vector<ADscalar> s = saturations(1e-11, 0.5, 0.5);
        f.computeRelPerms(s.data(), kr.data());
        std::vector<double> v(3);
        f.relPermValues({1e-11, 0.5, 0.5}, v);
        EXPECT_EQ(kr[kOil].value, v[kOil]);
        // Near Sg = 0 the model meets the two-phase value krow.
        EXPECT_NEAR(kr[kOil].value, 0.8 - 0.5, 1e-9);
        EXPECT_NE(kr[kOil].derivative(kGas), 0.0);
    }
    // Water below its critical saturation: krow krog / krocw (here krow =
    // 0.8, the water-oil table's first value, and krocw = krog(0) = 1).
    for (double sg : {1e-12, 0.2}) {
        std::vector<ADscalar> s = saturations(sg, 0.7, 0.15);
        f.computeRelPerms(s.data(), kr.data());
        EXPECT_NEAR(kr[kOil].value, 0.8 * (1.0 - sg * 2.0), 1e-14) << sg;
        EXPECT_NEAR(kr[kOil].derivative(kGas), -1.6, 1e-13) << sg;
        EXPECT_EQ(kr[kOil].derivative(kWater), 0.0);
    }
    // So below Som: no mobile oil, zero derivatives (Sg 0.05: Som 0.193).
    // At Sg = 1 - Swc - Sorg = 0.7 alpha is 0, Som = Sorg and So = 1 - Sw -
    // Sg <= Sorg.
    for (const auto& p : std::vector<std::vector<double>>{{0.05, 0.15, 0.8}, {0.7, 0.1, 0.2}}) {
        std::vector<ADscalar> s = saturations(p[0], p[1], p[2]);
        f.computeRelPerms(s.data(), kr.data());
        EXPECT_EQ(kr[kOil].value, 0.0);
        EXPECT_TRUE(kr[kOil].isConstant());
    }
}

TEST_F(SaturationFunctionsTest, TwoPhaseRunsReadOnlyTheirTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<ADscalar> kr(3);

    // Water-oil run: water 0, oil 1; the gas-oil table is never read.
    setPhaseIndices(-1, 1, 0);
    fluid.gasOilTable.loadRows({nan, nan, nan, nan, nan, nan, nan, nan});
    {
        SaturationFunctions f = make();
        std::vector<ADscalar> s(2);
        s[0] = 0.35;
        s[0].makeIndependent(0);
        s[1] = 0.65;
        s[1].makeIndependent(1);
        f.computeRelPerms(s.data(), kr.data());
        EXPECT_NEAR(kr[0].value, 0.1, 1e-15);
        EXPECT_NEAR(kr[1].value, 0.55, 1e-15);
        EXPECT_NEAR(kr[0].derivative(0), 0.2 / 0.3, 1e-13);
        EXPECT_NEAR(kr[1].derivative(0), -0.5 / 0.3, 1e-13);
        std::vector<double> v(2);
        f.relPermValues({0.35, 0.65}, v);
        EXPECT_EQ(v[1], kr[1].value);
        std::vector<ADscalar> pc(2);
        f.computeCapillaryPressures(s.data(), pc.data());
        EXPECT_NEAR(pc[0].value, 1.5, 1e-15);
        EXPECT_EQ(pc[1].value, 0.0);
    }

    // Gas-oil run: gas 0, oil 1; the water-oil table is never read.
    setPhaseIndices(0, 1, -1);
    fluid.gasOilTable.loadRows(kGasOil);
    fluid.waterOilTable.loadRows({nan, nan, nan, nan, nan, nan, nan, nan});
    {
        SaturationFunctions f = make();
        std::vector<ADscalar> s(2);
        s[0] = 0.15;
        s[0].makeIndependent(0);
        s[1] = 0.85;
        f.computeRelPerms(s.data(), kr.data());
        EXPECT_NEAR(kr[0].value, 0.05, 1e-15);
        EXPECT_NEAR(kr[1].value, 0.7, 1e-15);
        EXPECT_NEAR(kr[1].derivative(0), -2.0, 1e-13);
        std::vector<double> v(2);
        f.relPermValues({0.15, 0.85}, v);
        EXPECT_EQ(v[1], kr[1].value);
    }
}

TEST_F(SaturationFunctionsTest, CapillaryPressures)
{
    SaturationFunctions f = make();
    std::vector<ADscalar> pc(3);
    pc[kOil] = 7.0;
    pc[kOil].makeIndependent(5);
    std::vector<ADscalar> s = saturations(0.15, 0.5, 0.35);
    f.computeCapillaryPressures(s.data(), pc.data());
    EXPECT_NEAR(pc[kGas].value, 0.25, 1e-15);
    EXPECT_NEAR(pc[kGas].derivative(kGas), 0.5 / 0.3, 1e-13);
    EXPECT_NEAR(pc[kWater].value, 1.5, 1e-15);
    EXPECT_NEAR(pc[kWater].derivative(kWater), -1.0 / 0.3, 1e-13);
    EXPECT_EQ(pc[kOil].value, 0.0);
    EXPECT_TRUE(pc[kOil].isConstant());

    // Beyond the tables: end values as constants.
    s = saturations(0.9, 0.1, 0.1);
    f.computeCapillaryPressures(s.data(), pc.data());
    EXPECT_EQ(pc[kGas].value, 1.5);
    EXPECT_TRUE(pc[kGas].isConstant());
    EXPECT_EQ(pc[kWater].value, 2.0);
    EXPECT_TRUE(pc[kWater].isConstant());
}

TEST_F(SaturationFunctionsTest, CopyOwnsItsTables)
{
    SaturationFunctions f = make();
    SaturationFunctions g(f);
    EXPECT_NE(f.waterOilTable, g.waterOilTable);
    EXPECT_NE(f.gasOilTable, g.gasOilTable);
    EXPECT_EQ(f.waterOilTable->saturation, g.waterOilTable->saturation);
    g.waterOilTable->saturation[0] = 0.0;
    EXPECT_EQ(f.waterOilTable->saturation[0], 0.2);
    EXPECT_FALSE(g.jFunctionEnabled);
    EXPECT_EQ(g.permeabilityInput, nullptr);
    EXPECT_EQ(g.oilAtConnateWater, f.oilAtConnateWater);
}

// COREY writes 1 at the start of both oil curves whatever its fifth number
// (stored as the water-oil krOilAtCritical): three-phase oil must not jump
// when gas appears, for any water saturation.
TEST_F(SaturationFunctionsTest, StoneIsContinuousAcrossTheGasThreshold)
{
    fluid.gasOilTable = RelPermTable();
    fluid.gasOilTable.resize(11);
    fluid.gasOilTable.makeCoreyTable(2.0, 2.0, 0.05, 0.2, 0.8);
    fluid.waterOilTable = RelPermTable();
    fluid.waterOilTable.resize(11);
    fluid.waterOilTable.makeCoreyTable(2.0, 3.0, 0.2, 0.15, 0.8);
    ASSERT_EQ(fluid.waterOilTable.krOilAtCritical, 0.8);
    SaturationFunctions f = make();
    EXPECT_EQ(f.oilAtConnateWater, 1.0);
    for (double sw : {0.2, 0.3, 0.45, 0.6}) {
        std::vector<double> below(3), above(3);
        f.relPermValues({1e-13, 1.0 - sw - 1e-13, sw}, below);
        f.relPermValues({2e-12, 1.0 - sw - 2e-12, sw}, above);
        EXPECT_NEAR(above[kOil], below[kOil], 1e-10) << sw;
        EXPECT_GT(below[kOil], 0.0);
    }
    // And at connate water the three-phase value meets the gas-oil one.
    std::vector<double> v(3);
    f.relPermValues({0.3, 0.5, 0.2}, v);
    std::vector<double> w(3);
    f.relPermValues({0.3, 0.5 + 1e-9, 0.2 - 1e-9}, w);
    EXPECT_NEAR(v[kOil], w[kOil], 1e-7);
}

// Three-phase oil has no jump anywhere: not at the water-oil table's
// critical saturation, where its oil curve (0.8 here, and still falling
// below it as SPE9's does) need not meet the gas-oil one (1 at Sg = 0), and
// not where gas appears, on either side of that saturation.  A jump there
// made two neighbouring cells trade water across the critical saturation at
// every Newton iteration.
TEST_F(SaturationFunctionsTest, ThreePhaseOilIsContinuousAtTheCriticalWaterSaturation)
{
    for (const bool falling : {false, true}) {
        SCOPED_TRACE(falling ? "oil curve falling below the critical saturation" : "flat below it");
        if (falling) fluid.waterOilTable.loadRows({0.1, 0.0, 0.9, 3.0, 0.2, 0.0, 0.8, 2.0, 0.5, 0.2, 0.3, 1.0,
                                                   0.8, 0.6, 0.0, 0.0});
        SaturationFunctions f = make();
        const double swc = fluid.waterOilTable.criticalSaturation;
        ASSERT_EQ(swc, 0.2);
        const double d = 1e-10;
        for (double sg : {1e-6, 0.05, 0.2, 0.4}) {
            std::vector<double> below(3), above(3);
            f.relPermValues({sg, 1.0 - sg - (swc - d), swc - d}, below);
            f.relPermValues({sg, 1.0 - sg - (swc + d), swc + d}, above);
            EXPECT_NEAR(below[kOil], above[kOil], 1e-8) << "Sg " << sg;
            EXPECT_GT(below[kOil], 0.0);
        }
        for (double sw : {0.12, 0.15, 0.25, 0.35}) {
            std::vector<double> without(3), with(3);
            f.relPermValues({0.0, 1.0 - sw, sw}, without);
            f.relPermValues({2e-12, 1.0 - sw - 2e-12, sw}, with);
            EXPECT_NEAR(with[kOil], without[kOil], 1e-10) << "Sw " << sw;
        }
        for (double sw : {0.12, 0.15, 0.19}) expectDerivativesMatch(f, 0.2, 0.8 - sw, sw);
    }
}

// Tables that disagree at connate water are reported once, naming both values.
TEST_F(SaturationFunctionsTest, DisagreeingEndPointsAreReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            SaturationFunctions f = make();
            SaturationFunctions g = make();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^Warning: the oil relative permeability at connate water is 0\\.8 in the water-oil table \\(SWOF or "
        "COREY\\) but 1 at zero gas saturation in the gas-oil table \\(SGOF or COREY\\); three-phase oil is "
        "normalised by 1\\.\n$");
    // Agreeing tables say nothing.
    fluid.waterOilTable.loadRows({0.2, 0.0, 1.0, 2.0, 0.5, 0.2, 0.3, 1.0, 0.8, 0.6, 0.0, 0.0});
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            SaturationFunctions f = make();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^$");
}

// A phase of the run without its two-phase table is refused by keyword (the
// fluid models check when they are built).
TEST_F(SaturationFunctionsTest, MissingTableIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    fluid.gasOilTable = RelPermTable();
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            make().checkTables();
        },
        ::testing::ExitedWithCode(1), "The gas-oil saturation table \\(SGOF or COREY\\) has no rows");
    fluid.gasOilTable.loadRows(kGasOil);
    fluid.waterOilTable.loadRows({0.2, 0.0});  // fewer than four values: no row
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            make().checkTables();
        },
        ::testing::ExitedWithCode(1), "The water-oil saturation table \\(SWOF or COREY\\) has no rows");
}

// ---------------------------------------------------------------------------
// J-function

class JFunctionTest : public SaturationFunctionsTest {
protected:
    void SetUp() override
    {
        SaturationFunctionsTest::SetUp();
        SimulatorData& data = SimulatorData::instance();
        data.grid.VOLUME = {8.0, 10.0};
        data.arrays.PERMX = {100.0, 400.0};
        data.arrays.PERMY = {200.0, 400.0};
        data.arrays.PERMZ = {50.0, 400.0};
        fluid.jfuncGiven = true;
        fluid.jfuncPhase = "BOTH";
        fluid.jfuncWaterOil = {2.0, 3.0};
        fluid.jfuncGasOil = {5.0, 7.0};
        fluid.jfuncPorosityPower = 0.5;
        fluid.jfuncPermeabilityPower = 0.5;
        fluid.jfuncDirection = "XZ";
        row.assign(static_cast<size_t>(GlobalCounts::propertyCount), ADscalar(0.0));
        for (int p = 0; p < 3; ++p) row[L::PC_COEF + p] = 1.0;
    }

    // Porosity phi of cell 0 (bulk volume 8).
    void setPorosity(double phi)
    {
        row[L::PV] = phi * 8.0;
        row[L::PV].makeIndependent(0);
    }

    std::vector<ADscalar> row;
};

TEST_F(JFunctionTest, FactorOfTheXzDirection)
{
    SaturationFunctions f = make();
    setPorosity(0.25);
    f.applyJFunction(row.data(), 0);
    const double factor = 0.5 / std::sqrt(75.0);
    EXPECT_NEAR(row[L::PC_COEF + kWater].value, factor * 2.0, 1e-15);
    EXPECT_NEAR(row[L::PC_COEF + kGas].value, factor * 5.0, 1e-15);
    EXPECT_TRUE(row[L::PC_COEF + kWater].isConstant());
    EXPECT_TRUE(row[L::PC_COEF + kGas].isConstant());
    EXPECT_EQ(row[L::PC_COEF + kOil].value, 1.0);
}

TEST_F(JFunctionTest, DirectionsAndPowers)
{
    struct Case {
        const char* direction;
        double k;
    };
    const Case cases[] = {{"X", 100.0},  {"Y", 200.0},  {"Z", 50.0},           {"XY", 150.0},
                          {"YZ", 125.0}, {"XZ", 75.0},  {"XYZ", 350.0 / 3.0}};
    fluid.jfuncPorosityPower = 0.3;
    fluid.jfuncPermeabilityPower = 0.7;
    fluid.jfuncPhase = "WATER";
    for (const Case& c : cases) {
        fluid.jfuncDirection = c.direction;
        SaturationFunctions f = make();
        setPorosity(0.2);
        row[L::PC_COEF + kGas] = 1.0;
        f.applyJFunction(row.data(), 0);
        EXPECT_NEAR(row[L::PC_COEF + kWater].value, std::pow(0.2, 0.3) / std::pow(c.k, 0.7) * 2.0, 1e-15)
            << c.direction;
        EXPECT_EQ(row[L::PC_COEF + kGas].value, 1.0) << c.direction;
    }
}

TEST_F(JFunctionTest, PorosityOutsideTheUnitIntervalGivesZero)
{
    SaturationFunctions f = make();
    for (double phi : {0.0, 1.0, 1.5, -0.1}) {
        setPorosity(phi);
        f.applyJFunction(row.data(), 0);
        EXPECT_EQ(row[L::PC_COEF + kWater].value, 0.0) << phi;
        EXPECT_EQ(row[L::PC_COEF + kGas].value, 0.0) << phi;
    }
}

TEST_F(JFunctionTest, GasOnlyKeepsTheWaterCoefficient)
{
    fluid.jfuncPhase = "GAS";
    SaturationFunctions f = make();
    setPorosity(0.25);
    f.applyJFunction(row.data(), 0);
    EXPECT_EQ(row[L::PC_COEF + kWater].value, 1.0);
    EXPECT_NEAR(row[L::PC_COEF + kGas].value, 0.5 / std::sqrt(75.0) * 5.0, 1e-15);
}

TEST_F(JFunctionTest, PerCellAndSingleScalingValues)
{
    SaturationFunctions perCell = make();
    // Cell 1: bulk volume 10, porosity 0.3, k = 400.
    row[L::PV] = 3.0;
    perCell.applyJFunction(row.data(), 1);
    const double factor = std::sqrt(0.3) / 20.0;
    EXPECT_NEAR(row[L::PC_COEF + kWater].value, factor * 3.0, 1e-15);
    EXPECT_NEAR(row[L::PC_COEF + kGas].value, factor * 7.0, 1e-15);

    // One value applies to every cell.
    fluid.jfuncWaterOil = {4.0};
    fluid.jfuncGasOil = {6.0};
    SaturationFunctions single = make();
    single.applyJFunction(row.data(), 1);
    EXPECT_NEAR(row[L::PC_COEF + kWater].value, factor * 4.0, 1e-15);
    EXPECT_NEAR(row[L::PC_COEF + kGas].value, factor * 6.0, 1e-15);

    // A copy shares the input records.
    SaturationFunctions copy(perCell);
    EXPECT_EQ(copy.permeabilityInput, perCell.permeabilityInput);
    EXPECT_EQ(copy.gridInput, perCell.gridInput);
    EXPECT_EQ(copy.scalingInput, perCell.scalingInput);
}

// With inactive cells the pore volume and bulk volume belong to the active
// cell, and so must the permeability and scaling value: active cell 0 is
// full-grid cell 1 here.
TEST_F(JFunctionTest, InactiveCellsUseTheCellsOwnValues)
{
    SimulatorData& data = SimulatorData::instance();
    data.originalCellIndex = {1};
    data.grid.VOLUME = {10.0};  // compacted to the one active cell
    SaturationFunctions f = make();
    row[L::PV] = 3.0;  // porosity 0.3
    f.applyJFunction(row.data(), 0);
    // Full-grid cell 1: kx = kz = 400, scaling 3 (water) and 7 (gas).
    const double factor = std::sqrt(0.3) / 20.0;
    EXPECT_NEAR(row[L::PC_COEF + kWater].value, factor * 3.0, 1e-15);
    EXPECT_NEAR(row[L::PC_COEF + kGas].value, factor * 7.0, 1e-15);
    data.originalCellIndex.clear();
}

// The arrays are reached through their records: replacing them (as a region
// switch does) leaves nothing dangling, and the new values are used.
TEST_F(JFunctionTest, ReplacedArraysAreReadThroughTheirRecords)
{
    SaturationFunctions f = make();
    SimulatorData& data = SimulatorData::instance();
    data.arrays.PERMX = std::vector<double>{25.0, 400.0};
    data.arrays.PERMZ = std::vector<double>{25.0, 400.0};
    data.grid.VOLUME = std::vector<double>{8.0, 10.0};
    fluid.jfuncWaterOil = std::vector<double>{4.0, 3.0};
    setPorosity(0.25);
    f.applyJFunction(row.data(), 0);
    EXPECT_NEAR(row[L::PC_COEF + kWater].value, 0.5 / 5.0 * 4.0, 1e-15);
}

// "BOTH" in a run without water or without gas: the absent phase has no
// factor to write (its index is -1, which would address the PV entry just
// before PC_COEF); the pore volume stays as it was.
TEST_F(JFunctionTest, PhaseAbsentFromTheRunIsSkipped)
{
    struct Case {
        int gas, oil, water;
    };
    const Case cases[] = {{0, 1, -1}, {-1, 1, 0}};
    for (const Case& c : cases) {
        setCellPropertyLayout(2, 2, 2);
        setPhaseIndices(c.gas, c.oil, c.water);
        row.assign(static_cast<size_t>(GlobalCounts::propertyCount), ADscalar(0.0));
        for (int p = 0; p < 2; ++p) row[L::PC_COEF + p] = 1.0;
        SaturationFunctions f = make();
        setPorosity(0.25);
        f.applyJFunction(row.data(), 0);
        const double factor = 0.5 / std::sqrt(75.0);
        EXPECT_EQ(row[L::PV].value, 0.25 * 8.0) << c.gas;
        EXPECT_EQ(row[L::PV].derivative(0), 1.0) << c.gas;
        EXPECT_EQ(row[L::PC_COEF + c.oil].value, 1.0) << c.gas;
        if (c.gas >= 0) {
            EXPECT_NEAR(row[L::PC_COEF + c.gas].value, factor * 5.0, 1e-15);
        }
        if (c.water >= 0) {
            EXPECT_NEAR(row[L::PC_COEF + c.water].value, factor * 2.0, 1e-15);
        }
    }
    setCellPropertyLayout(3, 3, 2);
    setBlackOilPhaseIndices();
}

using JFunctionDeathTest = JFunctionTest;

TEST_F(JFunctionDeathTest, InputErrors)
{
    fluid.jfuncPhase = "OIL";
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            make();
        },
        ::testing::ExitedWithCode(1), "Error in JFUNC flag!");

    fluid.jfuncPhase = "BOTH";
    SimulatorData::instance().arrays.PERMZ.clear();
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            make();
        },
        ::testing::ExitedWithCode(1), "PERMX, PERMY, PERMZ input error!");
    SimulatorData::instance().arrays.PERMZ = {50.0, 400.0};

    fluid.jfuncDirection = "XX";
    SaturationFunctions f = make();
    setPorosity(0.25);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            f.applyJFunction(row.data(), 0);
        },
        ::testing::ExitedWithCode(1), "JFUNC keyword permeability direction error!");
}

// The phase word is checked again when a cell's factors are written.
TEST_F(JFunctionDeathTest, UnknownPhaseWordAtEvaluation)
{
    SaturationFunctions f = make();
    f.jFunctionPhases = "OIL";
    setPorosity(0.25);
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            f.applyJFunction(row.data(), 0);
        },
        ::testing::ExitedWithCode(1), "Error in JFUNC flag!\n");
}

// ---------------------------------------------------------------------------
// SPE1 (Odeh, 1981): gas-oil table of the paper, water immobile at its
// connate saturation 0.12.

TEST_F(SaturationFunctionsTest, Spe1TablesLoadAndInterpolate)
{
    const double sgof[][3] = {
        {0.0, 0.0, 1.0},     {0.001, 0.0, 1.0},    {0.02, 0.0, 0.997},   {0.05, 0.005, 0.980},
        {0.12, 0.025, 0.700}, {0.2, 0.075, 0.350}, {0.25, 0.125, 0.200}, {0.3, 0.190, 0.090},
        {0.4, 0.410, 0.021}, {0.45, 0.60, 0.010}, {0.5, 0.72, 0.001},   {0.6, 0.87, 0.0001},
        {0.7, 0.94, 0.0},    {0.88, 0.984, 0.0},
    };
    std::vector<double> record;
    for (const auto& r : sgof) record.insert(record.end(), {r[0], r[1], r[2], 0.0});
    fluid.gasOilTable = RelPermTable();
    fluid.gasOilTable.loadRows(record);
    fluid.waterOilTable = RelPermTable();
    fluid.waterOilTable.loadRows({0.12, 0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0});

    EXPECT_EQ(fluid.gasOilTable.rowCount, 14);
    EXPECT_EQ(fluid.gasOilTable.criticalSaturation, 0.02);
    EXPECT_EQ(fluid.gasOilTable.krOilAtCritical, 0.997);
    EXPECT_NEAR(fluid.gasOilTable.residualOilSaturation, 0.3, 1e-15);
    // Immobile water: every row is at or below zero.
    EXPECT_EQ(fluid.waterOilTable.criticalSaturation, 1.0);

    SaturationFunctions f = make();
    std::vector<ADscalar> kr(3);
    // Connate water, Sg 0.1: krg and kro straight from the gas-oil table.
    std::vector<ADscalar> s = saturations(0.1, 0.78, 0.12);
    f.computeRelPerms(s.data(), kr.data());
    EXPECT_NEAR(kr[kGas].value, 0.005 + 0.05 * 0.02 / 0.07, 1e-15);
    EXPECT_NEAR(kr[kOil].value, 0.98 - 0.05 * 0.28 / 0.07, 1e-14);
    EXPECT_NEAR(kr[kOil].derivative(kGas), -0.28 / 0.07, 1e-12);
    EXPECT_EQ(kr[kWater].value, 0.0);
    EXPECT_TRUE(kr[kWater].isConstant());
    // No free gas: oil at connate water is fully mobile.
    s = saturations(0.0, 0.88, 0.12);
    f.computeRelPerms(s.data(), kr.data());
    EXPECT_EQ(kr[kOil].value, 1.0);
    EXPECT_EQ(kr[kGas].value, 0.0);

    // Along the gas-oil table krg rises and kro falls.
    double lastKrg = -1.0, lastKro = 2.0;
    for (int i = 0; i <= 88; ++i) {
        const double sg = 0.01 * i + 1e-3;
        std::vector<double> v(3);
        f.relPermValues({sg, 0.88 - sg, 0.12}, v);
        EXPECT_GE(v[kGas], lastKrg);
        EXPECT_LE(v[kOil], lastKro);
        EXPECT_GE(v[kOil], 0.0);
        EXPECT_LE(v[kGas], 1.0);
        lastKrg = v[kGas];
        lastKro = v[kOil];
    }
}

namespace {

using Dense3 = ovrix::ADdense<3>;

// Saturations (entries by phase index) as dense numbers, phase p the
// cell's p-th unknown.
std::vector<Dense3> denseSaturations(const std::vector<double>& values)
{
    std::vector<Dense3> s(values.size(), Dense3(0.0));
    for (std::size_t p = 0; p < values.size(); ++p) {
        s[p] = Dense3(values[p]);
        s[p].d[p] = 1.0;
    }
    return s;
}

void expectSameBits(const Dense3& a, const Dense3& b, const std::string& where)
{
    EXPECT_EQ(a.value, b.value) << where;
    for (int u = 0; u < 3; ++u) EXPECT_EQ(a.d[u], b.d[u]) << where << ", unknown " << u;
}

// relPermsAndCapillaryPressuresOf against relPermsOf and
// capillaryPressuresOf called apart, at each saturation set.
void expectOneCallMatchesTwo(const SaturationFunctions& f, const std::vector<std::vector<double>>& states,
                             const std::string& run)
{
    for (const std::vector<double>& state : states) {
        const std::vector<Dense3> s = denseSaturations(state);
        const std::size_t np = state.size();
        std::vector<Dense3> kr(np, Dense3(-9.0)), pc(np, Dense3(-9.0)), krApart(np, Dense3(-9.0)),
            pcApart(np, Dense3(-9.0));
        RelPermTemporaries<Dense3> w, wApart;
        f.relPermsAndCapillaryPressuresOf(s.data(), kr.data(), pc.data(), w);
        f.relPermsOf(s.data(), krApart.data(), wApart);
        f.capillaryPressuresOf(s.data(), pcApart.data());
        std::string where = run + " at";
        for (double v : state) where += " " + std::to_string(v);
        for (std::size_t p = 0; p < np; ++p) {
            expectSameBits(kr[p], krApart[p], where + ", kr of phase " + std::to_string(p));
            expectSameBits(pc[p], pcApart[p], where + ", pc of phase " + std::to_string(p));
        }
    }
}

}  // namespace

TEST_F(SaturationFunctionsTest, RelPermsAndCapillaryPressuresInOneCallMatchTheCallsApart)
{
    // Three phases (entries gas, oil, water): inside both tables, on table
    // rows, below connate water, without gas, beyond both tables' ends.
    {
        SaturationFunctions f = make();
        const std::vector<std::vector<double>> states = {
            {0.15, 0.5, 0.35}, {0.3, 0.2, 0.5}, {0.1, 0.75, 0.15}, {0.0, 0.6, 0.4},
            {0.9, 0.0, 0.1}, {0.05, 0.0, 0.95}, {0.4, 0.4, 0.2}};
        expectOneCallMatchesTwo(f, states, "three phases");
    }
    // Water-oil run: water 0, oil 1.
    setPhaseIndices(-1, 1, 0);
    {
        SaturationFunctions f = make();
        const std::vector<std::vector<double>> states = {{0.35, 0.65}, {0.5, 0.5}, {0.1, 0.9}, {0.95, 0.05}};
        expectOneCallMatchesTwo(f, states, "water-oil");
        // The water-oil functions of the dead-oil evaluation, in one call
        // and apart.
        for (const std::vector<double>& state : states) {
            const std::vector<Dense3> s = denseSaturations(state);
            Dense3 krw(-9.0), kro(-9.0), pcw(-9.0), krwApart(-9.0), kroApart(-9.0), pcwApart(-9.0);
            f.waterOilRelPermsAndCapillaryPressure(s[0], krw, kro, pcw);
            f.waterOilRelPerms(s[0], krwApart, kroApart);
            f.waterCapillaryPressure(s[0], pcwApart);
            const std::string where = "water-oil functions at sw " + std::to_string(state[0]);
            expectSameBits(krw, krwApart, where + ", krw");
            expectSameBits(kro, kroApart, where + ", kro");
            expectSameBits(pcw, pcwApart, where + ", pcw");
        }
    }
    // Gas-oil run: gas 0, oil 1.
    setPhaseIndices(0, 1, -1);
    {
        SaturationFunctions f = make();
        expectOneCallMatchesTwo(f, {{0.15, 0.85}, {0.3, 0.7}, {0.0, 1.0}, {0.8, 0.2}}, "gas-oil");
    }
}
