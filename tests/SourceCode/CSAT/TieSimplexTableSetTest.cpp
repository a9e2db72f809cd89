// The tie-simplex table set: the three searches against brute force, node
// storage (sorted, parallel lists), queries and moveSideNode.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "CSAT/SortedSearch.h"
#include "CSAT/TieSimplexTableSet.h"
#include "CSATTestSupport.h"

using trux_test::addSideNodes;
using trux_test::nodeValues;

namespace {

// Nearest by scanning: the smallest distance; between equal distances the
// value at or above x wins, among equal values at or above x the first,
// among equal values below x the last.
int nearestByScan(const std::vector<double>& v, double x)
{
    // With {10, 20} and x = 15 both values are 5 away and position 1 wins, as 20 is not below x.
    // With {10, 10} and x = 12 the last 10 wins; with {20, 20} and x = 15 no branch applies and
    // the first 20 stays. An empty list gives 0 without being read.
    int best = 0;
    for (int i = 1; i < static_cast<int>(v.size()); ++i) {
        // The distances can be compared for equality because the values are multiples of 10 and
        // the probes multiples of 2.5, all exact in binary.
        const double d = std::fabs(v[i] - x), dBest = std::fabs(v[best] - x);
        if (d < dBest) best = i;
        else if (d == dBest && v[i] < x && v[best] < x) best = i;
        else if (d == dBest && v[i] >= x && v[best] < x) best = i;
    }
    return best;
}

}  // namespace

TEST(SortedSearch, AgreesWithScanningOnListsWithDuplicates)
{
    std::mt19937 random(52);
    // Up to 12 values share only 7 levels, so duplicates are frequent, and length 0 brings in the
    // empty list.
    std::uniform_int_distribution<int> length(0, 12), level(0, 6);
    for (int trial = 0; trial < 2000; ++trial) {
        std::vector<double> v(static_cast<std::size_t>(length(random)));
        for (double& x : v) x = 10.0 * level(random);
        std::sort(v.begin(), v.end());
        const int n = static_cast<int>(v.size());
        // Probes on, between and beyond the stored values, and exactly midway.
        for (double x = -7.5; x <= 67.5; x += 2.5) {
            // The standard library's lower_bound serves as the reference: the first position whose
            // value is at or above x, or n when there is none.
            const int lower = static_cast<int>(std::lower_bound(v.begin(), v.end(), x) - v.begin());
            EXPECT_EQ(lowerBound(v, x), lower);
            // Nearest has no failure value: an empty list gives position 0, so callers have to
            // check the size themselves.
            EXPECT_EQ(nearestPosition(v, x), n == 0 ? 0 : nearestByScan(v, x)) << "x = " << x;
            const SweepBracket b = bracketPositions(v, x);
            // At or below the first value both ends of the bracket are 0. The equal case belongs
            // here because no position lies before 0.
            if (n == 0 || x <= v[0]) {
                EXPECT_EQ(b.lower, 0);
                EXPECT_EQ(b.upper, 0);
            } else if (x > v[n - 1]) {
                // Beyond the last value both ends stay on it, so the bracket never points outside
                // a non-empty list.
                EXPECT_EQ(b.lower, n - 1);
                EXPECT_EQ(b.upper, n - 1);
            } else {
                // Inside the list upper is the first value at or above x and lower the position
                // before it. For {10, 20} and x = 20 this gives 0 and 1: a stored value is the
                // upper end, not the lower.
                EXPECT_EQ(b.upper, lower);
                EXPECT_EQ(b.lower, lower - 1);
                EXPECT_LT(v[b.lower], x);
                EXPECT_LE(x, v[b.upper]);
            }
        }
    }
}

