// Equation-subsystem base: compressed-row graphs, unknown offsets and the
// change statistics of a Newton update.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <vector>

#include "Common/Logger.h"
#include "Formulations/ConnectionGraph.h"
#include "Formulations/EquationSubsystem.h"
#include "Layout/GlobalCounts.h"
#include "ovrix/AD.h"

#include <omp.h>

namespace {

// Checks by worked numbers a graph built from a pair list, the numbering by which successive
// subsystems claim unknowns through one running index, and the record of the largest changes of an
// update. The record tests follow one order of calls: set the limits, reset, accumulate a new and
// an old row for a block, merge where there are several records, then ask checkChanges for the
// verdict. A broken limit is also printed, so standard output is captured around the check.
class PlainSubsystem : public EquationSubsystem {
public:
    using EquationSubsystem::EquationSubsystem;
    // Reports no change and leaves its argument unread, since the tests use this class only for
    // its unknown numbering.
    VariableUpdate updateVariables(const double*) override { return VariableUpdate::Unchanged; }
};

// Captures standard output while alive.
class CoutCapture {
public:
    CoutCapture() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // Gives std::cout its former buffer back while buffer_ still exists; otherwise later output
    // would go to a destroyed buffer.
    ~CoutCapture() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    // Has to be declared before old_: members are initialised in declaration order, and the
    // initialiser of old_ already hands this stream's buffer to std::cout.
    std::ostringstream buffer_;
    std::streambuf* old_;
};

}  // namespace

TEST(ConnectionGraph, RowsWithoutPairsAreEmptyAndTrailingStartsEqualThePairCount)
{
    ConnectionGraph graph;
    // Rows 0 and 2 hold two pairs each. Row r spans rowStart[r] to rowStart[r + 1], so the starts
    // 0, 2, 2, 4, 4, 4 leave rows 1, 3 and 4 empty. Neighbour 5 is stored although the graph has
    // no row 5.
    graph.build(5, {{0, 1}, {0, 3}, {2, 4}, {2, 5}});
    EXPECT_EQ(graph.rowStart, (std::vector<int>{0, 2, 2, 4, 4, 4}));
    EXPECT_EQ(graph.neighbours, (std::vector<int>{1, 3, 4, 5}));
    EXPECT_EQ(graph.rowCount(), 5);

    graph.build(3, {});  // building replaces both arrays
    EXPECT_EQ(graph.rowStart, (std::vector<int>{0, 0, 0, 0}));
    EXPECT_TRUE(graph.neighbours.empty());
}

TEST(EquationSubsystem, UnknownOffsetsAdvanceTheRunningIndex)
{
    PlainSubsystem well(1, 0);
    well.equationsPerBlock = 1;
    well.unknownsPerBlock = 1;
    int next = 1000;
    EXPECT_EQ(well.computeUnknownOffsets(next), 1);
    EXPECT_EQ(well.firstUnknown, 1000);
    EXPECT_EQ(next, 1001);
    EXPECT_EQ(well.blockStatus, std::vector<std::int32_t>{0});

    PlainSubsystem segments(3, 2);
    segments.equationsPerBlock = 2;
    segments.unknownsPerBlock = 3;
    segments.unknownsPerConnection = 1;
    // The result counts equations, 2 x 3 + 2 = 8, while the running index moves on by the
    // unknowns, 3 x 3 + 2 = 11, from 1001 to 1012. The two connections add one each to both
    // counts.
    EXPECT_EQ(segments.computeUnknownOffsets(next), 2 * 3 + 2);
    EXPECT_EQ(segments.unknownCount, 3 * 3 + 2);
    EXPECT_EQ(segments.firstUnknown, 1001);
    EXPECT_EQ(next, 1012);
}

class ChangeStatsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Counts and layout are set before width_ is read, so that row() sizes and fills its rows
        // by the layout in force.
        GlobalCountsSetup::setComponentCount(2);
        GlobalCountsSetup::setPhaseCount(2);
        setCellPropertyLayout(2, 2, 1);
        width_ = GlobalCounts::propertyCount;
        Logger::instance().setScreenLevel(2);
    }
    void TearDown() override { Logger::instance().setScreenLevel(1); }

    // The two saturations sum to one, so a step in s0 appears in the other phase with the same
    // size and opposite sign.
    std::vector<ovrix::ADscalar> row(double p, double s0) const
    {
        std::vector<ovrix::ADscalar> r(width_);
        r[CellPropertyLayout::PRES] = p;
        r[CellPropertyLayout::SAT] = s0;
        r[CellPropertyLayout::SAT + 1] = 1.0 - s0;
        return r;
    }
    int width_ = 0;
};

TEST_F(ChangeStatsTest, DisabledOrEmptyRecordsPassSilently)
{
    VariableChangeStats stats;
    stats.clear();
    stats.setChangeLimits(1e-12, 0.1, 0.1);  // not above 1e-12: stays disabled
    auto a = row(200, 0.2), b = row(400, 0.9);
    // The rows differ by 200 in pressure and 0.7 in saturation, far beyond 0.1, so the check below
    // can pass only because the record is disabled.
    stats.accumulate(a.data(), b.data(), 0);
    CoutCapture capture;
    EXPECT_TRUE(stats.checkChanges());
    stats.setChangeLimits(0.1, 0.1, 0.1);
    stats.reset();
    EXPECT_TRUE(stats.checkChanges());  // enabled, nothing accumulated
    EXPECT_EQ(capture.text(), "");
}

TEST_F(ChangeStatsTest, PressureLimitIsRelativeToTheMeanOldPressure)
{
    struct Case {
        double newPressure;
        bool within;
    };
    // With a mean old pressure of 200 the limit 0.1 allows a change of 20: 215 is 15 away and
    // passes, while 225 and 175 are both 25 away. The report gives the magnitude, hence the same
    // text for a rise and a fall.
    for (Case c : {Case{215.0, true}, Case{225.0, false}, Case{175.0, false}}) {
        VariableChangeStats stats;
        stats.setChangeLimits(0.1, 0.5, 0.5);
        stats.reset();
        auto oldRow = row(200, 0.5), newRow = row(c.newPressure, 0.5);
        stats.accumulate(newRow.data(), oldRow.data(), 7);
        CoutCapture capture;
        EXPECT_EQ(stats.checkChanges(), c.within) << c.newPressure;
        if (!c.within) {
            EXPECT_NE(capture.text().find("Change in p = 2.500000e+01 at 7\n"), std::string::npos)
                << capture.text();
        }
    }
}

TEST_F(ChangeStatsTest, EveryExceededLimitIsReportedInOrderAndFirstBlockKeepsTies)
{
    VariableChangeStats stats;
    // The mean old pressure is 100, so 0.01 allows a change of 1 and the step of 50 breaks it; the
    // saturation step of 0.3 breaks 0.2.
    stats.setChangeLimits(0.01, 0.2, 0.5);
    stats.reset();
    auto old0 = row(100, 0.5), new0 = row(150, 0.2);   // dS = 0.3 at block 3
    auto old1 = row(100, 0.5), new1 = row(100, 0.8);   // dS = 0.3 again at block 4
    stats.accumulate(new0.data(), old0.data(), 3);
    stats.accumulate(new1.data(), old1.data(), 4);
    // A later block must change by strictly more to replace the recorded one.
    EXPECT_EQ(stats.saturationBlock, 3);
    CoutCapture capture;
    EXPECT_FALSE(stats.checkChanges());
    const std::string text = capture.text();
    const auto p = text.find("Change in p = 5.000000e+01 at 3\n");
    const auto s = text.find("Change in S = 3.000000e-01 at 3\n");
    ASSERT_NE(p, std::string::npos) << text;
    ASSERT_NE(s, std::string::npos) << text;
    EXPECT_LT(p, s);
}

