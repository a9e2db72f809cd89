// The simplex table of the gamma space: its set-up (root box, corner grid,
// caches, simplex list and its checks) and the leaf cells (corner grid
// indices, barycentric matrices).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../Common/CommonTestSupport.h"
#include "CSAT/CSP_SimplexTable.h"
#include "CSATTestSupport.h"
#include "Input/SimulatorData.h"

using trux_test::kuhnSimplices;
using trux_test::literal;
using trux_test::quietly;

namespace {

// Tests that expect the margin 1e-17 depend on this value: the same tolerance goes into every
// initialize call here, so changing it means changing those expectations too.
constexpr double kTolerance = 1e-15;  // the interpolation's tolerance: margin 1e-17

// A table of d = nc - np axes over `cells` cells with the Kuhn simplices.
void setUp(CSP_SimplexTable& table, int d, double precision, int cells = 4)
{
    // With np fixed at 2, nc = d + 2 gives nc - np = d axes. Cell count and simplices are passed
    // explicitly, so tests using this helper do not depend on what another test left in
    // SimulatorData.
    table.initialize(d + 2, 2, precision, kTolerance, cells, kuhnSimplices(d));
}

// Weights of the point x in the simplex of the row-major matrix B.
std::vector<double> weights(const std::vector<double>& B, const std::vector<double>& x)
{
    // B has n = d + 1 rows and columns. The last column holds the constant term and the others the
    // factors of x, so a row {-1, 0, 1} at x = (0.7, 0.2) gives 1 - 0.7 = 0.3.
    const std::size_t n = x.size() + 1;
    std::vector<double> lambda(n);
    for (std::size_t m = 0; m < n; ++m) {
        lambda[m] = B[m * n + x.size()];
        for (std::size_t k = 0; k < x.size(); ++k) lambda[m] += B[m * n + k] * x[k];
    }
    return lambda;
}

// GoogleTest does not allow TEST and TEST_F in one suite, so the test that needs the fixture gets
// a suite name of its own.
class CSP_SimplexTableFiles : public trux_test::TempDirTest {};

}  // namespace

TEST(CSP_SimplexTable, InitializeSetsRootBoxCornerGridAndCaches)
{
    CSP_SimplexTable table(2);
    // The vertex count d + 1 is known from construction on, while the octree exists only after
    // initialize.
    EXPECT_EQ(table.vertexCount(), 3);
    EXPECT_EQ(table.octree(), nullptr);
    setUp(table, 2, 0.1, 7);
    EXPECT_EQ(table.dim(), 2);
    EXPECT_EQ(table.precision(), 0.1);
    EXPECT_EQ(table.margin(), 1e-17);
    ASSERT_NE(table.octree(), nullptr);
    // The lower bound keeps the margin because doubles near zero are dense enough; just below 1
    // they lie about 1.1e-16 apart, so the same margin is rounded away at the upper bound.
    EXPECT_EQ(table.octree()->lower(), (std::vector<double>{1e-17, 1e-17}));
    EXPECT_EQ(table.octree()->upper(), (std::vector<double>{1.0, 1.0}));  // 1 - 1e-17 is 1.0
    EXPECT_EQ(table.gridSize(), 2048);
    // The step is a power of two and therefore exact, which is why grid results can be compared
    // with EXPECT_EQ.
    EXPECT_EQ(table.gridStep(), std::ldexp(1.0, -11));
    EXPECT_EQ(table.cornerCount(), 4);
    EXPECT_EQ(table.cornerBits(), table.octree()->childBits());
    EXPECT_EQ(table.simplices(), kuhnSimplices(2));
    ASSERT_EQ(table.cellCount(), 7);
    for (unsigned c = 0; c < 7; ++c) {
        // -1 cannot be an index into the simplex list, so it is distinct from every real simplex,
        // whereas 0 is also used as a leaf number in these tests.
        EXPECT_EQ(table.cellSimplex(c), -1);
        EXPECT_EQ(table.cellLeaf(c), 0U);
    }
}

TEST(CSP_SimplexTable, InitializeTakesCellsAndSimplicesOfTheCurrentInput)
{
    // SimulatorData is shared by the whole process. Both values must be set before initialize,
    // which reads them when the cell count and simplex list are left out, and they stay set after
    // this test.
    SimulatorData& data = SimulatorData::instance();
    data.grid.nb = 12;
    data.fluid.simplexTable = kuhnSimplices(3);
    CSP_SimplexTable table(3);
    table.initialize(6, 3, 0.05, kTolerance);
    EXPECT_EQ(table.cellCount(), 12);
    // Three axes have 3! = 6 orders, hence six Kuhn simplices.
    EXPECT_EQ(table.simplices().size(), 6U);
}

