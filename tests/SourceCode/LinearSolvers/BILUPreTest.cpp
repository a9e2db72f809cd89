// Block ILU pieces: the ILU(k) heap and fill pattern, exact factorisations,
// facility preconditioners rebuilt when a facility changes kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Common/Logger.h"
#include "Formulations/ConnectionGraph.h"
#include "LinearSolvers/BILU0Pre.h"
#include "LinearSolvers/BILUPre.h"
#include "LinearSolvers/BILUkPre.h"
#include "LinearSolvers/BlockPtrMatrix.h"
#include "LinearSolvers/FacilityPre.h"
#include "LinearSolvers/SubRRBlk.h"
#include "BlockSystemTestSupport.h"
#include "OutputCapture.h"

using namespace trux_test;

namespace {

// The partition file name is kept by reference: it must outlive the
// preconditioner.
const std::string kNoPartitionFile;

TEST(IndexMinHeap, PopsAscendingOncePerValueAndGrowsPastItsCapacity)
{
    IndexMinHeap heap(2);
    for (int v : {5, 3, 9, 3, 1, 5, 7}) heap.push(v);
    EXPECT_EQ(heap.size(), 7);
    EXPECT_GE(heap.capacity(), 7);
    std::vector<int> order;
    while (heap.size() > 0) {
        order.push_back(heap.top());
        heap.pop();
    }
    EXPECT_EQ(order, (std::vector<int>{1, 3, 5, 7, 9}));
}

TEST(IndexMinHeap, TopOfAnEmptyHeapWarnsAndGivesZero)
{
    IndexMinHeap heap(4);
    CoutCapture out;
    EXPECT_EQ(heap.top(), 0);
    EXPECT_NE(out.text().find("Trying to inspect an empty heap\n"), std::string::npos);
}

TEST(BILUkPre, LevelOneAddsTheFillOfACommonNeighbour)
{
    // Star 0-1, 0-2: eliminating row 0 from row 2 fills (2, 1) at level 1.
    const std::vector<double> dense = {4, 1, 1, 1, 4, 0, 1, 0, 4};
    ScalarMatrix m(3, {{0, 1}, {0, 2}}, dense);
    BILUkPre level0(0);
    ASSERT_EQ(level0.setup(m.A), 0);
    EXPECT_EQ(level0.columns, (std::vector<int>{0, 1, 2, 1, 0, 2, 0}));
    EXPECT_EQ(level0.rowStart, (std::vector<int>{0, 3, 5, 7}));
    BILUkPre level1(1);
    ASSERT_EQ(level1.setup(m.A), 0);
    EXPECT_EQ(level1.columns, (std::vector<int>{0, 1, 2, 1, 0, 2, 2, 0, 1}));
    EXPECT_EQ(level1.upperStart, (std::vector<int>{1, 5, 9}));
    // With the fill the factorisation of this 3 x 3 matrix is exact.
    MV_Vector_double b(3), x;
    b.data[0] = 1.0;
    b.data[1] = 2.0;
    b.data[2] = 3.0;
    level1.solve(b, x);
    const std::vector<double> exact = denseSolve(dense, {1.0, 2.0, 3.0});
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x.data[i], exact[i], 1e-14);
}

TEST(BILUkPre, SingularFirstPivotIsABreakdown)
{
    ScalarMatrix m(2, {{0, 1}}, {0, 1, 1, 4});
    BILUkPre pre(1);
    CoutCapture out;
    EXPECT_EQ(pre.setup(m.A), 1);
    EXPECT_NE(out.text().find("Breakdown in numericalFact() cell : 0\n"), std::string::npos);
}

TEST(BILU0Pre, TridiagonalFactorisationIsExact)
{
    const int n = 5;
    std::vector<double> dense(n * n, 0.0);
    std::vector<std::pair<int, int>> edges;
    for (int i = 0; i < n; ++i) {
        dense[i * n + i] = 4.0 + i;
        if (i + 1 < n) {
            dense[i * n + i + 1] = -1.0;
            dense[(i + 1) * n + i] = -2.0;
            edges.push_back({i, i + 1});
        }
    }
    ScalarMatrix m(n, edges, dense);
    BILU0Pre pre;
    ASSERT_EQ(pre.setup(m.A), 0);
    MV_Vector_double b(n), x;
    std::vector<double> rhs(n);
    for (int i = 0; i < n; ++i) rhs[i] = b.data[i] = 1.0 + i;
    pre.solve(b, x);
    const std::vector<double> exact = denseSolve(dense, rhs);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(x.data[i], exact[i], 1e-14);
}

