// Interpolation over tie-simplex tables: nodes within a row, merged sweep
// values and segments, segment selection, side tie-lines across a cell
// (reproducing values affine in pressure, sweep value and L), and the last
// GO tie-line along a row.

#include <gtest/gtest.h>

#include <cmath>

#include "CSAT/TieSimplexTableSet.h"
#include "CSATTestSupport.h"

using trux_test::addSideNodes;
using trux_test::nodeValues;

TEST(TieSimplexInterpolation, NodesWithinARow)
{
    const int nc = 2;
    TieSimplexTableSet set(nc, 1);
    set.addTable();
    set.addNode(0, 300.0, kTieTriangleKind, -1.0, nodeValues(nc, 0.0).data(), 0);
    set.addNode(0, 310.0, kTieTriangleKind, -1.0, nodeValues(nc, 40.0).data(), 0);
    addSideNodes(set, 0, 300.0, kSideGW, {0.2, 0.6});  // values 100 L + i
    addSideNodes(set, 0, 310.0, kSideGW, {0.4});
    std::vector<double> v(3 * nc);
    const double* nearest = nullptr;
    struct Case {
        double T;
        int kind;
        double L;
        double first;    // expected value 0 (value i is first + i)
        double nearest;  // value 0 of the nearest stored node
    };
    const Case cases[] = {
        {302.5, kTieTriangleKind, 0.0, 0.75 * 0.0 + 0.25 * 40.0, 0.0},
        {300.0, kTieTriangleKind, 0.0, 0.0, 0.0},
        {310.0, kTieTriangleKind, 0.0, 40.0, 40.0},
        {250.0, kTieTriangleKind, 0.0, 0.0, 0.0},
        {350.0, kTieTriangleKind, 0.0, 40.0, 40.0},
        // Side: from the nearest tie-triangle (300) alone, linear in L.
        {304.0, kSideGW, 0.3, 30.0, 20.0},
        {304.0, kSideGW, 0.5, 50.0, 60.0},
        {304.0, kSideGW, 0.9, 60.0, 60.0},
        {306.0, kSideGW, 0.3, 40.0, 40.0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(set.interpolateNode(0, c.T, c.kind, c.L, nearest, v.data(), 0), 0);
        for (int i = 0; i < 3 * nc; ++i) EXPECT_DOUBLE_EQ(v[i], c.first + i) << "T = " << c.T << ", L = " << c.L;
        EXPECT_DOUBLE_EQ(nearest[0], c.nearest);
    }
    EXPECT_EQ(set.interpolateNode(0, 300.0, kSideOW, 0.5, nearest, v.data(), 0), -1);  // no OW node
}

// Rows {300, 320} and {300.000001, 310}, each tie-triangle with one GO node
// at its own L: 0.1, 0.2 (row 0) and 0.3, 0.4 (row 1).
TEST(TieSimplexInterpolation, MergedSweepValuesSegmentsAndSelection)
{
    const int nc = 2;
    TieSimplexTableSet set(nc, 2);
    set.addTable();
    const std::tuple<int, double, double> triangles[] = {
        {0, 300.0, 0.1}, {0, 320.0, 0.2}, {1, 300.000001, 0.3}, {1, 310.0, 0.4}};
    for (const auto& [row, T, L] : triangles) {
        set.addNode(0, T, kTieTriangleKind, -1.0, nodeValues(nc, T).data(), row);
        addSideNodes(set, row, T, kSideGO, {L});
    }
    ASSERT_EQ(set.buildSegments(0), 0);
    const CompositionTable& table = *set.table(0);
    EXPECT_EQ(table.cells[0].mergedSweepValues, (std::vector<double>{300, 320}));
    EXPECT_EQ(table.cells[1].mergedSweepValues, (std::vector<double>{300, 310, 320}));
    EXPECT_EQ(table.cells[2].mergedSweepValues, (std::vector<double>{300.000001, 310}));
    // Built at 299, 305, 315 and 321.
    const std::vector<double> expectedL[] = {{0.1, 0.3}, {0.1, 0.2, 0.3, 0.4}, {0.1, 0.2, 0.4}, {0.2, 0.4}};
    const std::vector<int> expectedCorner[] = {{0, 2}, {0, 1, 2, 3}, {0, 1, 2}, {0, 2}};
    for (int side = 0; side < kSideCount; ++side) ASSERT_EQ(table.cells[1].segments[side].size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(table.cells[1].segments[kSideGO][k].L, expectedL[k]) << "segment " << k;
        EXPECT_EQ(table.cells[1].segments[kSideGO][k].corner, expectedCorner[k]) << "segment " << k;
        EXPECT_TRUE(table.cells[1].segments[kSideGW][k].L.empty());
    }

    struct Case {
        int lowerRow, upperRow;
        double T;
        int cell, segment;
    };
    const Case cases[] = {
        {0, 1, 300.0, 1, 0}, {0, 1, 300.5, 1, 1}, {0, 1, 310.0, 1, 1}, {0, 1, 330.0, 1, 3},
        {0, 0, 310.0, 0, 1}, {1, 1, 305.0, 2, 1}, {1, 1, 299.0, 2, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(set.selectSegment(0, c.lowerRow, c.upperRow, c.T, kSideGO), 0);
        EXPECT_EQ(set.currentSegment(), &table.cells[c.cell].segments[kSideGO][c.segment]) << "T = " << c.T;
        EXPECT_EQ(set.segmentSize(), static_cast<int>(table.cells[c.cell].segments[kSideGO][c.segment].L.size()));
    }
}

TEST(TieSimplexInterpolation, SingleMergedValueAndMergeTolerance)
{
    const int nc = 2;
    // One tie-triangle at 300: segment 1 for every T (one row: row pair (0, 0)
    // is that of the last cell).
    TieSimplexTableSet one(nc, 1);
    one.addTable();
    one.addNode(0, 300.0, kTieTriangleKind, -1.0, nodeValues(nc, 0).data(), 0);
    ASSERT_EQ(one.buildSegments(0), 0);
    for (double T : {250.0, 300.0, 350.0}) {
        one.selectSegment(0, 0, 0, T, kSideGO);
        EXPECT_EQ(one.currentSegment(), &one.table(0)->cells[1].segments[kSideGO][1]) << "T = " << T;
    }
    // Corners with L {0.1, 0.5} and {0.100004, 0.3}: the segment keeps 0.1
    // (corner 0), 0.3 and 0.5.
    TieSimplexTableSet set(nc, 1);
    set.addTable();
    set.addNode(0, 300.0, kTieTriangleKind, -1.0, nodeValues(nc, 0).data(), 0);
    set.addNode(0, 310.0, kTieTriangleKind, -1.0, nodeValues(nc, 0).data(), 0);
    addSideNodes(set, 0, 300.0, kSideOW, {0.1, 0.5});
    addSideNodes(set, 0, 310.0, kSideOW, {0.100004, 0.3});
    ASSERT_EQ(set.buildSegments(0), 0);
    set.selectSegment(0, 0, 0, 305.0, kSideOW);
    ASSERT_EQ(set.buildSegments(0), 0);  // built afresh, not appended
    EXPECT_EQ(set.currentSegment(), nullptr);
    EXPECT_EQ(set.table(0)->cells[0].segments[kSideOW].size(), 3u);
    const SideSegment& s = set.table(0)->cells[0].segments[kSideOW][1];
    EXPECT_EQ(s.L, (std::vector<double>{0.1, 0.3, 0.5}));
    EXPECT_EQ(s.corner, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(s.nodeIndex, (std::vector<int>{0, 1, 1}));

    // A table with an empty row builds nothing.
    TieSimplexTableSet empty(nc, 2);
    empty.addTable();
    empty.addNode(0, 300.0, kTieTriangleKind, -1.0, nodeValues(nc, 0).data(), 0);
    EXPECT_EQ(empty.buildSegments(0), -1);
    EXPECT_TRUE(empty.table(0)->cells[0].mergedSweepValues.empty());
}

namespace {

// Node values affine in (row value P, sweep value T, L): value i of a node is
// c_i + p_i P + t_i T + l_i L (tie-triangles at L = 0).
double affine(int i, double P, double T, double L)
{
    return 0.3 * i - 0.01 * (i + 1) * P + 0.002 * (7 - i) * T + (0.5 + 0.25 * i) * L;
}

std::vector<double> affineNode(int nc, double P, double T, double L)
{
    std::vector<double> v(3 * static_cast<std::size_t>(nc));
    for (int i = 0; i < 3 * nc; ++i) v[i] = affine(i, P, T, L);
    return v;
}

}  // namespace

// Three rows at P = 10, 20, 30 with different sweep values; every side of
// every tie-triangle spans L = 0 to 1 with its own interior L values; side GW
// of the tie-triangle at 325 in row 0 is empty, so that cells touching it
// follow the side relative to its row values (2: 300 in row 0, 320 in row 1).
TEST(TieSimplexInterpolation, SegmentNodesReproduceAffineValues)
{
    const int nc = 2;
    const double P[] = {10.0, 20.0, 30.0};
    const std::vector<double> sweeps[] = {{300, 310, 325}, {295, 305, 330}, {300, 320}};
    TieSimplexTableSet set(nc, 3);
    set.addTable();
    double unused = 0.0;
    set.rowValue(0, 1, 2, 300.0, unused, 0);
    set.rowValue(0, 1, 2, 320.0, unused, 1);
    set.rowValue(0, 1, 2, 310.0, unused, 2);
    int interior = 0;
    for (int r = 0; r < 3; ++r) {
        for (double T : sweeps[r]) {
            set.addNode(0, T, kTieTriangleKind, -1.0, affineNode(nc, P[r], T, 0.0).data(), r);
            for (int s = 0; s < kSideCount; ++s) {
                if (r == 0 && T == 325.0 && s == kSideGW) continue;
                const double inner = 0.15 + 0.07 * (interior++ % 9);
                for (double L : {0.0, inner, 1.0})
                    set.addNode(0, T, s, L, affineNode(nc, P[r], T, L).data(), r);
            }
        }
    }
    ASSERT_EQ(set.buildSegments(0), 0);

    struct Case {
        int lowerRow, upperRow;
        double pressure, T;
        int side;
    };
    const Case cases[] = {
        {0, 1, 14.0, 307.0, kSideGO},   // all four corners distinct
        {0, 1, 14.0, 307.0, kSideGW},
        {1, 2, 27.5, 312.0, kSideOW},
        {0, 0, 10.0, 304.0, kSideGW},   // cell 0, one row
        {2, 2, 30.0, 301.0, kSideGO},   // cell nP, one row
        {0, 1, 10.0, 300.0, kSideGO},   // on a stored node
        // Corner 325 of row 0 has no GW node: shifted to 305 in row 0 and 325 in row 1.
        {0, 1, 15.0, 315.0, kSideGW},
    };
    std::vector<double> result(2 * nc);
    for (const Case& c : cases) {
        SCOPED_TRACE("rows " + std::to_string(c.lowerRow) + "-" + std::to_string(c.upperRow) + ", T " +
                     std::to_string(c.T) + ", side " + std::to_string(c.side));
        const double w = c.lowerRow == c.upperRow ? 0.0 : (c.pressure - P[c.lowerRow]) / (P[c.upperRow] - P[c.lowerRow]);
        ASSERT_EQ(set.selectSegment(0, c.lowerRow, c.upperRow, c.T, c.side), 0);
        ASSERT_GT(set.segmentSize(), 2);
        for (int j = 0; j < set.segmentSize(); ++j) {
            ASSERT_EQ(set.interpolateSegmentNode(0, c.side, j, c.T, w, c.lowerRow, c.upperRow, result.data()), 0);
            const double L = set.currentSegment()->L[j];
            for (int i = 0; i < 2 * nc; ++i) EXPECT_NEAR(result[i], affine(i, c.pressure, c.T, L), 1e-12) << j;
        }
    }
}

TEST(TieSimplexInterpolation, EdgeTieLineAlongARow)
{
    const int nc = 2;
    TieSimplexTableSet set(nc, 1);
    set.addTable();
    for (double T : {300.0, 310.0, 320.0}) {
        set.addNode(0, T, kTieTriangleKind, -1.0, nodeValues(nc, 0).data(), 0);
        // The last GO node (largest L) is T - 300 + i.
        set.addNode(0, T, kSideGO, 0.1, nodeValues(nc, -50.0).data(), 0);
        set.addNode(0, T, kSideGO, 0.9, nodeValues(nc, T - 300.0).data(), 0);
    }
    struct Case {
        int first, last;
        double T, expected;
    };
    const Case cases[] = {
        {0, 2, 305.0, 5.0}, {0, 2, 317.5, 17.5}, {0, 2, 290.0, 0.0}, {0, 2, 330.0, 20.0},
        {1, 2, 305.0, 10.0},  // below the range: its first
        {2, 1, 305.0, 20.0},  // empty range: first alone
    };
    for (const Case& c : cases) {
        const double* E = nullptr;
        ASSERT_EQ(set.interpolateEdgeTieLine(0, 0, c.first, c.last, c.T, E), 0);
        for (int i = 0; i < 2 * nc; ++i) EXPECT_DOUBLE_EQ(E[i], c.expected + i) << "T = " << c.T;
    }
}
