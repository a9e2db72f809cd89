// The tie-simplex sweep with a stand-in flash whose tie-triangle (the
// analytic triangle of AnalyticSideFlash.h scaled about its centre) has an
// area falling linearly in temperature, A(T) = A0 - 0.001 (T - 300): the
// stored sweep values follow from the area band [0.001, 0.01) by hand, and
// so do the row values; the record's PRES and TEMP entries come back whole
// on success and on failure.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ShrinkingTriangleFlash.h"
#include "CSAT/TieSimplexTables.h"
#include "Input/FluidData.h"
#include "Layout/GlobalCounts.h"

using ovrix::ADscalar;
using trux_test::ShrinkingTriangleFlash;
using L = CellPropertyLayout;

namespace {

std::size_t sz(int n) { return static_cast<std::size_t>(n); }

// Temperatures 300 .. 400 K in 11 nodes (dT = 10), pressure rows 100 and
// 150 bar, sub-step count 3.
struct SweepFixture {
    SweepFixture()
    {
        setCellPropertyLayout(3, 3, 1);
        FluidData fluid;
        fluid.np = 3;
        fluid.nc = 3;
        fluid.csatParameters = {11, 300, 400, 2, 100, 150, 0, 0, 0.01, 3, 0};
        fluid.fillCsatSettings();
        tables = std::make_unique<TieSimplexTables>(fluid.csatSettings, &flash);
        tables->getParts(set, geometry);
        record.assign(sz(GlobalCounts::propertyCount), ADscalar());
        // The caller's entries, with derivatives that must come back.
        record[sz(L::PRES)] = 333.0;
        record[sz(L::PRES)].makeIndependent(4, 2.5);
        record[sz(L::TEMP)] = 77.0;
        record[sz(L::TEMP)].makeIndependent(9, -1.0);
    }

    std::vector<double> sweepValues(int row) const
    {
        return set->table(-1)->rows[sz(row)].sweepValues;
    }
    std::array<double, 4> rowValues(int row) const { return set->table(-1)->rows[sz(row)].rowValues; }

    void expectEntriesBack() const
    {
        EXPECT_EQ(record[sz(L::PRES)].value, 333.0);
        EXPECT_EQ(record[sz(L::PRES)].derivative(4), 2.5);
        EXPECT_EQ(record[sz(L::PRES)].derivatives.size(), 1u);
        EXPECT_EQ(record[sz(L::TEMP)].value, 77.0);
        EXPECT_EQ(record[sz(L::TEMP)].derivative(9), -1.0);
        EXPECT_EQ(record[sz(L::TEMP)].derivatives.size(), 1u);
    }

    ShrinkingTriangleFlash flash;
    std::unique_ptr<TieSimplexTables> tables;
    TieSimplexTableSet* set = nullptr;
    SimplexGeometry* geometry = nullptr;
    std::vector<ADscalar> record;
};

const double kFeed[3] = {0.3, 0.4, 0.3};

}  // namespace

// Areas 0.0545, 0.0445, ..., 0.0145 (kept at full steps) and 0.0045 at
// 350 K (inside the band: stored, the row ends there); and 0.0505 ...
// 0.0105, then 0.0005 at 350 K (below the band: back to 340 K, half step)
// and 0.0055 at 345 K (stored).  With every side flash failing the
// disappearance search finds nothing: row value 0 is the last stored
// sweep value, the others stay -1 and no sub-sweep point is stored.
TEST(TieSimplexSweep, StoredSweepValuesAndRowValuesFollowTheAreaBand)
{
    struct Case {
        double areaAt300;
        std::vector<double> stored;
    };
    const Case cases[] = {{0.0545, {300, 310, 320, 330, 340, 350}}, {0.0505, {300, 310, 320, 330, 340, 345}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.areaAt300);
        SweepFixture f;
        f.flash.areaAt300 = c.areaAt300;
        f.flash.sideFlashesFail = true;
        ASSERT_EQ(f.tables->parameterize(f.record.data(), kFeed), 0);
        ASSERT_EQ(f.set->tableCount(), 1);
        for (int row = 0; row < 2; ++row) {
            SCOPED_TRACE(row);
            EXPECT_EQ(f.sweepValues(row), c.stored);
            const std::array<double, 4> expected = {c.stored.back(), -1.0, -1.0, -1.0};
            EXPECT_EQ(f.rowValues(row), expected);
            // Each stored tie-triangle is the stand-in's at its temperature:
            // its area is A(T).
            const CompositionTable* table = f.set->table(-1);
            for (std::size_t k = 0; k < c.stored.size(); ++k) {
                const std::vector<double>& x = table->rows[sz(row)].nodes[k].values;
                std::vector<ADscalar> xs(x.begin(), x.end());
                EXPECT_NEAR(triangleArea(3, xs.data()), f.flash.area(c.stored[k]), 1e-12) << k;
            }
        }
        // Only the table's first point starts from nearly pure phases; row 1
        // starts from row 0's tie-triangle.  The flashes saw the row values
        // as pressures.
        EXPECT_EQ(f.flash.nearlyPureStarts, 1);
        EXPECT_EQ(f.flash.pressures.front(), 100.0);
        EXPECT_EQ(f.flash.pressures.back(), 150.0);
        f.expectEntriesBack();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f.record[sz(L::ZC + i)].value, kFeed[i]);
    }
}