// A chain of cells (block tridiagonal, so block ILU(0) is an exact LU) with
// the given block sizes, its blocks cut from a diagonally dominant dense
// matrix.
struct BlockChain {
    explicit BlockChain(const std::vector<int>& blockSizes) : sizes(blockSizes), positions(blockSizes.size())
    {
        const int n = static_cast<int>(sizes.size());
        std::vector<std::pair<int, int>> pairs;
        for (int i = 0; i + 1 < n; ++i) {
            pairs.push_back({i, i + 1});
            pairs.push_back({i + 1, i});
        }
        graph.build(n, pairs);
        int largest = 0;
        for (int i = 0; i < n; ++i) {
            positions[i] = unknowns;
            unknowns += sizes[i];
            largest = std::max(largest, sizes[i]);
        }
        A.buildPattern(map, graph, n, largest);
        A.setBlockSizes(sizes.data(), positions.data());
        std::size_t total = 0;
        for (int i = 0; i < n; ++i)
            for (int e = A.rowStart[i]; e < A.rowStart[i + 1]; ++e)
                total += static_cast<std::size_t>(sizes[i]) * sizes[A.columns[e]];
        values.resize(total);
        std::size_t at = 0;
        for (int i = 0; i < n; ++i)
            for (int e = A.rowStart[i]; e < A.rowStart[i + 1]; ++e) {
                A.blocks[e] = values.data() + at;
                at += static_cast<std::size_t>(sizes[i]) * sizes[A.columns[e]];
            }
        fill(0.0);
    }
    // Entry (r, c) of every block from the dense matrix of `shift`.
    void fill(double shift)
    {
        const int n = static_cast<int>(sizes.size());
        dense.assign(static_cast<std::size_t>(unknowns) * unknowns, 0.0);
        for (int i = 0; i < n; ++i)
            for (int e = A.rowStart[i]; e < A.rowStart[i + 1]; ++e) {
                const int j = A.columns[e];
                for (int c = 0; c < sizes[j]; ++c)
                    for (int r = 0; r < sizes[i]; ++r) {
                        const int row = positions[i] + r, column = positions[j] + c;
                        const double v = row == column ? 8.0 + 0.5 * row + shift
                                                       : std::sin(1.7 * row + 0.9 * column + shift) - 0.3;
                        dense[static_cast<std::size_t>(row) * unknowns + column] = v;
                        A.blocks[e][r + c * sizes[i]] = v;
                    }
            }
    }
    std::vector<int> sizes, positions, map;
    int unknowns = 0;
    ConnectionGraph graph;
    std::vector<double> values, dense;
    BlockPtrMatrix A;
};

