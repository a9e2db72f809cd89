// The row of every compact unknown: cells with unused slots, standard and
// multisegment wells in either order, statuses that change between Newton
// iterations, and numberings that leave an unknown without a row.
#include <gtest/gtest.h>

#include "LinearSolvers/UnknownRowMap.h"
#include "BlockSystemTestSupport.h"

using namespace trux_test;

namespace {

const std::vector<int> kStatuses = {kCellWithSecondary, kCellPrimaryOnly, kCellWithSecondary, kCellWithSecondary,
                                    kCellPrimaryOnly};
const std::vector<std::pair<int, int>> kEdges = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 3}};
const std::vector<int> kFim = {2, 2, 2, 2, 2};

std::vector<int> mapOf(TestProblem& p, UnknownRowMap& map)
{
    map.setWells(p.wells, p.nb, TestProblem::u);
    const int n = map.build(p.levels.levels, p.nb, TestProblem::u, p.strideSize);
    EXPECT_EQ(n, p.N);
    return map.rows();
}

TEST(UnknownRowMap, RowsOfCellsAndWells)
{
    std::vector<TestWellSpec> wells = mixedWells();
    // The multisegment well first, then the standard wells.
    std::vector<TestWellSpec> reordered = {wells[2], wells[0], wells[1]};
    for (const auto& specs : {wells, reordered, std::vector<TestWellSpec>{}}) {
        TestProblem p(kStatuses, kEdges, kFim, specs);
        UnknownRowMap map;
        EXPECT_EQ(mapOf(p, map), p.stride);
    }
}

TEST(UnknownRowMap, FollowsTheStatusesOfEachIteration)
{
    TestProblem p(kStatuses, kEdges, kFim, mixedWells());
    UnknownRowMap map;
    mapOf(p, map);
    // Cell 1 gains its third unknown, cell 0 loses it: the unknowns are
    // numbered anew, the rows stay the cells'.
    p.levels.levels[0].status[0] = kCellPrimaryOnly;
    p.levels.levels[0].status[1] = kCellWithSecondary;
    const int n = static_cast<int>(p.levels.numberUnknowns());
    ASSERT_EQ(map.build(p.levels.levels, p.nb, TestProblem::u, p.strideSize), n);
    const std::vector<int>& rows = map.rows();
    EXPECT_EQ(rows[0], 0);
    EXPECT_EQ(rows[1], 1);
    EXPECT_EQ(rows[2], 3);
    EXPECT_EQ(rows[3], 4);
    EXPECT_EQ(rows[4], 5);
    EXPECT_EQ(rows[5], 6);
    // The first well block follows the cells' rows.
    EXPECT_EQ(rows[static_cast<std::size_t>(p.levels.levels[0].offset[p.nb])], p.nb * TestProblem::u);
}

TEST(UnknownRowMapDeathTest, UnknownsWithoutRowsEndTheRun)
{
    TestProblem p(kStatuses, kEdges, kFim, mixedWells());
    UnknownRowMap map;
    // The wells' unknowns are numbered but no well is placed.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            map.build(p.levels.levels, p.nb, TestProblem::u, p.strideSize);
        },
        ::testing::ExitedWithCode(255), "unknowns in the level records, [0-9]+ in the cells and wells placed");
    // Rows beyond the system.
    map.setWells(p.wells, p.nb, TestProblem::u);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            map.build(p.levels.levels, p.nb, TestProblem::u, p.strideSize - 1);
        },
        ::testing::ExitedWithCode(255), "at row [0-9]+ of [0-9]+");
}

}  // namespace
