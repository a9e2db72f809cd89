// Saturation tables: interval search, interpolation with derivatives, SWOF
// style loading with its end points, and Corey tables.

#include <cmath>
#include <iostream>
#include <vector>

#include <gtest/gtest.h>

#include "FluidTables/RelPermTable.h"
#include "FluidTables/TableInterpolation.h"
#include "FluidsTestSupport.h"
#include "ovrix/AD.h"
#include "FiniteDifference.h"

using ovrix::ADscalar;

namespace {

class RelPermTableTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ovrix::ADworkspace::initializeThisThread(); }
};

// A saturation seeded as unknown `index` with derivative `seed`.
ADscalar independent(double value, int index, double seed = 1.0)
{
    ADscalar x(value);
    x.makeIndependent(static_cast<std::uint64_t>(index), seed);
    return x;
}

} // namespace

TEST_F(RelPermTableTest, IntervalSearch)
{
    // Equal neighbours (0.2, 0.2) are allowed.
    const std::vector<double> s = {0.1, 0.2, 0.2, 0.5, 0.9};
    struct Case {
        double x;
        int interval;
    };
    const Case cases[] = {
        {-1.0, -1}, {0.0999, -1}, {0.1, -1},   // below and at the first entry
        {0.15, 0},  {0.2, 0},                  // an inner entry: the interval to its left
        {0.3, 2},   {0.5, 2},    {0.7, 3},     // 0.2 < x <= 0.5 lies in [2, 3]
        {0.9, 4},   {5.0, 4},                  // at and beyond the last entry
    };
    for (const Case& c : cases) EXPECT_EQ(findTableInterval(s, c.x), c.interval) << "x = " << c.x;
}

TEST_F(RelPermTableTest, InterpolationValuesAndDerivatives)
{
    const std::vector<double> s = {0.2, 0.5, 0.8};
    const std::vector<double> k = {0.0, 0.3, 0.9};
    struct Case {
        double x;
        double value;
        double slope;
        bool constant;
    };
    const Case cases[] = {
        {0.1, 0.0, 0.0, true},    // below the table: first row, constant
        {0.2, 0.0, 0.0, true},    // at the first row: constant
        {0.35, 0.15, 1.0, false}, // first interval, slope 0.3/0.3
        {0.5, 0.3, 1.0, false},   // inner node: the left interval's slope
        {0.65, 0.6, 2.0, false},  // second interval, slope 0.6/0.3
        {0.8, 0.9, 0.0, true},    // at the last row: constant
        {1.2, 0.9, 0.0, true},    // beyond: constant
    };
    for (const Case& c : cases) {
        const ADscalar x = independent(c.x, 6, 2.0);
        ADscalar r(7.0, 4);
        const int b = findTableInterval(s, c.x);
        interpolateTableAD(x, b, s, k, r);
        EXPECT_NEAR(r.value, c.value, 1e-14) << "x = " << c.x;
        EXPECT_DOUBLE_EQ(interpolateTable(c.x, b, s, k), r.value);
        EXPECT_EQ(r.isConstant(), c.constant) << "x = " << c.x;
        EXPECT_NEAR(r.derivative(6), 2.0 * c.slope, 1e-13) << "x = " << c.x;
        EXPECT_EQ(r.derivative(5), 0.0);
    }
}

TEST_F(RelPermTableTest, InterpolationDerivativeMatchesFiniteDifference)
{
    const std::vector<double> s = {0.0, 0.1, 0.35, 0.6, 1.0};
    const std::vector<double> k = {0.0, 0.02, 0.2, 0.55, 1.0};
    const double h = 1e-7;
    for (double x0 : {0.05, 0.2, 0.4, 0.61, 0.97}) {
        const ADscalar x = independent(x0, 0);
        ADscalar r;
        interpolateTableAD(x, findTableInterval(s, x0), s, k, r);
        auto value = [&](double t) { return interpolateTable(t, findTableInterval(s, t), s, k); };
        EXPECT_TRUE(trux_test::derivativeMatches(r.derivative(0), value, x0, h, 1e-6)) << "x = " << x0;
    }
}