// Chains of blocks of one width with loops of their own keep the factors in
// the preconditioner's own storage (the matrix only read); other chains
// factorise in place.  Either way a block tridiagonal matrix is solved
// exactly, and a second set-up of new values in the same pattern is too.
TEST(BILU0Pre, ChainsOfEveryBlockShapeAreSolvedExactlyWithOwnOrInPlaceFactors)
{
    struct Case {
        std::vector<int> sizes;
        bool ownFactors;
    };
    const std::vector<Case> cases = {
        {{1, 1, 1, 1, 1, 1}, true}, {{2, 2, 2, 2, 2}, true}, {{3, 3, 3, 3}, true},
        {{4, 4, 4, 4}, true},       {{3, 2, 3, 1, 3}, false}, {{5, 5, 5}, false},
        // Rows of the widest size next to narrower ones: the wide rows
        // summed in registers, the blocks to narrow cells by the run-time
        // loops.
        {{2, 1, 2, 2, 1, 2}, false}, {{4, 3, 4, 4, 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("block sizes " + ::testing::PrintToString(c.sizes));
        BlockChain chain(c.sizes);
        BILU0Pre pre;
        for (double shift : {0.0, 1.5}) {
            chain.fill(shift);
            const std::vector<double> before = chain.values;
            ASSERT_EQ(pre.setup(chain.A), 0);
            EXPECT_EQ(pre.ownFactors(), c.ownFactors);
            if (c.ownFactors) {
                EXPECT_EQ(chain.values, before) << "the matrix is only read";
            }
            const int m = chain.unknowns;
            MV_Vector_double b(m), x;
            std::vector<double> rhs(static_cast<std::size_t>(m));
            for (int k = 0; k < m; ++k) rhs[k] = b.data[k] = std::cos(0.4 * k) + 0.2 * k + shift;
            pre.solve(b, x);
            const std::vector<double> exact = denseSolve(chain.dense, rhs);
            for (int k = 0; k < m; ++k) EXPECT_NEAR(x.data[k], exact[k], 1e-12 * (1.0 + std::fabs(exact[k]))) << k;
        }
    }
}

// Blocks marked read-only are never factorised in place: a block ILU(0)
// that cannot keep its factors apart (blocks of no width with loops of
// their own) and a block ILU(k) end the run.
TEST(BILU0PreDeathTest, ReadOnlyBlocksAreNotFactorisedInPlace)
{
    EXPECT_EXIT(
        {
            stdoutToStderr();
            BlockChain chain({5, 5, 5});
            chain.A.readOnlyBlocks = true;
            BILU0Pre pre;
            pre.setup(chain.A);
        },
        ::testing::ExitedWithCode(255), "BILU0Pre: read-only blocks of 3 rows cannot be factorised in storage of their own\n");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            BlockChain chain({2, 2, 2});
            chain.A.readOnlyBlocks = true;
            BlockJacobiPre pre(1, 1, kNoPartitionFile);
            pre.setupFromA(chain.A, true);
        },
        ::testing::ExitedWithCode(255), "BlockJacobiPre: block ILU\\(k\\) would factorise read-only blocks in place\n");
}

// Block ILU(0) of the whole system reads the system's blocks through a
// pointer matrix that shares them; block ILU(1) on the same system lays
// the pointer matrix out again as a copy, which it factorises, without the
// flags saying the cells changed.  Neither set-up writes the system's
// blocks.
TEST(BILUPre, LevelZeroSharesTheSystemsBlocksAndLevelOneFactorisesACopy)
{
    const std::vector<int> statuses = {kCellWithSecondary, kCellPrimaryOnly, kCellWithSecondary, kCellPrimaryOnly};
    const std::vector<std::pair<int, int>> edges = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
    TestProblem problem(statuses, edges, {2, 2, 2, 2}, {});
    auto system = problem.makeSystem(4);
    ASSERT_EQ(system->factorize(1, problem.residual, nullptr), 1);
    auto& rr = *static_cast<SubRRBlk*>(system->systemMatrix->partRR);
    const auto diagonal = rr.diagBlocks, connections = rr.offDiagBlocks;
    BILUPre levelZero(1, kNoPartitionFile, 0, true);
    BILUPre levelOne(1, kNoPartitionFile, 1, true);
    struct Step {
        BILUPre* pre;
        bool cellsChanged;
        bool shared;
    };
    std::vector<std::vector<double>> results;
    for (const Step& step : {Step{&levelZero, true, true}, Step{&levelOne, false, false}, Step{&levelZero, false, true}}) {
        SCOPED_TRACE(step.shared ? "level 0" : "level 1");
        ASSERT_EQ(step.pre->setup(*system->systemMatrix, step.cellsChanged, step.cellsChanged), 0);
        EXPECT_EQ(rr.ptrMatrix->readOnlyBlocks, step.shared);
        EXPECT_EQ(rr.ptrMatrix->blocks[rr.blockMap[0]] == rr.diagonalBlock(0), step.shared);
        MV_Vector_double x(system->systemMatrix->nRows), y;
        for (int i = 0; i < x.size; ++i) x.data[i] = 1.0 + 0.1 * i;
        step.pre->solve(x, y);
        results.emplace_back(y.data, y.data + y.size);
        EXPECT_EQ(rr.diagBlocks, diagonal);
        EXPECT_EQ(rr.offDiagBlocks, connections);
    }
    EXPECT_EQ(results[2], results[0]) << "level 0 after level 1: the same factors";
}

