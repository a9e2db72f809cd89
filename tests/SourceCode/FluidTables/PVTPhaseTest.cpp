// Black-oil phase tables: loading from the PVT keywords, the derived grid
// columns, look-ups with derivatives and the saturated / undersaturated
// property evaluations, checked against hand-computed values and finite
// differences; the SPE1 tables (Odeh, 1981) as a realistic case.

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FluidTables/DenseCellRow.h"
#include "FluidTables/PVTPhase.h"
#include "FluidTables/TableInterpolation.h"
#include "Layout/GlobalCounts.h"
#include "FluidsTestSupport.h"
#include "ovrix/AD.h"
#include "FiniteDifference.h"

using ovrix::ADscalar;
using L = CellPropertyLayout;

namespace {

class PVTPhaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ovrix::ADworkspace::initializeThisThread(); }
    void SetUp() override
    {
        setCellPropertyLayout(3, 3, 1);
        setBlackOilPhaseIndices();
        row.assign(static_cast<size_t>(GlobalCounts::propertyCount), ADscalar(0.0));
    }

    // Cell row with pressure p (unknown 0) and the gas mass fraction of the
    // oil x (unknown 1); gas saturation sg.
    void setCell(double p, double x, double sg)
    {
        row[L::PRES] = p;
        row[L::PRES].makeIndependent(0);
        ADscalar& xo = row[L::XCP + kOil * 3 + kGas];
        xo = x;
        xo.makeIndependent(1);
        ADscalar& xoo = row[L::XCP + kOil * 3 + kOil];
        xoo = 1.0 - x;
        xoo.makeIndependent(1, -1.0);
        row[L::XCP + kGas * 3 + kGas] = 1.0;
        row[L::XCP + kWater * 3 + kWater] = 1.0;
        row[L::SAT + kGas] = sg;
    }

    std::vector<ADscalar> row;
};

std::vector<double> grid(double first, double step, int n)
{
    std::vector<double> p(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) p[i] = first + step * i;
    return p;
}

} // namespace

// ---------------------------------------------------------------------------
// Loading

TEST_F(PVTPhaseTest, PvtoRowsOfFour)
{
    PVTPhase oil(0);
    oil.saturatedOnly = true;
    oil.setTable({0.1, 100.0, 1.1, 1.2, 0.2, 200.0, 1.2, 1.0, 9.0, 9.0}, "PVTO");
    EXPECT_EQ(oil.rowCount, 2);
    EXPECT_EQ(oil.phase, kOil);
    EXPECT_EQ(oil.dissolvedIndex, 0);
    EXPECT_FALSE(oil.saturatedOnly);
    EXPECT_EQ(oil.columns[0], (std::vector<double>{100.0, 200.0}));
    EXPECT_EQ(oil.columns[1], (std::vector<double>{0.1, 0.2}));
    EXPECT_EQ(oil.columns[2], (std::vector<double>{1.2, 1.0}));
    EXPECT_EQ(oil.columns[3], (std::vector<double>{1.1, 1.2}));
}

TEST_F(PVTPhaseTest, PvtgRowsOfFour)
{
    PVTPhase gas(0);
    gas.setTable({100.0, 0.001, 0.01, 0.02, 200.0, 0.002, 0.005, 0.025}, "PVTG");
    EXPECT_EQ(gas.phase, kGas);
    EXPECT_EQ(gas.dissolvedIndex, 1);
    EXPECT_EQ(gas.columns[0], (std::vector<double>{100.0, 200.0}));
    EXPECT_EQ(gas.columns[1], (std::vector<double>{0.001, 0.002}));
    EXPECT_EQ(gas.columns[3], (std::vector<double>{0.01, 0.005}));
    EXPECT_EQ(gas.columns[2], (std::vector<double>{0.02, 0.025}));
}

// A dead table replacing a live one must not keep the live table's
// dissolved component: the undersaturated branch would then read the
// all-zero solution-ratio column.
TEST_F(PVTPhaseTest, DeadTablesClearTheDissolvedComponent)
{
    struct Case {
        const char* live;
        const char* dead;
        int rows;
    };
    const Case cases[] = {{"PVTO", "PVDO", 2}, {"PVTG", "PVDG", 2}, {"PVTO", "PVTW", 1}};
    for (const Case& c : cases) {
        PVTPhase p(0);
        p.setTable({0.1, 100.0, 1.1, 1.2, 0.2, 200.0, 1.2, 1.0}, c.live);
        ASSERT_GE(p.dissolvedIndex, 0);
        p.setTable({100.0, 1.1, 1.2, 200.0, 1.05, 1.3, 7.0}, c.dead);
        EXPECT_EQ(p.dissolvedIndex, -1) << c.dead;
        EXPECT_EQ(p.rowCount, c.rows) << c.dead;
        EXPECT_EQ(p.columns[1], std::vector<double>(c.rows, 0.0)) << c.dead;
    }
}

TEST_F(PVTPhaseTest, DeadOilAfterLiveOilIsEvaluatedAsSaturated)
{
    PVTPhase oil(0);
    oil.setTable({0.1, 100.0, 1.1, 1.2, 0.2, 200.0, 1.2, 1.0}, "PVTO");
    oil.setTable({100.0, 1.10, 2.0, 200.0, 1.05, 3.0}, "PVDO");
    const double densities[3] = {1.0, 800.0, 1000.0};
    // The grid reaches beyond the table, as a black-oil grid does.
    const std::vector<double> p = grid(100.0, 25.0, 9);
    PVTPhase copy(oil);
    copy.buildTables(9, p.data(), densities);
    setCell(150.0, 0.0, 0.0);  // no gas in the cell
    EXPECT_FALSE(copy.isUndersaturated(row.data()));
    double mu = 0.0;
    copy.computeViscosity(row.data(), mu);
    EXPECT_DOUBLE_EQ(mu, 2.5);
    ADscalar muAD;
    copy.computeViscosityAD(row.data(), muAD);
    EXPECT_DOUBLE_EQ(muAD.value, 2.5);
    EXPECT_NEAR(muAD.derivative(0), 0.01, 1e-15);
    EXPECT_EQ(muAD.derivative(1), 0.0);
}

TEST_F(PVTPhaseTest, Pvdo)
{
    PVTPhase oil(0);
    oil.setTable({100.0, 1.1, 1.2, 200.0, 1.05, 1.3, 7.0, 8.0}, "PVDO");
    EXPECT_EQ(oil.phase, kOil);
    EXPECT_EQ(oil.rowCount, 2);
    EXPECT_EQ(oil.columns[0], (std::vector<double>{100.0, 200.0}));
    EXPECT_EQ(oil.columns[3], (std::vector<double>{1.1, 1.05}));
    EXPECT_EQ(oil.columns[2], (std::vector<double>{1.2, 1.3}));
    EXPECT_EQ(oil.columns[1], (std::vector<double>{0.0, 0.0}));
}

