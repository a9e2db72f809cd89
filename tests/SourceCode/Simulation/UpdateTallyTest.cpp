// The merge of per-thread update tallies.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Simulation/UpdateTally.h"

namespace {

UpdateTally tallyOf(int damped, double dp, int cell)
{
    UpdateTally t;
    t.dampedCells = damped;
    t.clippedCells = 2 * damped;
    t.statusChanges = 3 * damped;
    t.maxPressureChange = t.maxSaturationChange = t.maxCompositionChange = dp;
    t.pressureCell = t.saturationCell = t.compositionCell = cell;
    return t;
}

}  // namespace

// Counts add up; the larger change wins with its cell, equal changes keep
// the smaller cell, and an empty tally (cell -1) never takes the place of a
// cell: whichever order the threads' tallies are merged in, the result is
// the same.
TEST(UpdateTallyTest, MergeKeepsTheLargerChangeAndOnTiesTheSmallerCell)
{
    struct Case {
        UpdateTally a, b;
        double dp;
        int cell;
    };
    const Case cases[] = {
        {tallyOf(1, 2.0, 7), tallyOf(2, 3.0, 9), 3.0, 9},
        {tallyOf(1, 2.0, 7), tallyOf(2, 2.0, 3), 2.0, 3},
        {tallyOf(1, 0.0, 7), UpdateTally{}, 0.0, 7},
        {UpdateTally{}, UpdateTally{}, 0.0, -1},
    };
    for (const Case& c : cases) {
        for (bool swapped : {false, true}) {
            UpdateTally merged = swapped ? c.b : c.a;
            merged.mergeFrom(swapped ? c.a : c.b);
            const int damped = c.a.dampedCells + c.b.dampedCells;
            EXPECT_EQ(merged.dampedCells, damped);
            EXPECT_EQ(merged.clippedCells, 2 * damped);
            EXPECT_EQ(merged.statusChanges, 3 * damped);
            EXPECT_EQ(merged.maxPressureChange, c.dp);
            EXPECT_EQ(merged.pressureCell, c.cell) << c.dp << " swapped " << swapped;
            EXPECT_EQ(merged.saturationCell, c.cell);
            EXPECT_EQ(merged.compositionCell, c.cell);
        }
    }
}

TEST(UpdateTallyTest, LineNamesEveryFigureAndLeavesTheStreamFormat)
{
    std::ostringstream out;
    out.precision(2);
    out << tallyOf(1, 0.5, 12) << 1.23456;
    EXPECT_EQ(out.str(), "[U: damped 1, clipped 2, status 3, dP 5.000e-01 at 12, dS 5.000e-01 at 12, dX 5.000e-01 at "
                         "12] 1.2");
}