TEST_F(RelPermTableTest, ConstantSaturationGivesConstantResult)
{
    const std::vector<double> s = {0.0, 1.0};
    const std::vector<double> k = {0.0, 1.0};
    ADscalar r = independent(3.0, 2);
    const ADscalar x(0.25);
    interpolateTableAD(x, findTableInterval(s, 0.25), s, k, r);
    EXPECT_DOUBLE_EQ(r.value, 0.25);
    EXPECT_TRUE(r.isConstant());
}

TEST_F(RelPermTableTest, LoadRowsIgnoresIncompleteTrailingRow)
{
    const std::vector<double> two = {0.1, 0.0, 1.0, 3.0, 0.9, 1.0, 0.0, 0.0};
    for (int extra = 0; extra <= 3; ++extra) {
        std::vector<double> v = two;
        for (int e = 0; e < extra; ++e) v.push_back(42.0);
        RelPermTable t;
        t.loadRows(v);
        EXPECT_EQ(t.rowCount, 2);
        ASSERT_EQ(t.saturation.size(), 2u);
        EXPECT_EQ(t.krOil.size(), 2u);
        EXPECT_EQ(t.krPhase.size(), 2u);
        EXPECT_EQ(t.capillaryPressure.size(), 2u);
        EXPECT_EQ(t.saturation[1], 0.9);
        EXPECT_EQ(t.capillaryPressure[0], 3.0);
    }
}

TEST_F(RelPermTableTest, LoadRowsEndPoints)
{
    // Two immobile rows: the last one gives the critical point.
    RelPermTable t;
    t.loadRows({0.1, 0.0, 0.9, 0.0, 0.2, 0.0, 0.8, 0.0, 0.3, 0.05, 0.6, 0.0, 0.7, 0.5, 0.0, 0.0, 1.0, 1.0, 0.0, 0.0});
    EXPECT_DOUBLE_EQ(t.criticalSaturation, 0.2);
    EXPECT_DOUBLE_EQ(t.krOilAtCritical, 0.8);
    // The first row with kro exactly 0.
    EXPECT_DOUBLE_EQ(t.residualOilSaturation, 1.0 - 0.7);

    // A later table without qualifying rows keeps the former end points.
    t.loadRows({0.25, 0.1, 0.5, 0.0, 0.8, 0.7, 1e-12, 0.0});
    EXPECT_DOUBLE_EQ(t.criticalSaturation, 0.2);
    EXPECT_DOUBLE_EQ(t.krOilAtCritical, 0.8);
    EXPECT_DOUBLE_EQ(t.residualOilSaturation, 1.0 - 0.7);
    EXPECT_EQ(t.rowCount, 2);
}