TEST_F(PVTPhaseTest, Pvtw)
{
    PVTPhase water(0);
    water.setTable({250.0, 1.02, 4e-5, 0.5, 1e-5, 99.0}, "PVTW");
    EXPECT_EQ(water.phase, kWater);
    EXPECT_EQ(water.rowCount, 1);
    EXPECT_EQ(water.dissolvedIndex, -1);
    EXPECT_EQ(water.pressureReference, 250.0);
    EXPECT_EQ(water.volumeFactorReference, 1.02);
    EXPECT_EQ(water.compressibility, 4e-5);
    EXPECT_EQ(water.viscosityReference, 0.5);
    EXPECT_EQ(water.viscosibility, 1e-5);
    EXPECT_EQ(water.columns[0], (std::vector<double>{250.0}));
    EXPECT_EQ(water.columns[1], (std::vector<double>{0.0}));
    EXPECT_EQ(water.columns[3], (std::vector<double>{1.02}));
}

// A short record sets what it gives and leaves the other constants alone
// instead of reading beyond the record.
TEST_F(PVTPhaseTest, ShortPvtwIsNotReadPastItsEnd)
{
    PVTPhase water(0);
    water.viscosityReference = 0.7;
    water.viscosibility = 2e-6;
    const std::vector<double> three = {300.0, 1.01, 3e-5};
    water.setTable(three, "PVTW");
    EXPECT_EQ(water.pressureReference, 300.0);
    EXPECT_EQ(water.volumeFactorReference, 1.01);
    EXPECT_EQ(water.compressibility, 3e-5);
    EXPECT_EQ(water.viscosityReference, 0.7);
    EXPECT_EQ(water.viscosibility, 2e-6);
    EXPECT_EQ(water.rowCount, 1);

    PVTPhase empty(0);
    empty.setTable({}, "PVTW");
    EXPECT_EQ(empty.rowCount, 1);
    EXPECT_EQ(empty.columns[0], (std::vector<double>{0.0}));
}

TEST_F(PVTPhaseTest, UnknownKeywordChangesNothing)
{
    for (const char* word : {"pvto", "PVTO ", "SWOF", ""}) {
        PVTPhase p(0);
        p.saturatedOnly = true;
        p.setTable({0.1, 100.0, 1.1, 1.2, 0.2, 200.0, 1.2, 1.0}, word);
        EXPECT_EQ(p.rowCount, 0) << word;
        EXPECT_EQ(p.phase, -1) << word;
        EXPECT_EQ(p.dissolvedIndex, -1) << word;
        EXPECT_TRUE(p.saturatedOnly) << word;
        EXPECT_TRUE(p.columns[0].empty()) << word;
    }
}

TEST_F(PVTPhaseTest, DensityRecord)
{
    PVTPhase oil(0), water(0), gas(0);
    setSurfaceDensities({800.0, 1000.0, 1.0}, oil, water, gas);
    EXPECT_EQ(oil.surfaceDensity, 800.0);
    EXPECT_EQ(water.surfaceDensity, 1000.0);
    EXPECT_EQ(gas.surfaceDensity, 1.0);

    // Short records: only the given densities change.
    setSurfaceDensities({700.0}, oil, water, gas);
    EXPECT_EQ(oil.surfaceDensity, 700.0);
    EXPECT_EQ(water.surfaceDensity, 1000.0);
    EXPECT_EQ(gas.surfaceDensity, 1.0);
    setSurfaceDensities({}, oil, water, gas);
    EXPECT_EQ(oil.surfaceDensity, 700.0);
}

TEST_F(PVTPhaseTest, CopyAndAssignmentOfSaturatedOnly)
{
    PVTPhase a(2);
    a.saturatedOnly = true;
    a.surfaceDensity = 5.0;
    PVTPhase b(a);
    EXPECT_FALSE(b.saturatedOnly);
    EXPECT_EQ(b.surfaceDensity, 5.0);
    PVTPhase c(0);
    c.saturatedOnly = true;
    PVTPhase d(0);
    d.saturatedOnly = false;
    c = d;
    EXPECT_TRUE(c.saturatedOnly);
}

TEST_F(PVTPhaseTest, InertSlots)
{
    PVTPhase p(0);
    p.setTable({250.0, 1.02, 4e-5, 0.5, 1e-5}, "PVTW");
    EXPECT_EQ(p.computeFugacities(row.data()), -1);
    double mu = 42.0;
    p.computeViscosityFromState(1.0, 2.0, nullptr, nullptr, mu);
    EXPECT_EQ(mu, 42.0);
    double rho = 43.0;
    p.computeDensity(1.0, 2.0, nullptr, rho);
    EXPECT_EQ(rho, 43.0);
    row[L::ENTHALPY + kWater] = 3.0;
    row[L::ENTHALPY + kWater].makeIndependent(2);
    p.resetEnthalpy(row.data());
    EXPECT_EQ(row[L::ENTHALPY + kWater].value, 0.0);
    EXPECT_TRUE(row[L::ENTHALPY + kWater].isConstant());
    row[L::ENTHALPY + kWater] = 3.0;
    p.resetEnthalpyAlt(row.data());
    EXPECT_EQ(row[L::ENTHALPY + kWater].value, 0.0);
    const ADscalar z = p.zeroValue();
    EXPECT_EQ(z.value, 0.0);
    EXPECT_TRUE(z.isConstant());
}

// ---------------------------------------------------------------------------
// Look-ups

TEST_F(PVTPhaseTest, ConstantExtrapolationLookups)
{
    PVTPhase p(0);
    const std::vector<double> x = {10.0, 20.0, 40.0};
    const std::vector<double> y = {1.0, 3.0, 2.0};
    struct Case {
        double at;
        double value;
        double slope;
    };
    const Case cases[] = {
        {5.0, 1.0, 0.0},  {10.0, 1.0, 0.0},  // below and at the first row: constant
        {15.0, 2.0, 0.2}, {20.0, 3.0, 0.2},  // inner node: its own value, left slope
        {30.0, 2.5, -0.05},                  //
        {40.0, 2.0, 0.0}, {90.0, 2.0, 0.0},  // at and beyond the last row: constant
    };
    for (const Case& c : cases) {
        double v = -1.0;
        p.interpolate(x, y, &c.at, v, -1);
        EXPECT_NEAR(v, c.value, 1e-14) << c.at;
        ADscalar a(c.at);
        a.makeIndependent(3, 2.0);
        ADscalar out;
        p.interpolateAD(x, y, &a, out, -1);
        EXPECT_EQ(out.value, v);
        EXPECT_NEAR(out.derivative(3), 2.0 * c.slope, 1e-15) << c.at;
        EXPECT_EQ(out.isConstant(), c.slope == 0.0) << c.at;
    }
}

