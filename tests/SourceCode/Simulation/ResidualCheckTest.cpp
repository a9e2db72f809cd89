// The full residual test, the facility residual test and the per-cell
// residual maxima against hand-computed cases.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "SimulationTestSupport.h"
#include "Simulation/ResidualCheck.h"

namespace {

using namespace simulation_test;

// Three cells of three rows (two conservation equations, one other) and two
// wells of two and three rows.
class ResidualCheckTest : public SimulationTest {
protected:
    void SetUp() override
    {
        SimulationTest::SetUp();
        setCellPropertyLayout(2, 2, 3);
        GlobalCountsSetup::setUnknownsPerCell(3);
        GlobalCountsSetup::setEquationsPerCell(2);
        LevelLayout layout;
        const int width = GlobalCounts::propertyCount;
        std::vector<std::int32_t> table(static_cast<std::size_t>(width), -1);
        layout.setIndicatorTable(3, 1, static_cast<std::uint64_t>(width), table.data());
        levels.levels.push_back(LevelRecord(layout));
        // Limits 1e-4 * PV * DENSITY_TOT: 1e-2, 0.2, 1e-3.
        setCell(0, 100.0, 1.0);
        setCell(1, 1000.0, 2.0);
        setCell(2, 10.0, 1.0);

        residual.assign(14, 0.0);
        scale.assign(14, 1.0);
        set(0, 1e-3, 1.0);    // TR 1e-3
        set(1, 5e-3, 1e-2);   // scale exactly the limit: not measured
        set(2, 2e-5, 0.5);    // FG 4e-5
        set(3, 1.0, 0.1);     // scale below the limit
        set(4, 0.6, 300.0);   // TR 2e-3: the largest, cell 1 equation 1
        set(5, 3e-5, 1e-6);   // scale exactly 1e-6: not measured
        set(6, 1e-5, 0.01);   // TR 1e-3
        set(7, -2e-3, 2.0);   // TR 1e-3
        set(8, -9e-5, 1.0);   // FG 9e-5: the largest, cell 2 equation 2
        set(9, 1e-7, 1.0);    // well 0 row 0
        set(10, 5e-6, 1e-6);  // not measured
        set(11, -4e-7, 0.5);  // W 8e-7: the largest, well 1 row 0
        set(12, 1e-7, 1.0);
        set(13, 0.0, 1.0);
        wells = {{9, 2}, {11, 3}};
        check.setup(12, 1e-4, 1e-4, 1e-6);
    }

    void setCell(int c, double pv, double density)
    {
        const std::size_t width = levels.levels[0].width();
        levels.levels[0].variables[static_cast<std::size_t>(c) * width + CellPropertyLayout::PV].value = pv;
        levels.levels[0].variables[static_cast<std::size_t>(c) * width + CellPropertyLayout::DENSITY_TOT].value =
            density;
    }
    void set(int row, double value, double rowScale)
    {
        residual[static_cast<std::size_t>(row)] = ovrix::ADscalar(value);
        scale[static_cast<std::size_t>(row)] = rowScale;
    }
    int runCheck(int iteration)
    {
        Statistics::instance().stepNewtonIterations = iteration;
        return check.checkRhsFull(levels, residual, scale, wells);
    }

