// The analysed pattern of the direct solvers: the work estimate that chooses
// between nested-dissection orderings, the ordering it chooses, and the
// union of two patterns.

#include "Platform/Pardiso/SparsePattern.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/SourceCode/Platform/SparseTestMatrices.h"

namespace {

using pardiso_layer::ColumnOrdering;
using pardiso_layer::nestedDissectionWork;
using pardiso_layer::SparsePattern;

// Work of the elimination with the pivots on the diagonal, counted by hand:
// a column with e entries below the diagonal (fill included) costs 2 e^2 + e.
TEST(SparsePattern, FactorizationWorkOfSmallGraphs)
{
    const struct {
        const char* name;
        std::vector<int> start, neighbours, position;
        double work;
    } cases[] = {
        // 0 - 1 - 2 - 3 in natural order: one entry below each of the first
        // three columns, no fill.
        {"chain", {0, 1, 3, 5, 6}, {1, 0, 2, 1, 3, 2}, {0, 1, 2, 3}, 9.0},
        // The chain with its ends first: 0 and 3 (one entry each), then 1
        // (one) and 2.
        {"chain, ends first", {0, 1, 3, 5, 6}, {1, 0, 2, 1, 3, 2}, {0, 2, 3, 1}, 9.0},
        // Centre 0, leaves 1..4.  Centre first: its 4 entries, then the
        // leaves are a clique (3, 2, 1, 0 below).
        {"star, centre first", {0, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 0, 0, 0, 0}, {0, 1, 2, 3, 4},
         36.0 + 21.0 + 10.0 + 3.0},
        // Centre last: one entry below each leaf, no fill.
        {"star, centre last", {0, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 0, 0, 0, 0}, {4, 0, 1, 2, 3}, 12.0},
        // A 4-cycle 0-1-2-3-0: eliminating 0 couples 1 and 3 (2, 2, 1, 0).
        {"cycle", {0, 2, 4, 6, 8}, {1, 3, 0, 2, 1, 3, 0, 2}, {0, 1, 2, 3}, 10.0 + 10.0 + 3.0},
        {"no edges", {0, 0, 0}, {}, {1, 0}, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nestedDissectionWork(c.start, c.neighbours, c.position), c.work) << c.name;
}

// The nested-dissection ordering is a permutation of the columns, and it is
// the same for the same pattern on a second handle (a fixed seed, whatever
// ran before).
TEST(SparsePattern, NestedDissectionIsAPermutationAndRepeats)
{
    const trux_test::TestCsr a = trux_test::reservoirMatrix(12, 9, 2, 2);
    std::vector<int> scratch;
    SparsePattern first, second;
    ASSERT_TRUE(first.assign(a.n, a.rowStart.data(), a.column.data(), 0, scratch));
    ASSERT_TRUE(second.assign(a.n, a.rowStart.data(), a.column.data(), 0, scratch));
    first.order(ColumnOrdering::kNestedDissection);
    second.order(ColumnOrdering::kNestedDissection);
    std::vector<int> seen(static_cast<std::size_t>(a.n), 0);
    for (int p : first.columnOrder) ++seen[static_cast<std::size_t>(p)];
    EXPECT_EQ(seen, std::vector<int>(static_cast<std::size_t>(a.n), 1));
    EXPECT_EQ(first.columnOrder, second.columnOrder);
}

// The union with another matrix's rows: every column of either row, once
// and ascending, whether the other row comes ascending (merged) or not
// (sorted); a row that names a column twice is refused, as assign refuses
// it, and leaves no pattern.
TEST(SparsePattern, UnionHoldsBothRowsAndRefusesARepeatedColumn)
{
    // 3 x 3: row 0 {0, 2}, row 1 {1}, row 2 {0, 2}.
    const std::vector<int> ownStart = {0, 2, 3, 5};
    const std::vector<int> ownColumns = {0, 2, 1, 0, 2};
    const struct {
        const char* name;
        std::vector<int> start, columns;
        bool valid;
        std::vector<int> unitedStart, unitedColumns;
    } cases[] = {
        {"ascending rows", {0, 1, 3, 4}, {1, 0, 1, 1}, true, {0, 3, 5, 8}, {0, 1, 2, 0, 1, 0, 1, 2}},
        {"a row out of order", {0, 2, 3, 4}, {2, 1, 1, 2}, true, {0, 3, 4, 6}, {0, 1, 2, 1, 0, 2}},
        {"a repeated column", {0, 2, 3, 4}, {1, 1, 1, 2}, false, {0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> scratch;
        SparsePattern p;
        ASSERT_TRUE(p.assign(3, ownStart.data(), ownColumns.data(), 0, scratch));
        EXPECT_EQ(p.uniteWith(c.start.data(), c.columns.data(), scratch), c.valid);
        EXPECT_EQ(p.rowStart, c.unitedStart);
        EXPECT_EQ(p.columnIndex, c.unitedColumns);
    }
}

} // namespace
