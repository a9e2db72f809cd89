// Pattern of the CPR pressure matrix: cell rows, own well rows, and the
// fill of eliminated wells, with records in any order and with repeats.
#include <gtest/gtest.h>

#include <vector>

#include "Formulations/ConnectionGraph.h"
#include "LinearSolvers/CompRowMatrix.h"
#include "LinearSolvers/FacilityMatrixRecord.h"
#include "LinearSolvers/PressureMatrixPattern.h"
#include "tests/SourceCode/Common/CommonTestSupport.h"

namespace {

// A chain 0 - 1 - 2 - ... - (n-1).
ConnectionGraph chainGraph(int n)
{
    // Each link is entered from both ends, giving 2 * (n - 1) pairs, and a cell's lower neighbour
    // comes before its upper one.
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < n; ++i) {
        if (i > 0) pairs.push_back({i, i - 1});
        if (i + 1 < n) pairs.push_back({i, i + 1});
    }
    ConnectionGraph g;
    g.build(n, pairs);
    return g;
}

FacilityMatrixRecord record(const std::vector<int>& cells)
{
    FacilityMatrixRecord r;
    r.cellCount = static_cast<int>(cells.size());
    // The record only borrows the cell list. The vector must therefore outlive it, which is why
    // the tests keep named vectors and never pass a temporary.
    r.cells = cells.data();
    return r;
}

// Columns keep their stored order, so the comparisons check the diagonal-first layout as well as
// which entries exist.
std::vector<std::vector<int>> rowsOf(const CompRowMatrix& P)
{
    std::vector<std::vector<int>> rows(static_cast<std::size_t>(P.rows));
    for (int r = 0; r < P.rows; ++r)
        for (int k = P.rowPointers.data[r]; k < P.rowPointers.data[r + 1]; ++k) rows[r].push_back(P.columnIndices.data[k]);
    return rows;
}

TEST(PressureMatrixPattern, WithoutRecordsCellRowsAreDiagonalThenGraph)
{
    const ConnectionGraph g = chainGraph(4);
    CompRowMatrix P;
    buildPressureMatrixPattern(P, g.rowStart.data(), g.neighbours.data(), 4, {}, false);
    EXPECT_EQ(P.rows, 4);
    EXPECT_EQ(P.cols, 4);
    // Four diagonals plus two entries for each of the three links make 10.
    EXPECT_EQ(P.nnz, 10);
    EXPECT_EQ(rowsOf(P), (std::vector<std::vector<int>>{{0, 1}, {1, 0, 2}, {2, 1, 3}, {3, 2}}));
    for (int k = 0; k < P.nnz; ++k) EXPECT_EQ(P.values.data[k], 0.0);
}

TEST(PressureMatrixPattern, OwnWellRowsWithRepeatedAndUnsortedCells)
{
    const ConnectionGraph g = chainGraph(5);
    // Record w gets row 5 + w. This one becomes row 5 with columns {5, 1, 3, 4}: its diagonal,
    // then its cells sorted with the repeated 1 kept once.
    const std::vector<int> a = {4, 1, 3, 1};  // cell 1 twice, out of order
    const std::vector<int> b = {3, 0};
    const std::vector<FacilityMatrixRecord> records = {record(a), record(b)};
    CompRowMatrix P;
    buildPressureMatrixPattern(P, g.rowStart.data(), g.neighbours.data(), 5, records, false);
    EXPECT_EQ(P.rows, 7);
    const std::vector<std::vector<int>> expected = {
        {0, 1, 6},     {1, 0, 2, 5}, {2, 1, 3},
        {3, 2, 4, 5, 6},  // perforated by both records: their columns in record order
        {4, 3, 5},     {5, 1, 3, 4}, {6, 0, 3}};
    EXPECT_EQ(rowsOf(P), expected);
    // Column 6 is the fifth entry of row 3, hence offset 4. A pair without an entry, such as 0 and
    // 3 below, gives -1.
    EXPECT_EQ(pressureEntryPosition(P, 3, 6), P.rowPointers.data[3] + 4);
    EXPECT_EQ(pressureEntryPosition(P, 5, 5), P.rowPointers.data[5]);
    EXPECT_EQ(pressureEntryPosition(P, 0, 3), -1);
}

TEST(PressureMatrixPattern, EliminatedWellsFillBetweenTheirCells)
{
    const ConnectionGraph g = chainGraph(6);
    // Eliminating this well couples cells 0, 2 and 5 with one another. Row 0 has graph neighbour 1
    // and gains 2 and 5, giving {0, 1, 2, 5}, and no well rows are added.
    const std::vector<int> a = {5, 0, 2, 0};
    // Cells 2 and 3 are already coupled, so this record must not produce a second entry for the
    // pair.
    const std::vector<int> b = {2, 3};  // already graph neighbours
    const std::vector<FacilityMatrixRecord> records = {record(a), record(b)};
    CompRowMatrix P;
    buildPressureMatrixPattern(P, g.rowStart.data(), g.neighbours.data(), 6, records, true);
    EXPECT_EQ(P.rows, 6);
    const std::vector<std::vector<int>> expected = {{0, 1, 2, 5}, {1, 0, 2}, {2, 0, 1, 3, 5},
                                                    {3, 2, 4},    {4, 3, 5}, {5, 0, 2, 4}};
    EXPECT_EQ(rowsOf(P), expected);
}

TEST(PressureMatrixPatternDeathTest, CellOutsideTheGridIsRefused)
{
    const ConnectionGraph g = chainGraph(3);
    // Valid cells are 0 to 2, so 3 is the smallest index that has to be refused, which tests the
    // limit itself.
    const std::vector<int> a = {1, 3};
    const std::vector<FacilityMatrixRecord> records = {record(a)};
    EXPECT_EXIT(
        {
            trux_test::stdoutToStderr();
            CompRowMatrix P;
            buildPressureMatrixPattern(P, g.rowStart.data(), g.neighbours.data(), 3, records, false);
        },
        ::testing::ExitedWithCode(255), "well record 0 names cell 3 of 3");
}

}  // namespace