    LevelRecordSet levels;
    std::vector<ovrix::ADscalar> residual;
    std::vector<double> scale;
    std::vector<WellRowRange> wells;
    ResidualCheck check;
    Statistics& statistics = Statistics::instance();
};

TEST_F(ResidualCheckTest, SetupSizesTheRecordsAndStoresTheTolerances)
{
    check.records.resize(20);
    check.records[3].rowTR = 7;
    check.setup(4, 1e-3, 2e-3, 3e-3);
    EXPECT_EQ(check.records.size(), 5u);
    EXPECT_EQ(check.records[3].rowTR, 7);
    EXPECT_EQ(check.tolTR, 1e-3);
    EXPECT_EQ(check.tolFG, 2e-3);
    EXPECT_EQ(check.tolW, 3e-3);
    ResidualCheck fresh;
    EXPECT_EQ(fresh.tolTR, 1e-4);
    EXPECT_EQ(fresh.tolFG, 1e-4);
    EXPECT_EQ(fresh.tolW, 1e-6);
}

TEST_F(ResidualCheckTest, LargestScaledResidualsWithTheirRows)
{
    EXPECT_EQ(runCheck(0), kResidualNotConverged);
    const IterationRecord& r = check.records[0];
    EXPECT_DOUBLE_EQ(r.normTR, 2e-3);
    EXPECT_EQ(r.rowTR, 4);
    EXPECT_DOUBLE_EQ(r.normFG, 9e-5);
    EXPECT_EQ(r.rowFG, 8);
    EXPECT_DOUBLE_EQ(r.normW, 8e-7);
    EXPECT_EQ(r.wellW, 1);
    EXPECT_EQ(r.equationW, 0);
    EXPECT_EQ(statistics.normTR, r.normTR);
    EXPECT_EQ(statistics.cellTR, 1);
    EXPECT_EQ(statistics.equationTR, 1);
    EXPECT_EQ(statistics.cellFG, 2);
    EXPECT_EQ(statistics.equationFG, 2);
    EXPECT_EQ(statistics.normW, r.normW);
    EXPECT_EQ(statistics.wellW, 1);
    EXPECT_EQ(statistics.equationW, 0);
}

TEST_F(ResidualCheckTest, ConvergenceNeedsEveryNormStrictlyBelowItsTolerance)
{
    check.setup(12, 3e-3, 1e-4, 1e-6);
    EXPECT_EQ(runCheck(0), kResidualConverged);
    const double normTR = std::fabs(0.6 / 300.0);
    const double normFG = std::fabs(-9e-5 / 1.0);
    const double normW = std::fabs(-4e-7 / 0.5);
    struct Case {
        double tr, fg, w;
        int expected;
    };
    const Case cases[] = {
        {normTR, 1.0, 1.0, kResidualNotConverged},
        {1.0, normFG, 1.0, kResidualNotConverged},
        {1.0, 1.0, normW, kResidualNotConverged},
        {std::nextafter(normTR, 1.0), std::nextafter(normFG, 1.0), std::nextafter(normW, 1.0), kResidualConverged},
    };
    for (const Case& c : cases) {
        check.setup(12, c.tr, c.fg, c.w);
        EXPECT_EQ(runCheck(0), c.expected);
    }
}

TEST_F(ResidualCheckTest, StationaryWhenTheSameRowMovesLessThanOnePercent)
{
    EXPECT_EQ(runCheck(0), kResidualNotConverged);
    set(4, 0.603, 300.0);  // 0.5 % more, same row
    EXPECT_EQ(runCheck(1), kResidualStationary);
    set(4, 0.7, 300.0);  // more than 1 % from both earlier records
    EXPECT_EQ(runCheck(2), kResidualNotConverged);
    set(7, -2.0, 2.0);  // another row is the worst
    EXPECT_EQ(runCheck(3), kResidualNotConverged);
    EXPECT_EQ(check.records[3].rowTR, 7);
    set(7, -2.0, 2.0);
    EXPECT_EQ(runCheck(4), kResidualStationary);
}

// The stationary test compares the worst TR row's norm with that of every
// earlier iteration on the same row: a change below 1 % of the current norm
// is stationary, 1 % or more is not.  The 1.5 % and 1.9 % rows catch a
// wider threshold, the 0.9 % rows a narrower one.
TEST_F(ResidualCheckTest, StationaryThresholdIsOnePercentOfTheCurrentNorm)
{
    const double current = 0.6;  // row 4, scale 300: the worst TR row
    const struct {
        double earlierFactor;
        int expected;
    } cases[] = {
        {1.009, kResidualStationary},   {0.991, kResidualStationary},   {1.0, kResidualStationary},
        {1.011, kResidualNotConverged}, {0.989, kResidualNotConverged}, {1.015, kResidualNotConverged},
        {0.985, kResidualNotConverged}, {1.019, kResidualNotConverged}, {0.981, kResidualNotConverged},
    };
    for (const auto& c : cases) {
        check.setup(12, 1e-4, 1e-4, 1e-6);
        set(4, current * c.earlierFactor, 300.0);
        EXPECT_EQ(runCheck(0), kResidualNotConverged) << c.earlierFactor;
        set(4, current, 300.0);
        EXPECT_EQ(runCheck(1), c.expected) << c.earlierFactor;
        EXPECT_EQ(check.records[1].rowTR, 4);
    }
}

// A conservation row counts only when its scale is above 1e-4 * PV *
// DENSITY_TOT of its cell, in the full test and in the per-cell maxima.
// One row at a time carries the scaled residual 0.5, all others are zero;
// the scale is given as a factor of the cell's limit.  Factors 1.5 and 2
// catch a larger limit factor, 0.7 and 0.5 a smaller one.
TEST_F(ResidualCheckTest, ConservationRowsCountAboveTheirCellsMassLimit)
{
    const struct {
        int row;
        double pv, density;  // of the row's cell
        double scaleOverLimit;
        bool measured;
    } cases[] = {
        {0, 100.0, 1.0, 1.5, true},    {0, 100.0, 1.0, 0.7, false},  {1, 100.0, 1.0, 3.0, true},
        {3, 1000.0, 2.0, 2.0, true},   {4, 1000.0, 2.0, 0.5, false}, {6, 10.0, 1.0, 1.2, true},
        {7, 10.0, 1.0, 0.9, false},    {0, 50.0, 800.0, 1.5, true},  {1, 50.0, 800.0, 0.7, false},
        {6, 2.0e4, 750.0, 2.0, true},  {6, 2.0e4, 750.0, 0.5, false},
    };
    for (const auto& c : cases) {
        for (ovrix::ADscalar& x : residual) x = 0.0;
        std::fill(scale.begin(), scale.end(), 1.0);
        const int cell = c.row / 3;
        setCell(0, 100.0, 1.0);
        setCell(1, 1000.0, 2.0);
        setCell(2, 10.0, 1.0);
        setCell(cell, c.pv, c.density);
        const double rowScale = c.scaleOverLimit * 1e-4 * c.pv * c.density;
        set(c.row, 0.5 * rowScale, rowScale);
        check.setup(12, 1e-4, 1e-4, 1e-6);
        runCheck(0);
        EXPECT_DOUBLE_EQ(check.records[0].normTR, c.measured ? 0.5 : 0.0) << c.row << " " << c.scaleOverLimit;
        std::vector<double> maxima;
        check.computeCellResidualMaxima(levels, residual, scale, maxima);
        EXPECT_DOUBLE_EQ(maxima[static_cast<std::size_t>(cell)], c.measured ? 0.5 : 0.0)
            << c.row << " " << c.scaleOverLimit;
    }
}

TEST_F(ResidualCheckTest, AllZeroResidualsConvergeAndKeepTheRecordedRows)
{
    runCheck(0);
    for (ovrix::ADscalar& x : residual) x = 0.0;
    EXPECT_EQ(runCheck(0), kResidualConverged);
    EXPECT_EQ(check.records[0].normTR, 0.0);
    EXPECT_EQ(check.records[0].rowTR, 4);
    EXPECT_EQ(check.records[0].rowFG, 8);
    EXPECT_EQ(check.records[0].wellW, 1);
}

// A residual that is not a number can never pass: it is the largest.
TEST_F(ResidualCheckTest, ANotANumberResidualIsTheLargest)
{
    check.setup(12, 1.0, 1.0, 1.0);
    EXPECT_EQ(runCheck(0), kResidualConverged);
    // Row 3's scale is below its limit, but a broken residual still shows.
    set(3, std::numeric_limits<double>::quiet_NaN(), 0.1);
    EXPECT_EQ(runCheck(0), kResidualNotConverged);
    EXPECT_TRUE(std::isnan(statistics.normTR));
    EXPECT_EQ(check.records[0].rowTR, 3);
    // A scale that is not a number measures its row too.
    set(3, 0.0, 0.1);
    set(12, 1e-7, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(runCheck(0), kResidualNotConverged);
    EXPECT_TRUE(std::isnan(check.records[0].normW));
    EXPECT_EQ(check.records[0].wellW, 1);
    EXPECT_EQ(check.records[0].equationW, 1);
}

// Per-thread maxima merged in one critical section give the serial answer.
TEST_F(ResidualCheckTest, ThreadsGiveTheSerialMaxima)
{
    const int cells = 1900;
    GlobalCountsSetup::setActiveCellCount(cells);
    LevelLayout layout = levels.levels[0].layout;
    layout.blockCount = cells;
    levels.levels.clear();
    levels.levels.push_back(LevelRecord(layout));
    for (int c = 0; c < cells; ++c) setCell(c, 1.0, 1.0);
    residual.assign(static_cast<std::size_t>(cells) * 3 + 40, 0.0);
    scale.assign(residual.size(), 1.0);
    wells.clear();
    for (int w = 0; w < 10; ++w) wells.push_back({static_cast<std::int64_t>(cells) * 3 + 4 * w, 4});
    // Distinct values with their maxima far from the start of the ranges.
    double bestTR = 0.0, bestFG = 0.0, bestW = 0.0;
    std::size_t rowTR = 0, rowFG = 0, rowW = 0;
    for (std::size_t r = 0; r < residual.size(); ++r) {
        const double v = std::fmod(static_cast<double>(r) * 7919.0, 6007.0) * 1e-6;
        residual[r] = ovrix::ADscalar(r % 2 == 0 ? v : -v);
        const bool isWell = r >= static_cast<std::size_t>(cells) * 3;
        if (isWell) {
            if (v > bestW) bestW = v, rowW = r;
        } else if (r % 3 < 2) {
            if (v > bestTR) bestTR = v, rowTR = r;
        } else if (v > bestFG) {
            bestFG = v, rowFG = r;
        }
    }
    const int saved = omp_get_max_threads();
    omp_set_num_threads(4);
    runCheck(0);
    omp_set_num_threads(saved);
    const IterationRecord& r = check.records[0];
    EXPECT_EQ(r.normTR, bestTR);
    EXPECT_EQ(static_cast<std::size_t>(r.rowTR), rowTR);
    EXPECT_EQ(r.normFG, bestFG);
    EXPECT_EQ(static_cast<std::size_t>(r.rowFG), rowFG);
    EXPECT_EQ(r.normW, bestW);
    const std::size_t wellFirst = static_cast<std::size_t>(cells) * 3;
    EXPECT_EQ(static_cast<std::size_t>(r.wellW), (rowW - wellFirst) / 4);
    EXPECT_EQ(static_cast<std::size_t>(r.equationW), (rowW - wellFirst) % 4);
}

TEST_F(ResidualCheckTest, FacilityTestVisitsTheWellRowsOnly)
{
    set(0, 100.0, 1.0);  // a cell row: never visited
    EXPECT_TRUE(check.checkFacilityResidual(residual, scale, 14));
    check.tolW = 8e-7;  // row 11 exactly at the tolerance still passes
    EXPECT_TRUE(check.checkFacilityResidual(residual, scale, 14));
    check.tolW = 7.9e-7;
    EXPECT_FALSE(check.checkFacilityResidual(residual, scale, 14));
    EXPECT_TRUE(check.checkFacilityResidual(residual, scale, 11));  // rows 9 and 10 only
    check.tolW = 1e-6;
    set(12, std::numeric_limits<double>::quiet_NaN(), 1.0);
    EXPECT_FALSE(check.checkFacilityResidual(residual, scale, 14));
}

TEST_F(ResidualCheckTest, CellMaximaSkipTheWellRows)
{
    std::vector<double> maxima = {5.0};
    check.computeCellResidualMaxima(levels, residual, scale, maxima);
    ASSERT_EQ(maxima.size(), 3u);
    EXPECT_DOUBLE_EQ(maxima[0], 1e-3);
    EXPECT_DOUBLE_EQ(maxima[1], 2e-3);
    EXPECT_DOUBLE_EQ(maxima[2], 1e-3);
}

} // namespace