TEST_F(PVTPhaseTest, LinearExtrapolationLookups)
{
    PVTPhase p(0);
    const std::vector<double> x = {10.0, 20.0, 40.0, 50.0, 60.0};
    const std::vector<double> y = {1.0, 3.0, 2.0, 0.0, 0.0};
    struct Case {
        double at;
        int mode;
        double value;
        double slope;
    };
    const Case cases[] = {
        // Only rows 0..2 count: beyond row 1 the segment of rows 1 and 2 is
        // extended, also over the rows that follow.
        {30.0, 3, 2.5, -0.05},
        {45.0, 3, 1.75, -0.05},
        {70.0, 3, 0.5, -0.05},
        {15.0, 3, 2.0, 0.2},
        {0.0, 3, -1.0, 0.2},   // below: the first segment extended
        {10.0, 3, 1.0, 0.2},
        {70.0, 5, 0.0, 0.0},   // all rows count: the last segment extended
        {55.0, 5, 0.0, 0.0},
        {45.0, 9, 1.0, -0.2},  // mode beyond the table: as all rows
        {80.0, 9, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        double v = -9.0;
        p.interpolate(x, y, &c.at, v, c.mode);
        EXPECT_NEAR(v, c.value, 1e-14) << c.at << " mode " << c.mode;
        ADscalar a(c.at);
        a.makeIndependent(0);
        ADscalar out;
        p.interpolateLinearAD(x, y, &a, out, c.mode);
        EXPECT_EQ(out.value, v);
        EXPECT_NEAR(out.derivative(0), c.slope, 1e-15) << c.at << " mode " << c.mode;
    }
}

TEST_F(PVTPhaseTest, LookupDerivativesMatchFiniteDifferences)
{
    PVTPhase p(0);
    const std::vector<double> x = {1.0, 2.0, 4.0, 7.0, 11.0};
    const std::vector<double> y = {0.5, 0.9, 1.0, 0.7, 0.65};
    const double h = 1e-6;
    for (int mode : {-1, 3, 5}) {
        for (double at : {0.5, 1.5, 3.0, 5.5, 9.0, 12.0}) {
            if (mode < 0 && (at < 1.0 || at > 11.0)) continue;  // flat: checked elsewhere
            ADscalar a(at);
            a.makeIndependent(0);
            ADscalar out;
            p.interpolateAD(x, y, &a, out, mode);
            auto value = [&](double t) {
                double v = 0.0;
                p.interpolate(x, y, &t, v, mode);
                return v;
            };
            EXPECT_TRUE(trux_test::derivativeMatches(out.derivative(0), value, at, h, 1e-7)) << at << " mode " << mode;
        }
    }
}

using PVTPhaseDeathTest = PVTPhaseTest;

TEST_F(PVTPhaseDeathTest, ColumnsOfDifferentSizesEndTheRun)
{
    PVTPhase p(0);
    const std::vector<double> x = {1.0, 2.0, 3.0};
    const std::vector<double> y = {1.0, 2.0};
    const double at = 1.5;
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            double v;
            p.interpolate(x, y, &at, v, -1);
        },
        ::testing::ExitedWithCode(255),
        "\nInterpolation is failed\nArrays has different size\nFor programmers - see PVTPhase\n");
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            ADscalar a(1.5);
            ADscalar out;
            p.interpolateAD(x, y, &a, out, -1);
        },
        ::testing::ExitedWithCode(255), "Arrays has different size");
}

// ---------------------------------------------------------------------------
// Derived columns

TEST_F(PVTPhaseTest, DeadOilGridExtendsTheLastSegment)
{
    PVTPhase oil(0);
    oil.setTable({100.0, 1.10, 2.0, 200.0, 1.08, 2.5, 300.0, 1.05, 3.5}, "PVDO");
    const double rho[3] = {1.0, 800.0, 1000.0};
    const std::vector<double> p = {50.0, 150.0, 300.0, 400.0};
    oil.buildTables(4, p.data(), rho);
    EXPECT_TRUE(oil.saturatedOnly);
    EXPECT_EQ(oil.pressureReference, 300.0);
    EXPECT_EQ(oil.volumeFactorReference, 1.05);
    EXPECT_EQ(oil.viscosityReference, 3.5);
    EXPECT_EQ(oil.gridCount, 4);
    ASSERT_EQ(oil.columns.size(), 11u);
    EXPECT_EQ(oil.columns[4], p);
    const double b[] = {1.11, 1.09, 1.05, 1.02};
    const double mu[] = {1.75, 2.25, 3.5, 4.5};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(oil.columns[7][i], b[i], 1e-14) << i;
        EXPECT_NEAR(oil.columns[6][i], mu[i], 1e-14) << i;
        EXPECT_EQ(oil.columns[5][i], 0.0);
        // No dissolved gas: the saturated oil is all oil.
        EXPECT_EQ(oil.columns[8 + kGas][i], 0.0);
        EXPECT_EQ(oil.columns[8 + kOil][i], 1.0);
        EXPECT_EQ(oil.columns[8 + kWater][i], 0.0);
    }
}

TEST_F(PVTPhaseTest, LiveOilReferenceRowAndGrid)
{
    // Three saturated rows, then two undersaturated rows (falling factor).
    PVTPhase oil(0);
    oil.setTable({10.0, 100.0, 1.10, 1.5,    //
                  20.0, 200.0, 1.20, 1.2,    //
                  30.0, 300.0, 1.30, 1.0,    //
                  30.0, 400.0, 1.28, 1.1,    //
                  30.0, 500.0, 1.26, 1.2},
                 "PVTO");
    const double rho[3] = {0.8, 800.0, 1000.0};
    const std::vector<double> p = {50.0, 250.0, 300.0, 450.0};
    oil.buildTables(4, p.data(), rho);
    EXPECT_FALSE(oil.saturatedOnly);
    EXPECT_EQ(oil.pressureReference, 300.0);
    EXPECT_EQ(oil.volumeFactorReference, 1.30);
    EXPECT_EQ(oil.viscosityReference, 1.0);
    // Beyond the reference row the saturated segment 200-300 is extended,
    // not the undersaturated rows.
    const double rs[] = {5.0, 25.0, 30.0, 45.0};
    const double b[] = {1.05, 1.25, 1.30, 1.45};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(oil.columns[5][i], rs[i], 1e-12) << i;
        EXPECT_NEAR(oil.columns[7][i], b[i], 1e-12) << i;
        const double v = rs[i] * 0.8;
        EXPECT_NEAR(oil.columns[8 + kGas][i], v / (800.0 + v), 1e-15) << i;
        EXPECT_NEAR(oil.columns[8 + kOil][i], 800.0 / (800.0 + v), 1e-15) << i;
    }
}

