/*
 * Checks the column layout that buildResultsTables derives from the variables each status uses,
 * and that a table of the wrong size ends the process.
 */
#include "Output/ResultsTables.h"

#include "OutputTestSupport.h"

using namespace output_test;

TEST(ResultsTablesTest, TwoStatusesOverFourVariables)
{
    const ResultsTables t = buildResultsTables(twoStatusTable());
    EXPECT_EQ(t.ncol, 4);
    // Gives the column of each variable, 0 for one without a column, and ends with an extra 0.
    EXPECT_EQ(t.indexTable, (std::vector<int>{1, 2, 3, 0, 0}));
    // Each status takes ncol entries: its variable count, its variables in ascending order, then
    // -1 as padding.
    EXPECT_EQ(t.compactConfigTable, (std::vector<int>{2, 0, 1, -1, 2, 0, 2, -1}));
}

TEST(ResultsTablesTest, ColumnsFollowVariableOrderAndSkipUnusedVariables)
{
    struct Case {
        StatusVariableTable statuses;
        int ncol;
        std::vector<int> index;
        std::vector<int> compact;
    };
    const std::vector<Case> cases{
        // One status using variables 3 and 1 (positions in any order).
        {{1, 4, {-1, 1, -1, 0}}, 3, {0, 1, 0, 2, 0}, {2, 1, 3}},
        // A status with no variables, one with all three.
        {{2, 3, {-1, -1, -1, 2, 0, 1}}, 4, {1, 2, 3, 0}, {0, -1, -1, -1, 3, 0, 1, 2}},
        // No status uses anything: the status column only.
        {{2, 2, {-1, -1, -1, -1}}, 1, {0, 0, 0}, {0, 0}},
        // No variables at all.
        {{1, 0, {}}, 1, {0}, {0}},
    };
    for (const Case& c : cases) {
        const ResultsTables t = buildResultsTables(c.statuses);
        EXPECT_EQ(t.ncol, c.ncol);
        EXPECT_EQ(t.indexTable, c.index);
        EXPECT_EQ(t.compactConfigTable, c.compact);
    }
}

TEST(ResultsTablesTest, InconsistentTableIsAnInternalError)
{
    // This style runs the test program anew for the child instead of only forking, which also
    // works with threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Two statuses of three variables need 6 entries, not 3.
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            buildResultsTables({2, 3, {0, 1, 2}});
        },
        testing::ExitedWithCode(255),
        "^" + quoted("Results layout: the status-variable table has 3 entries for 2 statuses and 3 variables\n") +
            "$");
}