// Three-phase flashes fail above 347 K (leaving compositions that are no
// tie-triangle); areas stay above the band.  350 K fails: back to 340 K,
// step 5; 345 K converges (cut: the step grows to 9.5, nothing stored);
// every later try fails and halves the step until it is below 1e-5.  Only
// converged tie-triangles are stored, so the row ends with the one at
// 340 K: no node at 345 K or elsewhere, row value 0 = 340.
TEST(TieSimplexSweep, StepBelowTheSmallestAfterFailedFlashesStoresNothingFailed)
{
    SweepFixture f;
    f.flash.areaAt300 = 0.5;
    f.flash.failAbove = 347.0;
    f.flash.sideFlashesFail = true;
    ASSERT_EQ(f.tables->parameterize(f.record.data(), kFeed), 0);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(f.sweepValues(row), (std::vector<double>{300, 310, 320, 330, 340})) << row;
        EXPECT_EQ(f.rowValues(row), (std::array<double, 4>{340.0, -1.0, -1.0, -1.0})) << row;
        for (const TieTriangleNode& node : f.set->table(-1)->rows[sz(row)].nodes)
            for (double v : node.values) EXPECT_LT(v, 0.9);
    }
    f.expectEntriesBack();
}

// The first tie-triangle of a row below the band fails the sweep: -1, the
// table stays (empty), and PRES and TEMP come back whole.
TEST(TieSimplexSweep, FirstTieTriangleBelowTheBandFailsAndGivesTheEntriesBack)
{
    SweepFixture f;
    f.flash.areaAt300 = 0.0005;
    EXPECT_EQ(f.tables->parameterize(f.record.data(), kFeed), -1);
    EXPECT_EQ(f.set->tableCount(), 1);
    EXPECT_TRUE(f.sweepValues(0).empty());
    f.expectEntriesBack();
}

// The side flashes work.  Every side tie-line is shorter than 0.05 from the
// start (length 0.2 - 0.0005 T), so each disappearance search ends at its
// first step, x + 0.99 (400 - x) / 5; the OW side sees a temperature 70 K
// lower, so its search ends at the second step.  After the last store at
// x = 350 K: d_GO = x + 0.99 (400 - x) / 5, s1 = x + 0.99 (d_GO - x) after 3
// sub-steps, d_GW = s1 + M, d_OW = s1 + 2 M (M = 0.99 (400 - s1) / 5), and
// d_OW > d_GW: s2 = s1 + 0.99 (d_GW - s1) after 3 sub-steps, s3 = s2 +
// 0.9 (d_OW - s2) after one.
TEST(TieSimplexSweep, SubSweepsAndRowValuesFollowTheDisappearances)
{
    SweepFixture f;
    f.flash.areaAt300 = 0.0545;
    f.flash.geometryAreaFloor = 0.0045;
    f.flash.owShift = 70.0;
    f.flash.a = 0.2;
    f.flash.b = 0.0;
    f.flash.c = 0.0005;
    ASSERT_EQ(f.tables->parameterize(f.record.data(), kFeed), 0);
    const double x = 350.0;
    const double dGO = x + 0.99 * (400.0 - x) / 5;
    const double s1 = x + 0.99 * (dGO - x);
    const double M = 0.99 * (400.0 - s1) / 5;
    const double dGW = s1 + M;
    const double dOW = s1 + 2 * M;
    const double s2 = s1 + 0.99 * (dGW - s1);
    const double s3 = s2 + 0.9 * (dOW - s2);
    std::vector<double> expected = {300, 310, 320, 330, 340, 350};
    for (int i = 1; i <= 3; ++i) expected.push_back(x + i * 0.99 * (dGO - x) / 3);
    for (int i = 1; i <= 3; ++i) expected.push_back(s1 + i * 0.99 * (dGW - s1) / 3);
    expected.push_back(s3);
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const std::vector<double> stored = f.sweepValues(row);
        ASSERT_EQ(stored.size(), expected.size());
        for (std::size_t k = 0; k < stored.size(); ++k) EXPECT_NEAR(stored[k], expected[k], 1e-9) << k;
        const std::array<double, 4> values = f.rowValues(row);
        EXPECT_EQ(values[0], x);
        EXPECT_NEAR(values[1], s1, 1e-9);
        EXPECT_NEAR(values[2], s2, 1e-9);
        EXPECT_NEAR(values[3], s3, 1e-9);
        // The sub-sweep points are copies of the last stored tie-triangle.
        const TableRow& r = f.set->table(-1)->rows[sz(row)];
        for (std::size_t k = 6; k < r.nodes.size(); ++k) EXPECT_EQ(r.nodes[k].values, r.nodes[5].values) << k;
    }
    f.expectEntriesBack();
}
