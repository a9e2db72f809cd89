// Merging a control's entries into fewer control steps.

#include "Optimization/Problem/ControlParameter.h"

#include <gtest/gtest.h>

namespace {

// Entry i gets the value 10 * i, schedule step i alone, and the bounds 100 + i and i. With
// singleBound only entry 0 adds bounds, so both bound lists stay at length 1 while values has
// count elements.
ControlParameter withEntries(int count, bool singleBound)
{
    ControlParameter c;
    for (int i = 0; i < count; ++i) {
        c.values.push_back(10.0 * i);
        c.scheduleStepsOfStep.push_back({i});
        if (!singleBound || i == 0) {
            c.upperBounds.push_back(100.0 + i);
            c.lowerBounds.push_back(1.0 * i);
        }
    }
    return c;
}

// 10 / 4 gives 2 entries per step, and the last step also takes the remainder, 2 + 2 = 4. Its
// value is the mean of 60, 70, 80 and 90, that is 75; the bounds are averaged over the same
// groups.
TEST(ControlParameter, TenEntriesIntoFourStepsGiveGroupsOfTwoTwoTwoAndFour)
{
    ControlParameter c = withEntries(10, false);
    EXPECT_EQ(c.reduceControlSteps(4), 4);
    EXPECT_EQ(c.scheduleStepsOfStep, (std::vector<std::vector<int>>{{0, 1}, {2, 3}, {4, 5}, {6, 7, 8, 9}}));
    EXPECT_EQ(c.values, (std::vector<double>{5.0, 25.0, 45.0, 75.0}));
    EXPECT_EQ(c.upperBounds, (std::vector<double>{100.5, 102.5, 104.5, 107.5}));
    EXPECT_EQ(c.lowerBounds, (std::vector<double>{0.5, 2.5, 4.5, 7.5}));
}

TEST(ControlParameter, ASingleBoundStaysThatBound)
{
    ControlParameter c = withEntries(6, true);
    EXPECT_EQ(c.reduceControlSteps(3), 3);
    EXPECT_EQ(c.upperBounds, (std::vector<double>{100.0, 100.0, 100.0}));
    EXPECT_EQ(c.lowerBounds, (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(c.values, (std::vector<double>{5.0, 25.0, 45.0}));
}

TEST(ControlParameter, FewerEntriesThanStepsKeepOneStepEach)
{
    ControlParameter c = withEntries(2, false);
    EXPECT_EQ(c.reduceControlSteps(5), 2);
    EXPECT_EQ(c.scheduleStepsOfStep, (std::vector<std::vector<int>>{{0}, {1}}));
    EXPECT_EQ(c.values, (std::vector<double>{0.0, 10.0}));
}

TEST(ControlParameter, OneStepAveragesEverything)
{
    ControlParameter c = withEntries(4, false);
    EXPECT_EQ(c.reduceControlSteps(1), 1);
    EXPECT_EQ(c.scheduleStepsOfStep, (std::vector<std::vector<int>>{{0, 1, 2, 3}}));
    EXPECT_EQ(c.values, (std::vector<double>{15.0}));
    EXPECT_EQ(c.controlStepOf(2), 0);
    // The entries cover schedule steps 0 to 3, so step 4 lies in no control step and gives -1.
    EXPECT_EQ(c.controlStepOf(4), -1);
}

} // namespace