TEST(TieSimplexTableSet, RandomStorageKeepsListsSortedAndParallel)
{
    const int nc = 2;
    TieSimplexTableSet set(nc, 1);
    set.addTable();
    std::mt19937 random(7);
    // Sixty nodes share six levels of T and six of L, so equal keys occur in both kinds of list.
    std::uniform_int_distribution<int> level(0, 5);
    for (int i = 0; i < 60; ++i) {
        // The node's first value records its sweep value (tie-triangle) or L.
        const double T = 300.0 + 5.0 * level(random);
        // A side node's T need not be a stored sweep value; the call has to succeed anyway once
        // the row has a tie-triangle.
        const double L = 0.1 * level(random);
        // Since i = 0 stores a tie-triangle, no side node ever meets an empty row. The remainders
        // 1 and 2 serve as side numbers, so side 0 stays empty.
        if (i % 3 == 0) ASSERT_EQ(set.addNode(0, T, kTieTriangleKind, -1.0, nodeValues(nc, T).data(), 0), 0);
        else ASSERT_EQ(set.addNode(0, T, i % 3, L, nodeValues(nc, L).data(), 0), 0);
    }
    const TableRow& row = set.table(0)->rows[0];
    ASSERT_EQ(row.sweepValues.size(), row.nodes.size());
    EXPECT_TRUE(std::is_sorted(row.sweepValues.begin(), row.sweepValues.end()));
    for (std::size_t k = 0; k < row.nodes.size(); ++k) {
        // Each node carries its own key as first value. A key inserted at another position than
        // its node would show up here even though the keys are sorted.
        EXPECT_EQ(row.nodes[k].values[0], row.sweepValues[k]);
        for (const SideTieLines& side : row.nodes[k].sides) {
            ASSERT_EQ(side.L.size(), side.nodes.size());
            EXPECT_TRUE(std::is_sorted(side.L.begin(), side.L.end()));
            for (std::size_t j = 0; j < side.L.size(); ++j) EXPECT_EQ(side.nodes[j][0], side.L[j]);
        }
    }
}