TEST_F(PVTPhaseTest, FlatStepGivesLastRowAsReference)
{
    PVTPhase oil(0);
    oil.setTable({10.0, 100.0, 1.10, 1.5, 20.0, 200.0, 1.20, 1.2, 20.0, 300.0, 1.20, 1.0, 20.0, 400.0, 1.19, 1.1},
                 "PVTO");
    const double rho[3] = {1.0, 800.0, 1000.0};
    const double p[1] = {150.0};
    oil.buildTables(1, p, rho);
    EXPECT_TRUE(oil.saturatedOnly);
    EXPECT_EQ(oil.pressureReference, 400.0);
}

TEST_F(PVTPhaseTest, WaterGrid)
{
    PVTPhase water(0);
    water.setTable({250.0, 1.02, 4e-5, 0.5, 1e-4}, "PVTW");
    const double rho[3] = {1.0, 800.0, 1000.0};
    const std::vector<double> p = {100.0, 250.0, 400.0};
    water.buildTables(3, p.data(), rho);
    EXPECT_TRUE(water.saturatedOnly);
    EXPECT_EQ(water.pressureReference, 250.0);
    // At the reference pressure exactly the reference values.
    EXPECT_EQ(water.columns[7][1], 1.02);
    EXPECT_EQ(water.columns[6][1], 0.5);
    for (int i : {0, 2}) {
        const double d = p[i] - 250.0;
        const double x = 4e-5 * d, y = -1e-4 * d;
        EXPECT_DOUBLE_EQ(water.columns[7][i], 1.02 / (1 + x + x * x / 2));
        EXPECT_DOUBLE_EQ(water.columns[6][i], 0.5 / (1 + y + y * y / 2));
        EXPECT_EQ(water.columns[5][i], 0.0);
    }
    for (int c = 0; c < 3; ++c) EXPECT_EQ(water.columns[8 + c], std::vector<double>(3, 0.0));
}

// ---------------------------------------------------------------------------
// Properties of a cell

namespace {

// Live oil of the LiveOilReferenceRowAndGrid test on a fine grid.
PVTPhase liveOil()
{
    PVTPhase input(0);
    input.setTable({10.0, 100.0, 1.10, 1.5,    //
                    20.0, 200.0, 1.20, 1.2,    //
                    30.0, 300.0, 1.30, 1.0,    //
                    30.0, 400.0, 1.28, 1.1,    //
                    30.0, 500.0, 1.26, 1.2},
                   "PVTO");
    input.surfaceDensity = 800.0;
    PVTPhase oil(input);
    const double rho[3] = {0.8, 800.0, 1000.0};
    const std::vector<double> p = grid(50.0, 10.0, 50);  // 50 .. 540
    oil.buildTables(50, p.data(), rho);
    return oil;
}

// Gas mass fraction of oil saturated at pressure p (100 <= p <= 300).
double saturatedGasFraction(double p)
{
    const double rs = 10.0 + (p - 100.0) * 0.1;
    const double v = rs * 0.8;
    return v / (800.0 + v);
}

} // namespace

TEST_F(PVTPhaseTest, SaturationThreshold)
{
    const PVTPhase oil = liveOil();
    // 1e-10 of gas: saturated, grid look-up at the cell pressure.
    setCell(150.0, 0.01, 1e-10);
    EXPECT_FALSE(oil.isUndersaturated(row.data()));
    EXPECT_NEAR(oil.propertyValue(row.data(), oil.volumeFactorReference, 3, 7), 1.15, 1e-12);
    // Exactly 1e-12: undersaturated.
    setCell(150.0, 0.01, 1e-12);
    EXPECT_TRUE(oil.isUndersaturated(row.data()));
}

TEST_F(PVTPhaseTest, UndersaturatedScaledAndShiftedForms)
{
    PVTPhase oil = liveOil();
    // Bubble point 200 (below the reference 300): scaled form,
    // s = 250 + 300 - 200 = 350, q = B(350) = 1.29, Yb = B_sat(200) = 1.2.
    setCell(250.0, saturatedGasFraction(200.0), 0.0);
    ADscalar b;
    oil.propertyAD(row.data(), b, oil.volumeFactorReference, 3, 7);
    EXPECT_NEAR(b.value, 1.29 * 1.2 / 1.30, 1e-12);
    EXPECT_NEAR(oil.propertyValue(row.data(), oil.volumeFactorReference, 3, 7), b.value, 1e-15);
    // Viscosity: q = mu(350) = 1.05, Yb = 1.2.
    double mu;
    oil.computeViscosity(row.data(), mu);
    EXPECT_NEAR(mu, 1.05 * 1.2 / 1.0, 1e-12);

    // Bubble point 300 = reference: s = P, so the keyword table's
    // undersaturated rows come back.
    setCell(400.0, saturatedGasFraction(300.0), 0.0);
    oil.propertyAD(row.data(), b, oil.volumeFactorReference, 3, 7);
    EXPECT_NEAR(b.value, 1.28, 1e-12);
    oil.computeViscosity(row.data(), mu);
    EXPECT_NEAR(mu, 1.1, 1e-12);

    // Bubble point 350, above the reference: shifted form q - (ref - Yb)
    // with s = 450 + 300 - 350 = 400, q = 1.28, Yb = B_sat(350) = 1.35
    // (the scaled form would give 1.28 * 1.35 / 1.30).
    setCell(450.0, saturatedGasFraction(350.0), 0.0);
    oil.propertyAD(row.data(), b, oil.volumeFactorReference, 3, 7);
    EXPECT_NEAR(b.value, 1.28 - (1.30 - 1.35), 1e-12);
    EXPECT_NEAR(oil.propertyValue(row.data(), oil.volumeFactorReference, 3, 7), b.value, 1e-15);
    // Viscosity: q = 1.1, Yb = mu_sat(350) = 1.0 - 50 * 0.002 = 0.9.
    oil.computeViscosity(row.data(), mu);
    EXPECT_NEAR(mu, 1.1 - (1.0 - 0.9), 1e-12);
}