TEST(CSP_SimplexTable, AnEmptySimplexListEndsTheRun)
{
    // An earlier test may have left a list in the shared data, so it is cleared here rather than
    // assumed empty.
    SimulatorData::instance().fluid.simplexTable.clear();
    EXPECT_EXIT(quietly([] {
                    CSP_SimplexTable table(2);
                    table.initialize(4, 2, 0.1, kTolerance);
                }),
                testing::ExitedWithCode(1),
                literal("Simplex Table have not been specified. Please use ACSP_SIMPLEXES keyword.\n"));
}

TEST(CSP_SimplexTable, MalformedSimplicesAreRefusedWhenLoaded)
{
    struct Case {
        std::vector<std::vector<int>> list;
        std::string message;
    };
    // Messages count simplices from 1 but corners from 0. The cases cover too few and too many
    // corners, then the numbers just outside 0 to 3 on either side; a bad second simplex shows
    // that the check goes past the first.
    const Case cases[] = {
        {{{0, 1, 3}, {0, 2}},
         "ACSP_SIMPLEXES keyword: simplex 2 has 2 corners; a simplex of the gamma space has NC - NP + 1 = 3 corners. "
         "Exit...\n"},
        {{{0, 1, 3, 2}},
         "ACSP_SIMPLEXES keyword: simplex 1 has 4 corners; a simplex of the gamma space has NC - NP + 1 = 3 corners. "
         "Exit...\n"},
        {{{0, 1, 3}, {0, 2, 4}},
         "ACSP_SIMPLEXES keyword: simplex 2 has the corner 4; the corners of the unit hypercube of NC - NP = 2 axes "
         "are numbered 0 to 3. Exit...\n"},
        {{{0, -1, 3}},
         "ACSP_SIMPLEXES keyword: simplex 1 has the corner -1; the corners of the unit hypercube of NC - NP = 2 axes "
         "are numbered 0 to 3. Exit...\n"},
    };
    for (const Case& c : cases) {
        // EXPECT_EXIT runs its statement in a child process, so the exit ends only that child and
        // the loop goes on to the next case.
        EXPECT_EXIT(quietly([&] {
                        CSP_SimplexTable table(2);
                        table.initialize(4, 2, 0.1, kTolerance, 1, c.list);
                    }),
                    testing::ExitedWithCode(1), literal(c.message));
    }
}

TEST(CSP_SimplexTable, PrecisionFinerThanTheCornerGridIsRefused)
{
    // Leaves of the precisions 2^-12 and below would be finer than the
    // 2048-step corner grid; 0, negative and NaN would never make a leaf.
    for (double precision : {0.0, -0.1, std::numeric_limits<double>::quiet_NaN(), std::ldexp(1.0, -12)}) {
        EXPECT_EXIT(quietly([&] {
                        CSP_SimplexTable table(2);
                        setUp(table, 2, precision);
                    }),
                    testing::ExitedWithCode(1), literal("Precision for Octree is too high\n"))
            << precision;
    }
    // Just above: leaves of one grid step (octree depth 11), steps = 1.
    CSP_SimplexTable table(2);
    // The limit is strict: exactly 2^-12 is refused above, while this slightly larger value is
    // accepted and gives leaves with an edge of 2^-11.
    setUp(table, 2, std::ldexp(1.0, -12) * 1.0001);
    CSP_PointStore store;
    const std::vector<ovrix::ADscalar> g = trux_test::gammaVariables(std::vector<double>{0.3, 0.7001});
    ovrix::ADvector_T lambda(3);
    std::vector<int> vertices;
    const CSP_SimplexTable::LeafEntry* leaf = nullptr;
    bool fromCache = true;
    table.locate(g.data(), 0, store, lambda, vertices, leaf, fromCache, false);
    ASSERT_NE(leaf, nullptr);
    const OctreeLeafCell& cell = *leaf->second;
    EXPECT_EQ(cell.edge, std::ldexp(1.0, -11));
    const std::vector<int> origin = cell.cornerGrid[0];
    // Corner 0 is the point rounded down to the grid: 0.3 * 2048 = 614.4 gives 614, and 0.7001 *
    // 2048 = 1433.8 gives 1433. Neither coordinate lies on a grid line, so the containing leaf is
    // unambiguous.
    EXPECT_EQ(origin, (std::vector<int>{static_cast<int>(0.3 * 2048), static_cast<int>(0.7001 * 2048)}));
    // Corner 3 has both binary digits set, so it lies one step further along both axes: (615,
    // 1434).
    EXPECT_EQ(cell.cornerGrid[3], (std::vector<int>{origin[0] + 1, origin[1] + 1}));
}

