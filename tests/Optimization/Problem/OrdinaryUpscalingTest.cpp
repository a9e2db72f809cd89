// Ordinary upscaling: blocks of cells become variables that partition the
// controls; block sizes below 1 are refused; connection classes; the
// transmissibility control map with and without the HVTRAN split.

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "OutputCapture.h"
#include "ProblemTestSupport.h"

namespace {

using namespace problem_test;
using trux_test::literal;
using trux_test::stdoutToStderr;
using Groups = std::vector<std::vector<int>>;

// Groups cells into blocks with ordinaryUpscaling and checks which controls share a variable. The
// fixture sets up one control per active cell, and upscale runs the grouping and hands back its
// printed report. The tests then compare variableGroups, which lists the controls of each
// variable, with variableOfControl, which is the inverse map. TranControlMap builds on the fixture
// with controls on connections, where buildTranControlMap follows the cell grouping.
class OrdinaryUpscaling : public HandBuiltProblemTest {
protected:
    // One PERM control per active cell, in cell order.
    void permControls()
    {
        s.propertyControlKind = kControlPERM;
        const int n = static_cast<int>(d.originalCellIndex.size());
        setControls(std::vector<std::vector<double>>(static_cast<std::size_t>(n), {1.0}));
        // The map goes from active cell to control number. The identity filled in below makes cell
        // c own control c, so the expected groups can be read as cell numbers too.
        problem->cellPermControl.resize(static_cast<std::size_t>(n));
        std::iota(problem->cellPermControl.begin(), problem->cellPermControl.end(), 0);
    }
    std::string upscale()
    {
        ::testing::internal::CaptureStdout();
        reduction.ordinaryUpscaling();
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(OrdinaryUpscaling, RowOfTenCellsInBlocksOfThreeGivesThreeThreeThreeOne)
{
    activeGrid(10, 1, 1);
    permControls();
    reduction.ordupActive = true;
    // Ten cells in blocks of three need four blocks, since 10 / 3 leaves a remainder. The last
    // block is cut off at the grid edge and holds only cell 9.
    reduction.ordupBlockSize = {3, 1, 1};
    const std::string out = upscale();
    EXPECT_EQ(reduction.variableGroups, (Groups{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9}}));
    // Every control in exactly the group that variableOfControl names.
    EXPECT_EQ(reduction.variableOfControl, (std::vector<int>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3}));
    EXPECT_EQ(reduction.numberOfVariables(), 4);
    EXPECT_EQ(out, "After Ordinary Upscaling (ORDUP) number of blocks has been reduced from 10 to 4.\n\n");
}

TEST_F(OrdinaryUpscaling, BlocksTakeXFastestSkipUnusableCellsAndNumberVariablesConsecutively)
{
    // 4 x 2 x 1 in blocks 2 x 5 x 1 (larger than the grid in y): two blocks.
    // The first block's cells 0, 1, 4, 5 are inactive or without control,
    // so it opens no variable and the second block is variable 0.
    activeGrid(4, 2, 1);
    // Full-grid cells 0 and 4 are inactive. originalCellIndex below is the inverse list and must
    // agree with this one: active cell 3, for example, is full-grid cell 5.
    d.grid.cellIndex = {-1, 0, 1, 2, -1, 3, 4, 5};
    d.originalCellIndex = {1, 2, 3, 5, 6, 7};
    s.propertyControlKind = kControlPERM;
    setControls({{1.0}, {1.0}, {1.0}, {1.0}});
    // Active cells 0 and 3 (full-grid 1 and 5) have no control.
    problem->cellPermControl = {-1, 0, 1, -1, 2, 3};
    reduction.ordupBlockSize = {2, 5, 1};
    upscale();
    // The second block holds full-grid cells 2, 3, 6 and 7, which are active cells 1, 2, 4 and 5
    // and so controls 0 to 3.
    EXPECT_EQ(reduction.variableGroups, (Groups{{0, 1, 2, 3}}));
    reduction.ordupBlockSize = {1, 1, 1};
    // A second run on the same object must replace the groups of the first, not add to them.
    upscale();
    EXPECT_EQ(reduction.variableGroups, (Groups{{0}, {1}, {2}, {3}}));
    EXPECT_EQ(reduction.variableOfControl, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(OrdinaryUpscaling, BlockSizesBelowOneAndOtherControlKindsEndTheRun)
{
    activeGrid(10, 1, 1);
    permControls();
    for (const auto& [sizes, message] :
         {std::pair{std::array<int, 3>{0, 1, 1}, "Error: ORDUP block size 0 is incorrect (below 1)!"},
          std::pair{std::array<int, 3>{3, 1, -2}, "Error: ORDUP block size -2 is incorrect (below 1)!"}}) {
        reduction.ordupBlockSize = sizes;
        // The statement runs in a child process, so the settings here survive it. GoogleTest
        // matches the message against stderr, hence the redirection of stdout.
        EXPECT_EXIT(
            {
                stdoutToStderr();
                reduction.ordinaryUpscaling();
            },
            testing::ExitedWithCode(255), literal(message));
    }
    // Valid sizes are put back first, because the -2 left by the loop could otherwise end the run
    // before the control kind is tested.
    reduction.ordupBlockSize = {3, 1, 1};
    s.propertyControlKind = OptimizationSettings::kNoPropertyControl;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            reduction.ordinaryUpscaling();
        },
        testing::ExitedWithCode(255), literal("Error: ORDUP works on PERM or TRAN controls only!"));
}

// A 3 x 1 x 2 grid with connections 0:(0,1) 1:(1,2) 2:(3,4) 3:(4,5) X,
// 4:(0,3) Z, 5:(0,4) diagonal, and one TRAN control per connection.
class TranControlMap : public OrdinaryUpscaling {
protected:
    void SetUp() override
    {
        OrdinaryUpscaling::SetUp();
        activeGrid(3, 1, 2);
        // The position in this list is the connection number and also the control number. Cells 0
        // to 2 form the lower k layer and 3 to 5 the next, so (0,4) differs in both x and z.
        for (const auto& [a, b] : {std::pair{0, 1}, {1, 2}, {3, 4}, {4, 5}, {0, 3}, {0, 4}}) {
            Connection k;
            k.resize(2);
            k.cells[0] = a;
            k.cells[1] = b;
            d.grid.connections.push_back(std::move(k));
        }
        d.grid.nconns = 6;
        s.propertyControlKind = kControlTRAN;
        setControls(std::vector<std::vector<double>>(6, {1.0}));
        problem->permCells = {0, 1, 2, 3, 4, 5};
        reduction.ordupActive = true;
        // Blocks of 3 x 1 x 1 make each layer one block.
        reduction.ordupBlockSize = {3, 1, 1};
    }
    std::string map()
    {
        // The cell grouping runs first and its report is dropped; the returned text is that of
        // buildTranControlMap alone.
        upscale();
        ::testing::internal::CaptureStdout();
        reduction.buildTranControlMap();
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(TranControlMap, ConnectionClasses)
{
    const std::vector<std::string> classes{"X", "X", "X", "X", "Z", "N"};
    for (int c = 0; c < 6; ++c) EXPECT_EQ(reduction.connectionExists(c), classes[c]) << c;
    // Six is one past the last connection. This failure exits with code 1, unlike the 255 of the
    // block size errors.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            reduction.connectionExists(6);
        },
        testing::ExitedWithCode(1), literal("Error: connection 6 does not exist!\n"));
}

TEST_F(TranControlMap, NonNeighboursComeFirstAndBlocksTakeTheirFirstReachedConnections)
{
    const std::string out = map();
    // Cell 0 reaches connections 0 and 4, then cell 1 adds connection 1, which gives the order 0,
    // 4, 1. Connection 4 also touches cell 3, but the first block has already taken it.
    EXPECT_EQ(reduction.variableGroups, (Groups{{5}, {0, 4, 1}, {2, 3}}));
    EXPECT_EQ(reduction.variableOfControl, (std::vector<int>{1, 1, 2, 2, 1, 0}));
    EXPECT_NE(out.find("Discovered: 5 neighboring and 1 no-neighboring connections.\n"), std::string::npos) << out;
    EXPECT_NE(out.find("After multiscale filtering control space has been reduced from 6 to 3 dimensions.\n"),
              std::string::npos)
        << out;
}

TEST_F(TranControlMap, HvtranSplitsBlocksIntoHorizontalThenVerticalVariables)
{
    reduction.ordupKey = "HVTRAN";
    const std::string out = map();
    // The first block splits into horizontal {0, 1} and vertical {4}. The second has no vertical
    // connection left, so it opens one variable and no empty group.
    EXPECT_EQ(reduction.variableGroups, (Groups{{5}, {0, 1}, {4}, {2, 3}}));
    EXPECT_EQ(reduction.variableOfControl, (std::vector<int>{1, 1, 3, 3, 2, 0}));
    EXPECT_EQ(d.grid.connections[4].direction, 2);
    EXPECT_NE(out.find("Discovered: 5 neighboring (4 XY and 1 Z) and 1 no-neighboring connections.\n"),
              std::string::npos)
        << out;
}

} // namespace