// Oil that a Newton iterate holds below its bubble point without free gas
// follows the undersaturated branch extended below the bubble point, so a
// property of fixed composition has one slope through it (below it the
// saturated rows would give oil of fixed composition that shrinks as the
// pressure falls).  A table without undersaturated rows keeps the values of
// the bubble point on both sides.
TEST_F(PVTPhaseTest, UndersaturatedBranchGoesOnBelowTheBubblePoint)
{
    PVTPhase input(0);
    input.setTable({10.0, 100.0, 1.10, 1.5, 20.0, 200.0, 1.20, 1.2, 30.0, 300.0, 1.30, 1.0}, "PVTO");
    PVTPhase saturatedOnly(input);
    const double rho[3] = {0.8, 800.0, 1000.0};
    const std::vector<double> p = grid(50.0, 10.0, 50);
    saturatedOnly.buildTables(50, p.data(), rho);
    ASSERT_TRUE(saturatedOnly.saturatedOnly);
    const PVTPhase oil = liveOil();
    ASSERT_FALSE(oil.saturatedOnly);

    struct Case {
        const PVTPhase* table;
        double slopeB, slopeMu;  // of the branch (keyword rows 300 and 400)
    };
    // Bubble point 200 (B 1.2, viscosity 1.2), scaled by the reference row's
    // B 1.30 and viscosity 1.0.
    for (const Case c : {Case{&oil, -0.0002, 0.001}, Case{&saturatedOnly, 0.0, 0.0}}) {
        for (double pressure : {185.0, 199.5, 200.0, 200.5, 230.0}) {
            setCell(pressure, saturatedGasFraction(200.0), 0.0);
            ADscalar b, mu;
            c.table->propertyAD(row.data(), b, c.table->volumeFactorReference, 3, 7);
            c.table->propertyAD(row.data(), mu, c.table->viscosityReference, 2, 6);
            const double d = pressure - 200.0;
            EXPECT_NEAR(b.value, (1.30 + c.slopeB * d) * 1.2 / 1.30, 1e-12) << pressure;
            EXPECT_NEAR(b.derivative(0), c.slopeB * 1.2 / 1.30, 1e-12) << pressure;
            EXPECT_NEAR(mu.value, (1.0 + c.slopeMu * d) * 1.2, 1e-12) << pressure;
            EXPECT_NEAR(mu.derivative(0), c.slopeMu * 1.2, 1e-12) << pressure;
            EXPECT_EQ(b.value, c.table->propertyValue(row.data(), c.table->volumeFactorReference, 3, 7));
        }
    }
}

TEST_F(PVTPhaseTest, UndersaturatedDerivativesMatchFiniteDifferences)
{
    PVTPhase oil = liveOil();
    struct Point {
        double p, x;
    };
    // Bubble points near 150, 230 and 280, pressures between grid nodes.
    const Point points[] = {{173.0, saturatedGasFraction(151.3)},
                            {331.0, saturatedGasFraction(232.7)},
                            {468.0, saturatedGasFraction(284.1)}};
    const double hp = 1e-4, hx = 1e-8;
    for (const Point& pt : points) {
        for (int which : {0, 1}) {  // 0 volume factor, 1 viscosity
            const double ref = which == 0 ? oil.volumeFactorReference : oil.viscosityReference;
            const int a = which == 0 ? 3 : 2, g = which == 0 ? 7 : 6;
            setCell(pt.p, pt.x, 0.0);
            ADscalar y;
            oil.propertyAD(row.data(), y, ref, a, g);
            EXPECT_NEAR(y.value, oil.propertyValue(row.data(), ref, a, g), 1e-14);
            auto valueAt = [&](double p, double x) {
                setCell(p, x, 0.0);
                return oil.propertyValue(row.data(), ref, a, g);
            };
            const double dp = trux_test::centralDifference([&](double p) { return valueAt(p, pt.x); }, pt.p, hp);
            const double dx = trux_test::centralDifference([&](double x) { return valueAt(pt.p, x); }, pt.x, hx);
            EXPECT_TRUE(trux_test::matchesDifference(y.derivative(0), dp, 1e-7)) << pt.p << " " << which;
            EXPECT_TRUE(trux_test::matchesDifference(y.derivative(1), dx, 1e-5)) << pt.p << " " << which;
        }
    }
}

// The value-only and the derivative evaluations of an undersaturated cell
// form the shifted pressure P + pressureReference - Pb in the same order and
// so give the same value to the last bit.
TEST_F(PVTPhaseTest, UndersaturatedValueAndDerivativeFormsAgreeExactly)
{
    PVTPhase oil = liveOil();
    int cells = 0;
    for (double pb = 101.37; pb < 400.0; pb += 7.91) {
        for (double p = 103.1; p < 560.0; p += 13.37) {
            setCell(p, saturatedGasFraction(std::min(pb, 300.0)) * (pb / std::min(pb, 300.0)), 0.0);
            for (int which : {0, 1}) {
                const double ref = which == 0 ? oil.volumeFactorReference : oil.viscosityReference;
                const int a = which == 0 ? 3 : 2, g = which == 0 ? 7 : 6;
                ADscalar y;
                oil.propertyAD(row.data(), y, ref, a, g);
                ASSERT_EQ(y.value, oil.propertyValue(row.data(), ref, a, g))
                    << "p " << p << " pb " << pb << " " << which;
                ++cells;
            }
        }
    }
    EXPECT_GT(cells, 100);
}

// Gas with vaporised oil ("PVTG"): the volume factor falls over the whole
// table, so its last row is the reference row; a cell without oil is
// undersaturated and is read from the keyword table shifted by its
// saturation pressure (scaled form, the reference lying above it).
TEST_F(PVTPhaseTest, UndersaturatedGasWithVaporisedOil)
{
    PVTPhase input(0);
    input.setTable({100.0, 0.001, 0.010, 0.020,  //
                    200.0, 0.002, 0.006, 0.025,  //
                    300.0, 0.003, 0.004, 0.030},
                   "PVTG");
    input.surfaceDensity = 1.0;
    PVTPhase gas(input);
    const double rho[3] = {1.0, 800.0, 1000.0};
    const std::vector<double> p = grid(100.0, 10.0, 21);  // 100 .. 300
    gas.buildTables(21, p.data(), rho);
    EXPECT_TRUE(gas.saturatedOnly);
    EXPECT_EQ(gas.pressureReference, 300.0);
    EXPECT_EQ(gas.volumeFactorReference, 0.004);
    EXPECT_EQ(gas.viscosityReference, 0.030);

    // Oil mass fraction of gas saturated at 150 bar: Rv = 0.0015.
    const double v = 0.0015 * 800.0;
    const double x = v / (1.0 + v);
    auto setGasCell = [&](double pressure, double fraction) {
        row[L::PRES] = pressure;
        row[L::PRES].makeIndependent(0);
        ADscalar& xg = row[L::XCP + kGas * 3 + kOil];
        xg = fraction;
        xg.makeIndependent(1);
        row[L::XCP + kGas * 3 + kGas] = 1.0 - fraction;
        row[L::SAT + kOil] = 0.0;
    };
    setGasCell(120.0, x);
    ASSERT_TRUE(gas.isUndersaturated(row.data()));

    // Pb = 150, s = 120 + 300 - 150 = 270:
    //   B: q = 0.006 - 0.7 * 0.002 = 0.0046, Yb = 0.008, out = q Yb / 0.004;
    //   mu: q = 0.025 + 0.7 * 0.005 = 0.0285, Yb = 0.0225, out = q Yb / 0.030.
    ADscalar b, mu;
    gas.propertyAD(row.data(), b, gas.volumeFactorReference, 3, 7);
    gas.computeViscosityAD(row.data(), mu);
    EXPECT_NEAR(b.value, 0.0046 * 0.008 / 0.004, 1e-14);
    EXPECT_NEAR(mu.value, 0.0285 * 0.0225 / 0.030, 1e-14);
    // d/dP through q only: slope of the keyword table times Yb / ref.
    EXPECT_NEAR(b.derivative(0), -0.00002 * 0.008 / 0.004, 1e-15);
    EXPECT_NEAR(mu.derivative(0), 0.00005 * 0.0225 / 0.030, 1e-15);

    // Derivatives against central differences of the value form, at a
    // saturation pressure between grid nodes (about 153 bar).
    const double v2 = 0.00153 * 800.0;
    const double x2 = v2 / (1.0 + v2);
    const double h = 1e-7;
    for (int which : {0, 1}) {
        const double ref = which == 0 ? gas.volumeFactorReference : gas.viscosityReference;
        const int a = which == 0 ? 3 : 2, g = which == 0 ? 7 : 6;
        setGasCell(121.0, x2);
        ADscalar y;
        gas.propertyAD(row.data(), y, ref, a, g);
        EXPECT_EQ(y.value, gas.propertyValue(row.data(), ref, a, g));
        auto valueAt = [&](double p, double x) {
            setGasCell(p, x);
            return gas.propertyValue(row.data(), ref, a, g);
        };
        EXPECT_TRUE(trux_test::derivativeMatches(y.derivative(0), [&](double p) { return valueAt(p, x2); }, 121.0,
                                                 1e-4, 1e-8))
            << which;
        EXPECT_TRUE(trux_test::derivativeMatches(y.derivative(1), [&](double x) { return valueAt(121.0, x); }, x2, h,
                                                 1e-6))
            << which;
    }
}