TEST(CSP_SimplexTable, LeafCellCornersAndGridIndices)
{
    CSP_SimplexTable table(2);
    setUp(table, 2, 0.3);
    CSP_PointStore store;
    const double step = std::ldexp(1.0, -11);
    struct Case {
        std::vector<double> lower;
        double edge;
        std::vector<std::vector<int>> grid;  // rows of corners 0 .. 3
    };
    const Case cases[] = {
        // Edge 2^9 grid steps: steps = 512.
        {{0.25, 0.5}, 0.25, {{512, 1024}, {1024, 1024}, {512, 1536}, {1024, 1536}}},
        // Edge one grid step: corner 0 plus the corner's digits.
        {{3 * step, 5 * step}, step, {{3, 5}, {4, 5}, {3, 6}, {4, 6}}},
        // The upper root face lies on the last grid point.
        {{1.0 - step, 1.0 - step}, step, {{2047, 2047}, {2048, 2047}, {2047, 2048}, {2048, 2048}}},
    };
    int id = 0;
    for (const Case& c : cases) {
        // Each case needs a new id, since a leaf number already in the store gives back its
        // existing cell.
        const CSP_SimplexTable::LeafEntry& entry = table.buildLeafCell(id, *table.octree(), store, c.lower, c.edge);
        EXPECT_EQ(entry.first, id);
        const OctreeLeafCell& cell = *entry.second;
        EXPECT_EQ(cell.dim, 2);
        EXPECT_EQ(cell.edge, c.edge);
        EXPECT_EQ(cell.cornerGrid, c.grid);
        ASSERT_EQ(cell.corners.size(), 4U);
        // Bit k of corner number i selects the upper side on axis k, so corner 1 is moved along
        // axis 0 and corner 2 along axis 1. The coordinates are exact binary fractions, so
        // equality holds without a tolerance.
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 2; ++k) EXPECT_EQ(cell.corners[i][k], c.lower[k] + ((i >> k) & 1) * c.edge);
        // There is one matrix per simplex, two in the plane, each with 3 x 3 entries.
        ASSERT_EQ(cell.matrices.size(), 2U);
        for (const auto& B : cell.matrices) EXPECT_EQ(B.size(), 9U);
        ++id;
    }
    // A second cell for a leaf that has one is dropped.
    const CSP_SimplexTable::LeafEntry& again = table.buildLeafCell(0, *table.octree(), store, std::vector<double>{0.5, 0.5}, 0.25);
    // Id 0 still has the lower corner of the first case, not the (0.5, 0.5) passed in the repeated
    // call.
    EXPECT_EQ(again.second->corners[0], (std::vector<double>{0.25, 0.5}));
    EXPECT_EQ(store.leaves().size(), 3U);
}

TEST(CSP_SimplexTable, LeafCornersOffTheGridOrTooFineEndTheRun)
{
    struct Case {
        std::vector<double> lower;
        double edge;
        const char* message;
    };
    const double step = std::ldexp(1.0, -11);
    // 0.1 * 2048 = 204.8 is no grid index. Half a step as edge gets past the fineness check but
    // puts a corner at 1024.5, while 0.4 of a step is refused as too fine although its lower
    // corner is on the grid.
    const Case cases[] = {
        {{0.1, 0.5}, 0.25, "Problems in assign index\n"},
        {{0.5, 0.5 + 0.5 * step}, 0.5 * step, "Problems in assign index\n"},
        {{0.5, 0.5}, 0.4 * step, "Precision for Octree is too high\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(quietly([&] {
                        CSP_SimplexTable table(2);
                        setUp(table, 2, 0.3);
                        CSP_PointStore store;
                        table.buildLeafCell(0, *table.octree(), store, c.lower, c.edge);
                    }),
                    testing::ExitedWithCode(1), literal(c.message));
    }
}