TEST(BILUPre, FacilityPreconditionersFollowTheKindOfEachFacility)
{
    const std::vector<int> statuses = {kCellWithSecondary, kCellPrimaryOnly, kCellWithSecondary};
    const std::vector<std::pair<int, int>> edges = {{0, 1}, {1, 2}};
    TestWellSpec standard;
    standard.cells = {2, 0};
    TestWellSpec multisegment;
    multisegment.model = 1;
    multisegment.cells = {2, 0};
    multisegment.nodes = {1, 0};
    multisegment.nodeCount = 2;
    multisegment.connectionCount = 1;
    multisegment.connectionEnds = {{0, 0}, {1, 0}};
    TestProblem first(statuses, edges, {2, 2, 2}, {standard});
    TestProblem second(statuses, edges, {2, 2, 2}, {multisegment});
    auto firstSystem = first.makeSystem(4);
    auto secondSystem = second.makeSystem(4);
    ASSERT_EQ(firstSystem->factorize(1, first.residual, nullptr), 1);
    ASSERT_EQ(secondSystem->factorize(1, second.residual, nullptr), 1);

    BILUPre pre(1, kNoPartitionFile, 0, true);
    ASSERT_EQ(pre.setup(*firstSystem->systemMatrix, true, true), 0);
    ASSERT_EQ(pre.facilityPreconditioners.size(), 1u);
    EXPECT_NE(dynamic_cast<BILU0Pre*>(pre.facilityPreconditioners[0].get()), nullptr);
    EXPECT_FALSE(pre.hasMultisegmentFacility);
    // Same number of facilities, another kind: a new preconditioner.
    ASSERT_EQ(pre.setup(*secondSystem->systemMatrix, true, false), 0);
    ASSERT_EQ(pre.facilityPreconditioners.size(), 1u);
    EXPECT_NE(dynamic_cast<FacilityPre*>(pre.facilityPreconditioners[0].get()), nullptr);
    EXPECT_TRUE(pre.hasMultisegmentFacility);
    MV_Vector_double x(secondSystem->systemMatrix->nRows), y;
    for (int i = 0; i < x.size; ++i) x.data[i] = 1.0;
    pre.solve(x, y);
    ASSERT_EQ(y.size, x.size);
    for (int i = 0; i < y.size; ++i) EXPECT_TRUE(std::isfinite(y.data[i]));
}

TEST(FacilityPre, ZeroConnectionDiagonalUsesTheSafeguard)
{
    TestWellSpec multisegment;
    multisegment.model = 1;
    multisegment.cells = {0};
    multisegment.nodes = {0};
    multisegment.nodeCount = 2;
    multisegment.connectionCount = 1;
    multisegment.connectionEnds = {{0, 0}, {1, 0}};
    TestProblem p({kCellPrimaryOnly, kCellPrimaryOnly}, {{0, 1}}, {2, 2}, {multisegment});
    // The connection equation by its own unknown becomes zero.
    const int c = p.N - 1;
    p.jacobian[static_cast<std::size_t>(c) * p.N + c] = 0.0;
    p.writeResidual();
    auto sys = p.makeSystem(4);
    ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
    BILUPre pre(1, kNoPartitionFile, 0, true);
    ASSERT_EQ(pre.setup(*sys->systemMatrix, true, true), 0);
    auto* facility = dynamic_cast<FacilityPre*>(pre.facilityPreconditioners[0].get());
    ASSERT_NE(facility, nullptr);
    EXPECT_DOUBLE_EQ(facility->inverseConnectionDiagonal[0], 1.0 / (1e-7 * 1e-8));
}

}  // namespace

#include "Common/Statistics.h"

namespace {

TEST(BILUPre, TimersAreRegisteredByName)
{
    Statistics& stats = Statistics::instance();
    {
        BILUPre pre(1, kNoPartitionFile, 0, true);
        EXPECT_EQ(stats.getTimer("  BILU prec. setup"), &pre.setupTicks);
        EXPECT_EQ(stats.getTimer("  BILU prec. solve"), &pre.solveTicks);
    }
    // The registry must not keep the destroyed preconditioner's timers.
    stats.resetAll();
}

}  // namespace