TEST_F(PVTPhaseTest, CellDensityAndFractions)
{
    PVTPhase oil = liveOil();
    const double p = 234.0, x = 0.02;
    setCell(p, x, 0.3);  // saturated
    // Gas of the gas phase: mass fraction of the gas component 1.
    std::vector<ADscalar> fractions(2);
    oil.computeCellDensity(row.data(), fractions.data());
    const double b = 1.20 + 34.0 * 0.001;
    const double rho = 800.0 / b / (1.0 - x);
    EXPECT_NEAR(row[L::DENSITY + kOil].value, rho, 1e-10);
    EXPECT_EQ(row[L::MASS_DENSITY + kOil].value, row[L::DENSITY + kOil].value);
    // d rho / dP = -rho / B * dB/dP; d rho / dx = rho / (1 - x).
    EXPECT_NEAR(row[L::DENSITY + kOil].derivative(0), -rho / b * 0.001, 1e-10);
    EXPECT_NEAR(row[L::DENSITY + kOil].derivative(1), rho / (1.0 - x), 1e-9);
    EXPECT_NEAR(row[L::MASS_DENSITY + kOil].derivative(1), rho / (1.0 - x), 1e-9);

    // fractions[c] = saturated fraction of c at P times XCP(gas phase, c);
    // the grid column interpolates the fraction linearly between nodes.
    const double rs = 10.0 + (p - 100.0) * 0.1;
    const double exact = rs * 0.8 / (800.0 + rs * 0.8);
    double w;
    oil.saturatedFraction(p, kGas, w);
    EXPECT_NEAR(w, exact, 1e-6);
    EXPECT_NEAR(fractions[0].value, w * 1.0, 1e-15);
    EXPECT_NEAR(fractions[1].value, 0.0, 1e-14);  // XCP(gas, oil) is 0

    ADscalar simple(5.0);
    simple.makeIndependent(9);
    oil.computeDensitySimple(row.data(), simple);
    EXPECT_NEAR(simple.value, rho, 1e-10);
    EXPECT_EQ(simple.derivative(9), 1.0);  // derivatives untouched

    ADscalar pa(p), fa;
    pa.makeIndependent(0);
    oil.saturatedFractionAD(pa, kGas, fa);
    EXPECT_NEAR(fa.value, w, 1e-14);
    auto fraction = [&](double q) {
        double f = 0.0;
        oil.saturatedFraction(q, kGas, f);
        return f;
    };
    EXPECT_TRUE(trux_test::derivativeMatches(fa.derivative(0), fraction, p, 1e-3, 1e-9));
}

TEST_F(PVTPhaseTest, GridEndsAreConstant)
{
    PVTPhase oil = liveOil();
    for (double p : {50.0, 20.0, 540.0, 900.0}) {
        setCell(p, 0.0, 0.5);
        ADscalar mu;
        oil.computeViscosityAD(row.data(), mu);
        EXPECT_TRUE(mu.isConstant()) << p;
        EXPECT_EQ(mu.derivative(0), 0.0);
    }
}

// ---------------------------------------------------------------------------
// SPE1 (Odeh, 1981), converted to bar, sm3/sm3, rm3/sm3 and kg/m3.

namespace {

constexpr double kPsi = 0.0689475729;          // bar per psi
constexpr double kMscfPerStb = 178.107606679;  // sm3/sm3 per Mscf/stb
constexpr double kRbPerMscf = 0.00561458333;   // rm3/sm3 per rb/Mscf
constexpr double kLbPerFt3 = 16.0184634;       // kg/m3 per lb/ft3

// Saturated oil: Rs (Mscf/stb), p (psia), Bo, viscosity (cP).
const double kSaturatedOil[][4] = {
    {0.001, 14.7, 1.062, 1.04},   {0.0905, 264.7, 1.150, 0.975}, {0.180, 514.7, 1.207, 0.910},
    {0.371, 1014.7, 1.295, 0.830}, {0.636, 2014.7, 1.435, 0.695}, {0.775, 2514.7, 1.500, 0.641},
    {0.930, 3014.7, 1.565, 0.594}, {1.270, 4014.7, 1.695, 0.510}, {1.618, 5014.7, 1.827, 0.449},
};
// Undersaturated oil above the last bubble point, from the oil
// compressibility 1.3687e-5 1/psi and a viscosity rising 4.6e-5 per psi.
const double kOilCompressibility = 1.3687e-5;
const double kViscosityRise = 4.6e-5;
// Gas: p (psia), Bg (rb/Mscf), viscosity (cP).
const double kGasTable[][3] = {
    {14.7, 166.666, 0.0080}, {264.7, 12.093, 0.0096}, {514.7, 6.274, 0.0112}, {1014.7, 3.197, 0.0140},
    {2014.7, 1.614, 0.0189}, {2514.7, 1.294, 0.0208}, {3014.7, 1.080, 0.0228}, {4014.7, 0.811, 0.0268},
    {5014.7, 0.649, 0.0309}, {9014.7, 0.386, 0.0470},
};
const double kDensities[3] = {46.244, 62.238, 0.0647};  // oil, water, gas (lb/ft3)

std::vector<double> spe1Pvto()
{
    std::vector<double> v;
    for (const auto& r : kSaturatedOil) {
        v.insert(v.end(), {r[0] * kMscfPerStb, r[1] * kPsi, r[2], r[3]});
    }
    const auto& last = kSaturatedOil[8];
    for (double p : {7014.7, 9014.7}) {
        const double dp = p - last[1];
        v.insert(v.end(), {last[0] * kMscfPerStb, p * kPsi, last[2] * (1.0 - kOilCompressibility * dp),
                           last[3] * (1.0 + kViscosityRise * dp)});
    }
    return v;
}

std::vector<double> spe1Pvdg()
{
    std::vector<double> v;
    for (const auto& r : kGasTable) v.insert(v.end(), {r[0] * kPsi, r[1] * kRbPerMscf, r[2]});
    return v;
}

// SPE1's oil, gas and water tables and surface densities, as the PVTO, PVDG
// and PVTW keywords give them.
void loadSpe1Tables(PVTPhase& oilIn, PVTPhase& gasIn, PVTPhase& waterIn)
{
    oilIn.setTable(spe1Pvto(), "PVTO");
    gasIn.setTable(spe1Pvdg(), "PVDG");
    waterIn.setTable({4014.7 * kPsi, 1.029, 3.13e-6 / kPsi, 0.31, 0.0}, "PVTW");
    std::vector<double> densityRecord;
    for (double d : kDensities) densityRecord.push_back(d * kLbPerFt3);
    setSurfaceDensities(densityRecord, oilIn, waterIn, gasIn);
}

} // namespace