TEST(CSP_SimplexTable, UnitSquareMatricesGiveTheWeightsOfBothTriangles)
{
    CSP_SimplexTable table(2);
    setUp(table, 2, 0.3);
    CSP_PointStore store;
    const OctreeLeafCell& cell = *table.buildLeafCell(0, *table.octree(), store, std::vector<double>{0.0, 0.0}, 1.0).second;
    // {0, 1, 3}: lambda = (1 - x0, x0 - x1, x1); {0, 2, 3}: (1 - x1, x1 - x0, x0).
    const std::vector<double> first = {-1, 0, 1, 1, -1, 0, 0, 1, 0};
    // Rows follow the order in which the simplex lists its corners, with the constant last: {0,
    // -1, 1} reads 1 - x1.
    const std::vector<double> second = {0, -1, 1, -1, 1, 0, 1, 0, 0};
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_DOUBLE_EQ(cell.matrices[0][i], first[i]) << i;
        EXPECT_DOUBLE_EQ(cell.matrices[1][i], second[i]) << i;
    }
    // The point has x0 > x1 and so lies in the first triangle, where all weights are positive: 1 -
    // 0.7, 0.7 - 0.2 and 0.2. In the second triangle the middle weight would be 0.2 - 0.7 = -0.5.
    const std::vector<double> lambda = weights(cell.matrices[0], {0.7, 0.2});
    EXPECT_DOUBLE_EQ(lambda[0], 0.3);
    EXPECT_DOUBLE_EQ(lambda[1], 0.5);
    EXPECT_DOUBLE_EQ(lambda[2], 0.2);
}

TEST(CSP_SimplexTable, WeightsSumToOneAndReproduceThePointInRandomLeaves)
{
    // The fixed seed makes a failure repeatable with the same standard library.
    std::mt19937 random(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int d : {2, 3, 4}) {
        CSP_SimplexTable table(d);
        setUp(table, d, 0.01);
        CSP_PointStore store;
        for (int leaf = 0; leaf < 20; ++leaf) {
            // Edge 2^-m, lower corner on the grid of that edge.
            const int m = 1 + static_cast<int>(u(random) * 6);
            // m runs from 1 to 6, so edges go from 1/2 down to 1/64, all whole multiples of the
            // grid step.
            const double edge = std::ldexp(1.0, -m);
            std::vector<double> lower(d);
            // For m = 3 and a draw of 0.6, floor(4.8) * 0.125 gives 0.5. The largest index is 2^m
            // - 1, which keeps the upper corner within 1.
            for (double& l : lower) l = std::floor(u(random) * std::ldexp(1.0, m)) * edge;
            const OctreeLeafCell& cell = *table.buildLeafCell(leaf, *table.octree(), store, lower, edge).second;
            for (int p = 0; p < 5; ++p) {
                std::vector<double> x(d);
                for (int k = 0; k < d; ++k) x[k] = lower[k] + u(random) * edge;
                // The point is inside the leaf but usually outside most of its simplices. Both
                // identities are affine and hold with negative weights too, so every matrix can be
                // checked with every point.
                for (std::size_t s = 0; s < table.simplices().size(); ++s) {
                    const std::vector<double> lambda = weights(cell.matrices[s], x);
                    double sum = 0.0;
                    std::vector<double> y(d, 0.0);
                    for (int v = 0; v <= d; ++v) {
                        sum += lambda[v];
                        // Weight v belongs to the v-th corner listed in simplex s, not to corner v
                        // of the leaf, hence the lookup through the simplex list.
                        for (int k = 0; k < d; ++k) y[k] += lambda[v] * cell.corners[table.simplices()[s][v]][k];
                    }
                    EXPECT_NEAR(sum, 1.0, 1e-12);
                    for (int k = 0; k < d; ++k) EXPECT_NEAR(y[k], x[k], 1e-12);
                }
            }
        }
    }
}

TEST_F(CSP_SimplexTableFiles, ASingularSimplexEndsTheRunAtTheLeafBuild)
{
    // A repeated corner: the simplex has no volume.
    EXPECT_EXIT(quietly([] {
                    CSP_SimplexTable table(2);
                    // {0, 0, 3} has three corners, all within 0 to 3, so initialize accepts it.
                    // The first simplex is sound, which leaves the second as the cause of the
                    // exit.
                    table.initialize(4, 2, 0.3, kTolerance, 1, {{0, 1, 3}, {0, 0, 3}});
                    CSP_PointStore store;
                    // The fault shows only here, where the corner matrix of each simplex is
                    // inverted: two equal corners make it singular.
                    table.buildLeafCell(0, *table.octree(), store, std::vector<double>{0.0, 0.0}, 0.5);
                }),
                testing::ExitedWithCode(1), literal("Matrix D can't be inversed ----\n"));
}