TEST(TieSimplexTableSet, StorageAndQueries)
{
    const int nc = 3;
    TieSimplexTableSet set(nc, 2);
    EXPECT_EQ(set.addTable(), 0);
    // Index -1 selects the last table. The reference is kept so that later calls on the set can be
    // observed through it.
    const CompositionTable& table = *set.table(-1);
    ASSERT_EQ(table.rows.size(), 2u);
    // There is one cell more than there are rows: 3 for 2.
    ASSERT_EQ(table.cells.size(), 3u);
    for (const TableRow& r : table.rows) EXPECT_EQ(r.rowValues, (std::array<double, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(set.countTieTriangles(0, 0), 0);
    // The start value -5 shows that k is written. On an empty row the query still returns 0 with k
    // = 0, so success does not prove that a tie-triangle exists.
    int k = -5;
    EXPECT_EQ(set.nearestTieTriangle(0, 300.0, k, 0), 0);
    EXPECT_EQ(k, 0);
    // Kind s needs a tie-triangle in the row.
    EXPECT_EQ(set.addNode(0, 300.0, kSideGO, 0.5, nodeValues(nc, 0).data(), 0), -1);

    // Stored at 300, 310, 305: kept as 300, 305, 310 with their nodes.
    for (double T : {300.0, 310.0, 305.0}) set.addNode(0, T, kTieTriangleKind, -1.0, nodeValues(nc, T).data(), 0);
    EXPECT_EQ(table.rows[0].sweepValues, (std::vector<double>{300, 305, 310}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(table.rows[0].nodes[i].values[0], table.rows[0].sweepValues[i]);
    double T = 0.0;
    EXPECT_EQ(set.sweepValueAt(0, 2, T, 0), 0);
    EXPECT_EQ(T, 310.0);
    // Positions 0 to 2 are valid for three sweep values; the count itself and -1 are refused.
    EXPECT_EQ(set.sweepValueAt(0, 3, T, 0), -1);
    EXPECT_EQ(set.sweepValueAt(0, -1, T, 0), -1);

    // A second tie-triangle at 305 goes before the first; a side node stored
    // next at 305 attaches to the new one.
    set.addNode(0, 305.0, kTieTriangleKind, -1.0, nodeValues(nc, 1305.0).data(), 0);
    // The L values are given in descending order to show that the list is sorted on insertion.
    addSideNodes(set, 0, 305.0, kSideGW, {0.4, 0.2});
    EXPECT_EQ(table.rows[0].nodes[1].values[0], 1305.0);
    EXPECT_EQ(table.rows[0].nodes[1].sides[kSideGW].L, (std::vector<double>{0.2, 0.4}));
    EXPECT_TRUE(table.rows[0].nodes[2].sides[kSideGW].L.empty());
    EXPECT_EQ(set.countNodes(0, 305.0, kSideGW, 0), 2);
    EXPECT_EQ(set.countNodes(0, 305.0, kSideGO, 0), 0);
    EXPECT_EQ(set.countNodes(0, 305.0, kSideGW, 1), 0);  // empty row

    // getNode copies into A; k = count leaves A as it was.
    const double* values = nullptr;
    double L = 0.0;
    // The nearest sweep value to 304 is 305, and of the two equal ones the first is taken, which
    // holds the side nodes. Position 1 in {0.2, 0.4} is L = 0.4, whose first value is 100 * L =
    // 40.
    ASSERT_EQ(set.getNode(0, 304.0, kSideGW, 1, values, L, 0), 0);
    EXPECT_EQ(L, 0.4);
    EXPECT_EQ(values[0], 40.0);
    // The pointer is remembered so that the refused call can be shown to leave both outputs, the
    // pointer and L, as they were.
    const double* kept = values;
    EXPECT_EQ(set.getNode(0, 304.0, kSideGW, 2, values, L, 0), -1);
    EXPECT_EQ(values, kept);
    EXPECT_EQ(kept[0], 40.0);
    EXPECT_EQ(L, 0.4);

    // Nearest: sweep values 300 and 310 (row 1).
    set.addNode(0, 300.0, kTieTriangleKind, -1.0, nodeValues(nc, 0).data(), 1);
    set.addNode(0, 310.0, kTieTriangleKind, -1.0, nodeValues(nc, 0).data(), 1);
    // 305 is exactly midway and goes to the upper value. 304.9 is closer to 300, and requests
    // beyond the ends stay on the end values.
    const std::pair<double, int> nearest[] = {{305.0, 1}, {304.9, 0}, {250.0, 0}, {400.0, 1}};
    for (const auto& [x, expected] : nearest) {
        EXPECT_EQ(set.nearestTieTriangle(0, x, k, 1), 0);
        EXPECT_EQ(k, expected) << "T = " << x;
    }

    double out = 0.0;
    EXPECT_EQ(set.rowValue(0, 1, 2, 333.0, out, 1), 0);
    // When reading, the value argument is ignored: 0.0 is passed here and 333.0 is still found.
    EXPECT_EQ(set.rowValue(0, 0, 2, 0.0, out, 1), 0);
    EXPECT_EQ(out, 333.0);
}

TEST(TieSimplexTableSet, InvalidTableIndexChangesNothing)
{
    const int nc = 2;
    TieSimplexTableSet set(nc, 1);
    set.addTable();
    set.addNode(0, 300.0, kTieTriangleKind, -1.0, nodeValues(nc, 0).data(), 0);
    addSideNodes(set, 0, 300.0, kSideGO, {0.5});
    const double* values = nullptr;
    double x = 0.0;
    int k = 0;
    // The buffer has the full 3 * nc values, so it is large enough for any call that reads or
    // writes a whole node.
    std::vector<double> buffer(3 * nc);
    // Both indices are just outside the valid range. -1 is left out because it selects the last
    // table.
    for (int t : {-2, 1}) {
        EXPECT_EQ(set.addNode(t, 300.0, kTieTriangleKind, -1.0, buffer.data(), 0), -1);
        EXPECT_EQ(set.sweepValueAt(t, 0, x, 0), -1);
        EXPECT_EQ(set.nearestTieTriangle(t, 300.0, k, 0), -1);
        EXPECT_EQ(set.countNodes(t, 300.0, kSideGO, 0), -1);
        EXPECT_EQ(set.getNode(t, 300.0, kSideGO, 0, values, x, 0), -1);
        EXPECT_EQ(set.moveSideNode(t, 0, 0, kSideGO, kSideGW, 0.5, 0), -1);
        EXPECT_EQ(set.rowValue(t, 1, 0, 1.0, x, 0), -1);
        EXPECT_EQ(set.interpolateNode(t, 300.0, kTieTriangleKind, 0.0, values, buffer.data(), 0), -1);
        EXPECT_EQ(set.buildSegments(t), -1);
        EXPECT_EQ(set.selectSegment(t, 0, 0, 300.0, kSideGO), -1);
        EXPECT_EQ(set.interpolateEdgeTieLine(t, 0, 0, 0, 300.0, values), -1);
    }
    // The contents are checked after all the refused calls: one tie-triangle, one side node and a
    // row value still at its default.
    EXPECT_EQ(set.table(0)->rows[0].nodes.size(), 1u);
    EXPECT_EQ(set.table(0)->rows[0].nodes[0].sides[kSideGO].L.size(), 1u);
    EXPECT_EQ(set.table(0)->rows[0].rowValues[0], -1.0);
}

// Tie-triangles at 300, 305, 305, 310 (ids 0 to 3 in the first value); the
// move takes side node j = 1 (L 0.2) of tie-triangle k = 2, the second 305.
TEST(TieSimplexTableSet, MoveSideNodeMovesTheRightNodeForEveryTarget)
{
    const int nc = 2;
    // Counts tie-triangles and side nodes together. A move turns one node into another, so this
    // sum must stay the same for either kind of target.
    auto countAll = [](const TableRow& row) {
        std::size_t n = row.nodes.size();
        for (const TieTriangleNode& node : row.nodes)
            for (const SideTieLines& side : node.sides) n += side.L.size();
        return n;
    };
    for (int fromSide = 0; fromSide < kSideCount; ++fromSide) {
        // Starting at -1 includes kTieTriangleKind, where the side node becomes a tie-triangle of
        // its own.
        for (int toSide = -1; toSide < kSideCount; ++toSide) {
            if (toSide == fromSide) continue;
            SCOPED_TRACE("from side " + std::to_string(fromSide) + " to " + std::to_string(toSide));
            TieSimplexTableSet set(nc, 1);
            set.addTable();
            // Stored in reverse so that id 2 ends up as the second 305.
            const std::pair<double, double> triangles[] = {{310, 3}, {305, 2}, {305, 1}, {300, 0}};
            for (const auto& [T, id] : triangles) {
                set.addNode(0, T, kTieTriangleKind, -1.0, nodeValues(nc, id).data(), 0);
                // The side nodes have to follow their tie-triangle at once. They attach to the
                // first of equal sweep values, so stored after both 305s they would all go to one
                // of them.
                for (int s = 0; s < kSideCount; ++s) addSideNodes(set, 0, T, s, {0.1, 0.2, 0.3});
            }
            const TableRow& row = set.table(0)->rows[0];
            ASSERT_EQ(row.nodes[2].values[0], 2.0);
            const std::size_t before = countAll(row);
            // A copy is needed, because the move removes this entry from the list.
            const std::vector<double> moved = row.nodes[2].sides[fromSide].nodes[1];

            ASSERT_EQ(set.moveSideNode(0, 2, 1, fromSide, toSide, 0.25, 0), 0);
            EXPECT_EQ(countAll(row), before);
            // A new tie-triangle is inserted before the source and shifts it from position 2 to 3.
            // A move to another side leaves the positions alone.
            const int source = toSide == kTieTriangleKind ? 3 : 2;
            ASSERT_EQ(row.nodes[source].values[0], 2.0);
            EXPECT_EQ(row.nodes[source].sides[fromSide].L, (std::vector<double>{0.1, 0.3}));
            if (toSide == kTieTriangleKind) {
                // The new tie-triangle goes before both 305s; the first 305 keeps its nodes.
                EXPECT_EQ(row.sweepValues, (std::vector<double>{300, 305, 305, 305, 310}));
                // The new tie-triangle takes over the moved node's values and the sweep value 305
                // of its source, and starts without side nodes.
                EXPECT_EQ(row.nodes[1].values, moved);
                for (const SideTieLines& side : row.nodes[1].sides) EXPECT_TRUE(side.L.empty());
                EXPECT_EQ(row.nodes[2].values[0], 1.0);
                EXPECT_EQ(row.nodes[2].sides[fromSide].L.size(), 3u);
            } else {
                // The node is filed under the new L, 0.25, not its old 0.2, and so lands between
                // 0.2 and 0.3 at position 2 with its values unchanged.
                EXPECT_EQ(row.nodes[source].sides[toSide].L, (std::vector<double>{0.1, 0.2, 0.25, 0.3}));
                EXPECT_EQ(row.nodes[source].sides[toSide].nodes[2], moved);
                EXPECT_EQ(row.nodes[1].sides[toSide].L.size(), 3u);  // the other 305 untouched
            }
        }
    }
    // Out of range k, j, or equal sides: -1.
    TieSimplexTableSet set(nc, 1);
    set.addTable();
    set.addNode(0, 300.0, kTieTriangleKind, -1.0, nodeValues(nc, 0).data(), 0);
    addSideNodes(set, 0, 300.0, kSideGO, {0.1});
    // With one tie-triangle and one side node, position 1 is just out of range for k here and for
    // j in the next call.
    EXPECT_EQ(set.moveSideNode(0, 1, 0, kSideGO, kSideGW, 0.5, 0), -1);
    EXPECT_EQ(set.moveSideNode(0, 0, 1, kSideGO, kSideGW, 0.5, 0), -1);
    EXPECT_EQ(set.moveSideNode(0, 0, 0, kSideGO, kSideGO, 0.5, 0), -1);
    EXPECT_EQ(set.table(0)->rows[0].nodes[0].sides[kSideGO].L.size(), 1u);
}

// copyTable shares the table's storage (a change through the view is a
// change of the table, and the set counts as changed); resetTieTriangle
// empties a node.
TEST(TieSimplexTableSet, CopyTableSharesTheStorageAndResetEmptiesANode)
{
    const int nc = 2;
    TieSimplexTableSet set(nc, 2);
    set.addTable();
    set.addNode(0, 300.0, kTieTriangleKind, -1.0, nodeValues(nc, 0).data(), 1);
    // The helper's second argument is the row, here 1, the same row that addNode takes as its last
    // argument.
    addSideNodes(set, 1, 300.0, kSideGW, {0.2, 0.6});
    CompositionTableView view;
    // A refused copy leaves the view as it was, with its pointers still null.
    EXPECT_EQ(set.copyTable(1, view), -1);
    EXPECT_EQ(view.rows, nullptr);
    ASSERT_EQ(set.copyTable(-1, view), 0);
    ASSERT_EQ(view.rows->size(), 2u);
    ASSERT_EQ(view.cells->size(), 3u);
    (*view.rows)[1].rowValues[2] = 355.0;
    double out = 0.0;
    set.rowValue(0, 0, 2, 0.0, out, 1);
    EXPECT_EQ(out, 355.0);
    EXPECT_TRUE(set.hasUnsavedChanges());

    TieTriangleNode& node = (*view.rows)[1].nodes[0];
    ASSERT_EQ(node.sides[kSideGW].L.size(), 2u);
    // The function is static and sees only the node, so the row keeps the emptied entry and its
    // sweep value. Queries on it still succeed and count 0.
    TieSimplexTableSet::resetTieTriangle(node);
    EXPECT_TRUE(node.values.empty());
    for (const SideTieLines& side : node.sides) {
        EXPECT_TRUE(side.L.empty());
        EXPECT_TRUE(side.nodes.empty());
    }
    EXPECT_EQ(set.countNodes(0, 300.0, kSideGW, 1), 0);
}