TEST_F(ChangeStatsTest, MergedPerThreadRecordsEqualOneSequentialRecord)
{
    VariableChangeStats sequential, first, second;
    for (VariableChangeStats* s : {&sequential, &first, &second}) {
        s->setChangeLimits(0.1, 0.2, 0.2);
        s->reset();
    }
    // The pressure changes are 1, 30, 10 and 25, the saturation changes 0, 0.05, 0.1 and 0.15. The
    // largest pressure change thus lies in the first record and the largest saturation change in
    // the second, so the merge must choose value and block separately for each quantity.
    const double pressures[4] = {101, 130, 90, 125};
    for (int b = 0; b < 4; ++b) {
        auto oldRow = row(100, 0.5), newRow = row(pressures[b], 0.5 + 0.05 * b);
        sequential.accumulate(newRow.data(), oldRow.data(), b);
        (b < 2 ? first : second).accumulate(newRow.data(), oldRow.data(), b);
    }
    first.mergeFrom(second);
    EXPECT_EQ(first.sampleCount, sequential.sampleCount);
    EXPECT_DOUBLE_EQ(first.pressureSum, sequential.pressureSum);
    EXPECT_DOUBLE_EQ(first.maxPressureChange, 30.0);
    EXPECT_EQ(first.pressureBlock, sequential.pressureBlock);
    EXPECT_DOUBLE_EQ(first.maxSaturationChange, sequential.maxSaturationChange);
    EXPECT_EQ(first.saturationBlock, 3);
}

// The reservoir's parallel update: every thread accumulates into its own
// copy of the record (limits kept, statistics reset) and the copies are
// merged in thread order after the loop; the merged record equals one
// filled cell after cell.
TEST_F(ChangeStatsTest, RecordsOfOpenMPThreadsMergeIntoTheSequentialOne)
{
    const int blocks = 400;
    std::vector<std::vector<ovrix::ADscalar>> oldRows, newRows;
    for (int b = 0; b < blocks; ++b) {
        oldRows.push_back(row(100.0 + b, 0.5));
        // The remainders repeat, so the maxima are tied: the pressure change 1.0 occurs at blocks
        // 30, 131, 232 and 333, the saturation change 0.096 at 86, 183, 280 and 377. With four
        // threads the ties fall to different records, and the merge must still keep blocks 30 and
        // 86.
        newRows.push_back(row(100.0 + b + 0.01 * ((b * 37) % 101), 0.5 + 0.001 * ((b * 53) % 97)));
    }
    VariableChangeStats sequential;
    sequential.setChangeLimits(0.1, 0.2, 0.2);
    sequential.reset();
    for (int b = 0; b < blocks; ++b) sequential.accumulate(newRows[b].data(), oldRows[b].data(), b);

    VariableChangeStats merged;
    merged.setChangeLimits(0.1, 0.2, 0.2);
    merged.reset();
    const int threads = std::min(4, omp_get_max_threads());
    // Copied after the limits are set and the statistics reset. If the team turns out smaller than
    // requested, the spare copies stay empty and add nothing to the merge.
    std::vector<VariableChangeStats> perThread(static_cast<size_t>(threads), merged);
#pragma omp parallel num_threads(threads)
    {
        VariableChangeStats& mine = perThread[static_cast<size_t>(omp_get_thread_num())];
        mine.reset();
#pragma omp for schedule(static)
        // The static schedule gives each thread one contiguous range of blocks; the merge in
        // thread order relies on this to meet the earliest of tied blocks first.
        for (int b = 0; b < blocks; ++b) mine.accumulate(newRows[b].data(), oldRows[b].data(), b);
    }
    for (const VariableChangeStats& record : perThread) merged.mergeFrom(record);

    EXPECT_EQ(merged.sampleCount, sequential.sampleCount);
    // The partial sums are added in another order than the sequential one, so round-off may
    // differ; the maxima are picked, not summed, and must agree exactly.
    EXPECT_NEAR(merged.pressureSum, sequential.pressureSum, 1e-9);
    EXPECT_EQ(merged.maxPressureChange, sequential.maxPressureChange);
    EXPECT_EQ(merged.pressureBlock, sequential.pressureBlock);
    EXPECT_EQ(merged.maxSaturationChange, sequential.maxSaturationChange);
    EXPECT_EQ(merged.saturationBlock, sequential.saturationBlock);
}