TEST_F(PVTPhaseTest, Spe1TablesLoadAndInterpolate)
{
    PVTPhase oilIn(0), gasIn(0), waterIn(0);
    loadSpe1Tables(oilIn, gasIn, waterIn);
    EXPECT_EQ(oilIn.rowCount, 11);
    EXPECT_EQ(gasIn.rowCount, 10);
    EXPECT_EQ(oilIn.dissolvedIndex, 0);
    EXPECT_EQ(gasIn.dissolvedIndex, -1);

    double rho[3];
    rho[kGas] = gasIn.surfaceDensity;
    rho[kOil] = oilIn.surfaceDensity;
    rho[kWater] = waterIn.surfaceDensity;
    const std::vector<double> p = grid(14.7 * kPsi, 250.0 * kPsi, 37);  // 14.7 .. 9014.7 psia
    PVTPhase oil(oilIn), gas(gasIn), water(waterIn);
    oil.buildTables(37, p.data(), rho);
    gas.buildTables(37, p.data(), rho);
    water.buildTables(37, p.data(), rho);

    // Reference rows: the last bubble point for oil, the last row for gas.
    EXPECT_FALSE(oil.saturatedOnly);
    EXPECT_NEAR(oil.pressureReference, 5014.7 * kPsi, 1e-12);
    EXPECT_EQ(oil.volumeFactorReference, 1.827);
    EXPECT_TRUE(gas.saturatedOnly);
    EXPECT_TRUE(water.saturatedOnly);

    // Grid nodes on table pressures reproduce the table.
    for (const auto& r : kSaturatedOil) {
        const double pr = r[1] * kPsi;
        double b;
        oil.interpolate(oil.columns[4], oil.columns[7], &pr, b, -1);
        EXPECT_NEAR(b, r[2], 1e-9) << r[1];
        double rs;
        oil.interpolate(oil.columns[4], oil.columns[5], &pr, rs, -1);
        EXPECT_NEAR(rs, r[0] * kMscfPerStb, 1e-7) << r[1];
    }
    // Saturated properties rise (Bo, Rs) or fall (viscosity, Bg) with
    // pressure; fractions stay in (0, 1) and ascend.
    for (int i = 1; i < 37; ++i) {
        EXPECT_GT(oil.columns[7][i], oil.columns[7][i - 1]);
        EXPECT_GT(oil.columns[5][i], oil.columns[5][i - 1]);
        EXPECT_LT(oil.columns[6][i], oil.columns[6][i - 1]);
        EXPECT_LT(gas.columns[7][i], gas.columns[7][i - 1]);
        EXPECT_GT(oil.columns[8 + kGas][i], oil.columns[8 + kGas][i - 1]);
        EXPECT_GT(oil.columns[8 + kGas][i], 0.0);
        EXPECT_LT(oil.columns[8 + kGas][i], 1.0);
        EXPECT_EQ(gas.columns[8 + kGas][i], 1.0);
    }

    // Saturated oil at its bubble point 2014.7 psia: reservoir density
    // (rho_o + Rs rho_g) / Bo.
    const double pb = 2014.7 * kPsi;
    const double rs = 0.636 * kMscfPerStb;
    double xg;
    oil.saturatedFraction(pb, kGas, xg);
    setCell(pb, xg, 0.2);
    oil.computeCellDensity(row.data(), nullptr);
    EXPECT_NEAR(row[L::DENSITY + kOil].value, (rho[kOil] + rs * rho[kGas]) / 1.435, 1e-8);
    EXPECT_GT(row[L::DENSITY + kOil].value, 500.0);
    EXPECT_LT(row[L::DENSITY + kOil].value, 800.0);

    // The same oil compressed to 3014.7 psia without free gas: scaled
    // undersaturated branch, Bo below its bubble-point value and the
    // viscosity above it.
    setCell(3014.7 * kPsi, xg, 0.0);
    ADscalar bo, mu;
    oil.propertyAD(row.data(), bo, oil.volumeFactorReference, 3, 7);
    oil.computeViscosityAD(row.data(), mu);
    const double shifted = 6014.7;
    const double qb = 1.827 * (1.0 - kOilCompressibility * (shifted - 5014.7));
    EXPECT_NEAR(bo.value, qb * 1.435 / 1.827, 1e-9);
    EXPECT_LT(bo.value, 1.435);
    EXPECT_GT(mu.value, 0.695);
    EXPECT_LT(bo.derivative(0), 0.0);
    EXPECT_GT(mu.derivative(0), 0.0);

    // Oil saturated at the last bubble point, compressed to 7014.7 psia:
    // the undersaturated table row itself.
    double xl;
    oil.saturatedFraction(5014.7 * kPsi, kGas, xl);
    setCell(7014.7 * kPsi, xl, 0.0);
    oil.propertyAD(row.data(), bo, oil.volumeFactorReference, 3, 7);
    EXPECT_NEAR(bo.value, 1.827 * (1.0 - kOilCompressibility * 2000.0), 1e-9);

    // Gas density at 1014.7 psia: rho_g / Bg.
    setCell(1014.7 * kPsi, 0.0, 0.5);
    gas.computeCellDensity(row.data(), nullptr);
    EXPECT_NEAR(row[L::DENSITY + kGas].value, rho[kGas] / (3.197 * kRbPerMscf), 1e-9);

    // Water at its reference pressure.
    setCell(4014.7 * kPsi, 0.0, 0.5);
    double muw;
    water.computeViscosity(row.data(), muw);
    EXPECT_NEAR(muw, 0.31, 1e-12);
}