TEST_F(RelPermTableTest, CoreyTwoRowsAndOneRow)
{
    RelPermTable t;
    t.resize(2);
    t.makeCoreyTable(2.0, 3.0, 0.15, 0.25, 0.9);
    EXPECT_EQ(t.saturation, (std::vector<double>{0.15, 0.75}));
    EXPECT_EQ(t.krPhase, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(t.krOil, (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(t.capillaryPressure, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(t.exponentPhase, 2.0);
    EXPECT_EQ(t.exponentOil, 3.0);
    EXPECT_EQ(t.criticalSaturation, 0.15);
    EXPECT_EQ(t.residualOilSaturation, 0.25);
    EXPECT_EQ(t.krOilAtCritical, 0.9);

    RelPermTable one;
    one.resize(1);
    one.makeCoreyTable(2.0, 2.0, 0.2, 0.2, 1.0);
    EXPECT_EQ(one.saturation, (std::vector<double>{0.2}));
    EXPECT_EQ(one.krPhase, (std::vector<double>{0.0}));
    EXPECT_EQ(one.krOil, (std::vector<double>{1.0}));
}

TEST_F(RelPermTableTest, CoreyRowsFollowTheFormula)
{
    RelPermTable t;
    t.resize(5);
    t.makeCoreyTable(2.0, 1.5, 0.2, 0.2, 1.0);
    for (int i = 0; i < 5; ++i) {
        const double h = i / 4.0;
        EXPECT_NEAR(t.saturation[i], 0.2 + 0.6 * h, 1e-15);
        EXPECT_NEAR(t.krPhase[i], h * h, 1e-15);
        EXPECT_NEAR(t.krOil[i], std::pow(1.0 - h, 1.5), 1e-15);
    }
}

// The saturations are accumulated row by row (not placed from row 0), and
// each row's h is measured from the accumulated saturation.  For some row
// counts the sum overshoots the end point by an ulp; h is then held at 1, so
// the last row has table-phase 1 and oil 0 instead of the NaN of pow of a
// tiny negative 1 - h with a non-integer exponent.
TEST_F(RelPermTableTest, CoreyRowsAccumulateAndStayFinite)
{
    const double ends[][2] = {{0.1, 0.2}, {0.12, 0.0}, {0.0, 0.0}, {0.2, 0.15}, {0.3, 0.1}, {0.07, 0.11}};
    const double ep = 2.5, eo = 1.7;
    int missedEnds = 0;
    for (const auto& e : ends) {
        const double sc = e[0];
        const double sor = e[1];
        for (int n = 2; n <= 150; ++n) {
            RelPermTable t;
            t.resize(n);
            t.makeCoreyTable(ep, eo, sc, sor, 0.8);
            ASSERT_EQ(static_cast<int>(t.saturation.size()), n);
            EXPECT_EQ(t.saturation[0], sc);
            const double span = 1.0 - sc - sor;
            const double step = span / (n - 1);
            double s = sc;
            for (int i = 1; i < n - 1; ++i) {
                s += step;
                ASSERT_EQ(t.saturation[i], s) << "n = " << n << " row " << i;
                const double h = std::min((s - sc) / span, 1.0);
                EXPECT_EQ(t.krPhase[i], std::pow(h, ep)) << "n = " << n << " row " << i;
                EXPECT_EQ(t.krOil[i], std::pow(1.0 - h, eo)) << "n = " << n << " row " << i;
            }
            // The last row is exactly the end point, wherever the sum landed.
            if (n > 1 && s + step != 1.0 - sor) ++missedEnds;
            EXPECT_EQ(t.saturation[n - 1], 1.0 - sor) << "n = " << n;
            EXPECT_EQ(t.krPhase[n - 1], 1.0) << "n = " << n;
            EXPECT_EQ(t.krOil[n - 1], 0.0) << "n = " << n;
            for (int i = 0; i < n; ++i) {
                ASSERT_TRUE(std::isfinite(t.krOil[i])) << "n = " << n << " row " << i;
                ASSERT_TRUE(std::isfinite(t.krPhase[i])) << "n = " << n << " row " << i;
            }
        }
    }
    // The sweep does contain row counts where the accumulated sum misses the
    // end point.
    EXPECT_GT(missedEnds, 0);
}

TEST_F(RelPermTableTest, CopyIsDeep)
{
    RelPermTable a;
    a.loadRows({0.1, 0.0, 1.0, 0.0, 0.9, 1.0, 0.0, 0.0});
    RelPermTable b = a;
    b.saturation[0] = 0.5;
    EXPECT_EQ(a.saturation[0], 0.1);
    EXPECT_EQ(b.criticalSaturation, a.criticalSaturation);
}

using RelPermTableDeathTest = RelPermTableTest;

TEST_F(RelPermTableDeathTest, CoreyRowCountBelowOneIsRefused)
{
    for (int n : {0, -3}) {
        EXPECT_EXIT(
            {
                trux_test::stdoutToStderr();
                RelPermTable t;
                t.rowCount = n;
                t.makeCoreyTable(2.0, 2.0, 0.2, 0.2, 1.0);
            },
            ::testing::ExitedWithCode(1), "COREY: the number of table rows must be at least 1");
    }
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            RelPermTable t;
            t.resize(-2);
        },
        ::testing::ExitedWithCode(1), "COREY: the number of table rows must be at least 1, got -2");
}