// The saturated fraction columns that hold one value over the whole grid
// (SPE1's tables: the dead gas and the water, and the water column of the
// live oil) are marked so; the dense fugacity fractions, which take such a
// column's value without a look-up, have the bits of the AD evaluation's at
// pressures below, inside and beyond the grid.
TEST_F(PVTPhaseTest, ConstantFractionColumnsKeepTheFugacityFractions)
{
    PVTPhase oilIn(0), gasIn(0), waterIn(0);
    loadSpe1Tables(oilIn, gasIn, waterIn);
    double rho[3];
    rho[kGas] = gasIn.surfaceDensity;
    rho[kOil] = oilIn.surfaceDensity;
    rho[kWater] = waterIn.surfaceDensity;
    const std::vector<double> grid37 = grid(14.7 * kPsi, 250.0 * kPsi, 37);
    PVTPhase oil(oilIn), gas(gasIn), water(waterIn);
    for (PVTPhase* t : {&oil, &gas, &water}) t->buildTables(37, grid37.data(), rho);

    struct Case {
        const char* name;
        const PVTPhase* table;
        std::vector<unsigned char> constant;  // per component
    };
    const Case cases[] = {
        {"oil", &oil, {0, 0, 1}},
        {"gas", &gas, {1, 1, 1}},
        {"water", &water, {1, 1, 1}},
    };
    constexpr int V = 3;
    for (const Case& c : cases) {
        EXPECT_EQ(c.table->fractionConstant, c.constant) << c.name;
        for (double p : {5.0 * kPsi, 2014.7 * kPsi, 4321.0 * kPsi, 20000.0 * kPsi}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(p));
            setCell(p, 0.05, 0.3);
            // Gas of the gas phase with a derivative too (unknown 2).
            ADscalar& xgg = row[L::XCP + kGas * 3 + kGas];
            xgg = 0.97;
            xgg.makeIndependent(2);
            ADscalar& xgo = row[L::XCP + kGas * 3 + kOil];
            xgo = 0.03;
            xgo.makeIndependent(2, -1.0);
            std::vector<ADscalar> ad = row;
            std::vector<ADscalar> fractions(2);
            const int phase = c.table->phase;
            const_cast<PVTPhase*>(c.table)->computeCellDensity(ad.data(), fractions.data());

            DenseCellRow<V> d;
            d.prepare();
            DenseCellInput in;
            in.count = V;
            for (int k = 0; k < GlobalCounts::propertyCount; ++k) ASSERT_TRUE(d.gather(row.data(), k, in));
            c.table->cellDensityAt(d, &d[L::FUG + phase * 3], c.table->pressureIntervalOf(p));
            for (int k = 0; k < 2; ++k) {
                const ovrix::ADdense<V>& f = d[L::FUG + phase * 3 + k];
                EXPECT_EQ(f.value, fractions[static_cast<size_t>(k)].value) << "component " << k;
                for (int u = 0; u < V; ++u)
                    EXPECT_EQ(f.d[u], fractions[static_cast<size_t>(k)].derivative(static_cast<std::uint64_t>(u)))
                        << "component " << k << ", unknown " << u;
            }
        }
    }
}

// Every thread evaluates its own copy of the phase with its own AD
// workspace and per-thread scratch; results equal the serial ones.
TEST_F(PVTPhaseTest, ThreadsEvaluateTheirOwnCopies)
{
    const PVTPhase oil = liveOil();
    const int n = 64;
    std::vector<double> serial(n), parallel(n, -1.0), serialDerivative(n), parallelDerivative(n, -1.0);
    auto evaluate = [&](PVTPhase& phase, std::vector<ADscalar>& r, int i, double& value, double& derivative) {
        const double p = 120.0 + 5.3 * i;
        const double x = saturatedGasFraction(110.0 + 2.1 * i);
        r[L::PRES] = p;
        r[L::PRES].makeIndependent(0);
        r[L::XCP + kOil * 3 + kGas] = x;
        r[L::XCP + kOil * 3 + kGas].makeIndependent(1);
        r[L::XCP + kOil * 3 + kOil] = 1.0 - x;
        r[L::SAT + kGas] = (i % 3 == 0) ? 0.2 : 0.0;
        ADscalar mu;
        phase.computeViscosityAD(r.data(), mu);
        phase.computeCellDensity(r.data(), nullptr);
        value = mu.value + r[L::DENSITY + kOil].value;
        derivative = mu.derivative(0) + mu.derivative(1) + r[L::DENSITY + kOil].derivative(0);
    };
    {
        PVTPhase phase(oil);
        std::vector<ADscalar> r(row.size());
        for (int i = 0; i < n; ++i) evaluate(phase, r, i, serial[i], serialDerivative[i]);
    }
#pragma omp parallel num_threads(4)
    {
        ovrix::ADworkspace::initializeThisThread();
        PVTPhase phase(oil);
        std::vector<ADscalar> r(row.size());
#pragma omp for schedule(static, 1)
        for (int i = 0; i < n; ++i) evaluate(phase, r, i, parallel[i], parallelDerivative[i]);
    }
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(parallel[i], serial[i]) << i;
        EXPECT_EQ(parallelDerivative[i], serialDerivative[i]) << i;
    }
}

// The grid's interval search gives findTableInterval's interval for every
// abscissa: at and between the points, just beside them, beyond both ends
// and NaN; on an accumulated uniform grid and on uneven grids (with equal
// neighbours), where the step is only a starting guess.
TEST_F(PVTPhaseTest, GridIntervalIsTheTableInterval)
{
    std::vector<double> accumulated(41);
    accumulated[0] = 14.7;
    for (std::size_t i = 1; i < accumulated.size(); ++i) accumulated[i] = accumulated[i - 1] + 123.45 / 40.0;
    const std::vector<std::vector<double>> grids = {
        accumulated, {50.0, 150.0, 300.0, 400.0}, {10.0, 10.0, 11.0, 500.0, 500.0, 501.0}, {1.0, 2.0}};
    for (const std::vector<double>& g : grids) {
        PVTPhase oil(0);
        oil.setTable({g.front(), 1.1, 2.0, g.back() + 1.0, 1.0, 3.0}, "PVDO");
        const double rho[3] = {1.0, 800.0, 1000.0};
        oil.buildTables(static_cast<int>(g.size()), g.data(), rho);
        const std::vector<double>& X = oil.columns[PVTPhase::kGridPressureColumn];
        std::vector<double> xs = {g.front() - 1.0, g.back() + 1.0, std::nan("")};
        for (std::size_t i = 0; i < X.size(); ++i) {
            xs.push_back(X[i]);
            xs.push_back(std::nextafter(X[i], -1e300));
            xs.push_back(std::nextafter(X[i], 1e300));
            if (i + 1 < X.size()) xs.push_back(0.5 * (X[i] + X[i + 1]));
        }
        for (double x : xs) EXPECT_EQ(oil.gridInterval(x), findTableInterval(X, x)) << "x " << x << " of " << g.size();
    }
}
