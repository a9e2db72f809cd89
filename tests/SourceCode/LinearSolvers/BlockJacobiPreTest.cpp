// Block-Jacobi preconditioner: 1 and 8 parts give the same Newton update;
// the solver partition file is checked; empty parts and all-zero couplings;
// the partition cuts weak couplings; overlapping blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "Common/Logger.h"
#include "Formulations/ConnectionGraph.h"
#include "Input/SimulatorData.h"
#include "LinearSolvers/BILU0Pre.h"
#include "LinearSolvers/BlockJacobiPre.h"
#include "BlockSystemTestSupport.h"

using namespace trux_test;

namespace {

// An nx x ny grid of cells, statuses alternating, mixed wells.
TestProblem grid(int nx, int ny, bool aim)
{
    std::vector<int> statuses, counts;
    std::vector<std::pair<int, int>> edges;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int c = j * nx + i;
            statuses.push_back((c % 3 == 1) ? kCellPrimaryOnly : kCellWithSecondary);
            counts.push_back(aim && (c % 4 == 1) ? 1 : 2);
            if (i + 1 < nx) edges.push_back({c, c + 1});
            if (j + 1 < ny) edges.push_back({c, c + nx});
        }
    return TestProblem(statuses, edges, counts, mixedWells(), 11);
}

class ThreadCountGuard {
public:
    explicit ThreadCountGuard(int n) : saved_(threadCount) { setThreadCount(n); }
    ~ThreadCountGuard() { setThreadCount(saved_); }

private:
    int saved_;
};

TEST(BlockJacobiPre, OneAndEightPartsGiveTheSameNewtonUpdate)
{
    for (bool aim : {false, true}) {
        TestProblem p = grid(16, 16, aim);
        const std::vector<double> exact = p.exactUpdate();
        std::vector<double> solutions[2];
        int iterations[2] = {0, 0};
        const int parts[2] = {1, 8};
        for (int k = 0; k < 2; ++k) {
            ThreadCountGuard guard(parts[k]);
            auto sys = p.makeSystem(4, 1e-12, 500, 60);
            ASSERT_EQ(sys->factorize(1, p.residual, nullptr), 1);
            ASSERT_EQ(sys->solve(iterations[k]), 1) << parts[k] << " parts";
            solutions[k] = sys->solution;
            EXPECT_LT(p.maxError(solutions[k], exact), 1e-9) << parts[k] << " parts";
        }
        EXPECT_LT(p.maxError(solutions[0], solutions[1]), 1e-9);
        EXPECT_GE(iterations[1], iterations[0]);
        RecordProperty(aim ? "aimIterations1And8" : "fimIterations1And8",
                       std::to_string(iterations[0]) + " " + std::to_string(iterations[1]));
    }
}

// Pointer matrix of a chain of n cells with 1 x 1 blocks: diagonal 4,
// couplings `coupling`.
struct Chain : ScalarMatrix {
    static std::vector<std::pair<int, int>> links(int n)
    {
        std::vector<std::pair<int, int>> edges;
        for (int i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1});
        return edges;
    }
    Chain(int n, double coupling)
        : ScalarMatrix(n, links(n), [coupling](int i, int j) { return i == j ? 4.0 : coupling; })
    {
    }
};

// Pointer matrix of 1 x 1 blocks on an nx x ny grid (cell j nx + i):
// diagonal diag(j), couplings along x coupling(j), across rows `across`.
struct RowGrid : ScalarMatrix {
    static std::vector<std::pair<int, int>> links(int nx, int ny)
    {
        std::vector<std::pair<int, int>> edges;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int c = j * nx + i;
                if (i + 1 < nx) edges.push_back({c, c + 1});
                if (j + 1 < ny) edges.push_back({c, c + nx});
            }
        return edges;
    }
    template <class Diagonal, class Along>
    RowGrid(int nx, int ny, Diagonal diag, Along along, double across)
        : ScalarMatrix(nx * ny, links(nx, ny), [=](int c, int d) {
              return d == c ? diag(c / nx) : (d / nx == c / nx ? along(c / nx) : across);
          })
    {
    }
};

void writeParts(const std::string& name, const std::vector<std::int32_t>& parts)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(parts.data()), static_cast<std::streamsize>(parts.size() * 4));
}

TEST(BlockJacobiPre, PartitionFileWithAnEmptyPartIsUsedAndEveryCellSolved)
{
    ScratchDirectory dir;
    writeParts("parts.bin", {0, 0, 2, 2, 0, 2});
    const std::string name = "parts.bin";
    Chain chain(6, -1.0);
    BlockJacobiPre pre(3, 0, name);
    ASSERT_EQ(pre.setupFromA(chain.A, true), 0);
    EXPECT_EQ(pre.blockCells[0], (std::vector<int>{0, 1, 4}));
    EXPECT_TRUE(pre.blockCells[1].empty());
    EXPECT_EQ(pre.blockCells[2], (std::vector<int>{2, 3, 5}));
    MV_Vector_double x(6), y(6);
    for (int i = 0; i < 6; ++i) {
        x.data[i] = 1.0;
        y.data[i] = std::nan("");
    }
    pre.solve(x, y);
    // Cells 0-1 and 2-3 are coupled pairs, 4 and 5 stand alone.
    EXPECT_NEAR(y.data[0], 1.0 / 3.0, 1e-14);
    EXPECT_NEAR(y.data[4], 0.25, 1e-14);
    EXPECT_NEAR(y.data[5], 0.25, 1e-14);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(std::isfinite(y.data[i]));
}

TEST(BlockJacobiPreDeathTest, ShortPartitionFileIsRefused)
{
    ScratchDirectory dir;
    writeParts("short.bin", {0, 1, 1, 0, 1});
    const std::string name = "short.bin";
    Chain chain(6, -1.0);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            BlockJacobiPre pre(2, 0, name);
            pre.setupFromA(chain.A, true);
        },
        ::testing::ExitedWithCode(1), "Solver partition file short.bin holds 20 bytes; the 6 active cells need 24");
}

TEST(BlockJacobiPreDeathTest, PartOutsideTheBlocksIsRefused)
{
    ScratchDirectory dir;
    writeParts("wide.bin", {0, 1, 3, 0, 1, 2});
    const std::string name = "wide.bin";
    Chain chain(6, -1.0);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            BlockJacobiPre pre(3, 0, name);
            pre.setupFromA(chain.A, true);
        },
        ::testing::ExitedWithCode(1), "Solver partition file wide.bin: cell 2 is in part 3, outside 0 .. 2");
}

TEST(BlockJacobiPreDeathTest, MissingPartitionFileEndsTheRun)
{
    ScratchDirectory dir;
    const std::string name = "missing.bin";
    Chain chain(6, -1.0);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            BlockJacobiPre pre(2, 0, name);
            pre.setupFromA(chain.A, true);
        },
        ::testing::ExitedWithCode(255), "Cannot open missing.bin for reading the solver partition data!");
}

TEST(BlockJacobiPre, AllZeroCouplingsStillPartitionAndAreCached)
{
    ScratchDirectory dir;
    Logger& logger = Logger::instance();
    const std::string savedReference = logger.referenceName();
    logger.referenceName() = logger.name() + "_differs";
    const std::string empty;
    Chain chain(12, 0.0);
    BlockJacobiPre pre(3, 0, empty);
    EXPECT_EQ(pre.setupFromA(chain.A, true), 0);
    logger.referenceName() = savedReference;
    std::size_t covered = 0;
    for (const auto& cells : pre.blockCells) covered += cells.size();
    EXPECT_EQ(covered, 12u);
    const std::string cached = readBinaryFile(logger.name() + ".solver_partition.bin");
    EXPECT_EQ(cached.size(), 48u);
}

// Below the size limit the block ILU(0) factors go into storage of their
// own; above it (a limit of 0 here) they are formed in place.  Both give the
// same preconditioned vector bit for bit.
TEST(BlockJacobiPre, OwnFactorsOnlyWithinTheSizeLimitAndTheSameSolveEitherWay)
{
    ScratchDirectory dir;
    writeParts("parts.bin", {0, 0, 2, 2, 0, 2});
    const std::string name = "parts.bin";
    std::vector<double> results[2];
    for (int limited = 0; limited < 2; ++limited) {
        Chain chain(6, -1.0);
        BlockJacobiPre pre(3, 0, name);
        if (limited) pre.ownFactorLimitBytes = 0;
        ASSERT_EQ(pre.setupFromA(chain.A, true), 0);
        for (int d : {0, 2})
            EXPECT_EQ(static_cast<BILU0Pre*>(pre.blockPreconditioners[d].get())->ownFactors(), limited == 0) << d;
        MV_Vector_double x(6), y(6);
        for (int i = 0; i < 6; ++i) x.data[i] = 1.0 + 0.3 * i;
        pre.solve(x, y);
        results[limited].assign(y.data, y.data + 6);
    }
    EXPECT_EQ(results[0], results[1]);
}

// Two cells of 2 x 2 blocks, A_01 and A_10 unlike: the strength is the
// same from either cell and the largest of the scaled entries, here
// |a_10(0,1)| = 3 over sqrt(|a_00(0,0)| |a_11(1,1)|) = sqrt(4 * 1).
TEST(BlockJacobiPre, CouplingStrengthIsTheLargestScaledEntryFromEitherSide)
{
    ConnectionGraph graph;
    graph.build(2, {{0, 1}, {1, 0}});
    std::vector<int> map;
    const int sizes[2] = {2, 2};
    const int positions[2] = {0, 2};
    BlockPtrMatrix A;
    A.buildPattern(map, graph, 2, 2);
    A.setBlockSizes(sizes, positions);
    // Column-major blocks.
    std::vector<double> a00{4, 0.5, 1, 9}, a11{16, 0, 0, 1}, a01{-2, 0.1, 0.3, -0.5}, a10{-1, 3, 0.2, -0.25};
    for (int i = 0; i < 2; ++i)
        for (int e = A.rowStart[i]; e < A.rowStart[i + 1]; ++e)
            A.blocks[e] = A.columns[e] == i ? (i == 0 ? a00.data() : a11.data()) : (i == 0 ? a01.data() : a10.data());
    const int e01 = A.rowStart[0] + (A.columns[A.rowStart[0]] == 1 ? 0 : 1);
    const int e10 = A.rowStart[1] + (A.columns[A.rowStart[1]] == 0 ? 0 : 1);
    EXPECT_DOUBLE_EQ(couplingStrength(A, 0, e01), 1.5);
    EXPECT_DOUBLE_EQ(couplingStrength(A, 1, e10), 1.5);
}

// Two rows of four cells.  Row 0 has large diagonals and couplings (10
// against 1e4), row 1 small ones (1e-4 against 1e-2); the couplings across
// the rows are 1, small beside row 0's couplings but the strongest against
// the diagonals they join (1 / sqrt(1e4 1e-2) = 0.1, against 1e-3 and
// 1e-2 along the rows).  Two blocks must keep the rows' cells together
// column by column and cut along the rows' middle, not separate the rows.
TEST(BlockJacobiPre, PartitionCutsTheCouplingsWeakAgainstTheirDiagonals)
{
    const std::string empty;
    RowGrid grid(
        4, 2, [](int row) { return row == 0 ? 1e4 : 1e-2; }, [](int row) { return row == 0 ? -10.0 : -1e-4; }, -1.0);
    BlockJacobiPre pre(2, 0, empty);
    pre.partition(grid.A);
    std::vector<std::vector<int>> blocks = pre.blockCells;
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(blocks, (std::vector<std::vector<int>>{{0, 1, 4, 5}, {2, 3, 6, 7}}));
}

// Exact solution of a tridiagonal system (diagonal 4, couplings -1) over
// x's entries from..to, inclusive.
std::vector<double> tridiagonalSolve(const MV_Vector_double& x, int from, int to)
{
    const int m = to - from + 1;
    std::vector<double> c(static_cast<std::size_t>(m)), d(static_cast<std::size_t>(m));
    for (int i = 0; i < m; ++i) {
        const double denominator = 4.0 - (i > 0 ? -1.0 * c[i - 1] : 0.0);
        c[i] = -1.0 / denominator;
        d[i] = (x.data[from + i] - (i > 0 ? -1.0 * d[i - 1] : 0.0)) / denominator;
    }
    for (int i = m - 2; i >= 0; --i) d[i] -= c[i] * d[i + 1];
    return d;
}

// With one layer of overlap each block of a chain solves over its cells and
// their neighbours (ILU(0) of a chain is exact) and writes back only its own
// cells.  Without storage of their own for the factors (a limit of 0) the
// blocks cannot overlap: the plain split, bit for bit.
// A chain of six cells in two blocks of three, set up and applied to x.
struct OverlapCase {
    OverlapCase(int layers, std::size_t limit, const MV_Vector_double& x) : pre(2, 0, name)
    {
        pre.overlapLayers = layers;
        pre.ownFactorLimitBytes = limit;
        EXPECT_EQ(pre.setupFromA(chain.A, true), 0);
        MV_Vector_double y(6);
        for (int i = 0; i < 6; ++i) y.data[i] = std::nan("");
        pre.solve(x, y);
        result.assign(y.data, y.data + 6);
    }
    const std::string name = "parts.bin";
    Chain chain{6, -1.0};
    BlockJacobiPre pre;
    std::vector<double> result;
};

// With one layer of overlap each block of a chain solves over its cells and
// their neighbours (ILU(0) of a chain is exact) and writes back only its own
// cells.  Without storage of their own for the factors (a limit of 0) the
// blocks cannot overlap: the plain split, bit for bit.
TEST(BlockJacobiPre, OverlapSolvesOverTheNeighboursAndWritesOnlyOwnCells)
{
    ScratchDirectory dir;
    writeParts("parts.bin", {0, 0, 0, 1, 1, 1});
    MV_Vector_double x(6);
    for (int i = 0; i < 6; ++i) x.data[i] = 1.0 + 0.7 * i - 0.1 * i * i;
    const std::size_t limit = std::size_t{16} << 20;
    const OverlapCase overlapped(1, limit, x);
    EXPECT_EQ(overlapped.pre.blockReach[0], (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(overlapped.pre.blockReach[1], (std::vector<int>{2, 3, 4, 5}));
    const std::vector<double> left = tridiagonalSolve(x, 0, 3);
    const std::vector<double> right = tridiagonalSolve(x, 2, 5);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(overlapped.result[i], left[i], 1e-14) << i;
        EXPECT_NEAR(overlapped.result[3 + i], right[1 + i], 1e-14) << 3 + i;
    }
    const OverlapCase plain(0, limit, x);
    const OverlapCase refused(1, 0, x);
    EXPECT_EQ(refused.pre.blockReach[0], refused.pre.blockCells[0]);
    EXPECT_EQ(refused.result, plain.result);
    EXPECT_NE(overlapped.result, plain.result);
}

// A chain of cells with 2 x 2 blocks (column-major): diagonal blocks
// [4 + 0.1 i, 1; 0.5, 3], couplings [-1, 0.2; 0.1, -0.8] to both sides.
struct TwoUnknownChain {
    explicit TwoUnknownChain(int n) : sizes(static_cast<std::size_t>(n), 2), positions(static_cast<std::size_t>(n))
    {
        std::vector<std::pair<int, int>> edges;
        for (int i = 0; i + 1 < n; ++i) edges.push_back({i, i + 1});
        buildUndirected(graph, n, edges);
        for (int i = 0; i < n; ++i) positions[i] = 2 * i;
        A.buildPattern(map, graph, n, 2);
        A.setBlockSizes(sizes.data(), positions.data());
        values.resize(static_cast<std::size_t>(A.nnzBlocks) * 4);
        for (int i = 0; i < n; ++i)
            for (int e = A.rowStart[i]; e < A.rowStart[i + 1]; ++e) {
                double* block = values.data() + static_cast<std::size_t>(e) * 4;
                const double diagonal[4] = {4.0 + 0.1 * i, 0.5, 1.0, 3.0};
                const double coupling[4] = {-1.0, 0.1, 0.2, -0.8};
                const double* entries = A.columns[e] == i ? diagonal : coupling;
                std::copy(entries, entries + 4, block);
                A.blocks[e] = block;
            }
    }
    // Entry (r, c) of the dense matrix (unknown 2 i + k of cell i).
    double entry(int r, int c) const
    {
        const double* block = A.findBlock(r / 2, c / 2);
        return block == nullptr ? 0.0 : block[r % 2 + 2 * (c % 2)];
    }
    ConnectionGraph graph;
    std::vector<int> sizes, positions, map;
    std::vector<double> values;
    BlockPtrMatrix A;
};

// The solution over the unknowns of `cells` of the chain's equations
// restricted to them, for the right-hand side x (Gaussian elimination with
// partial pivoting), two numbers a cell.
std::vector<double> restrictedSolve(const TwoUnknownChain& chain, const std::vector<int>& cells,
                                    const MV_Vector_double& x)
{
    const int m = 2 * static_cast<int>(cells.size());
    std::vector<double> a(static_cast<std::size_t>(m * m)), b(static_cast<std::size_t>(m));
    for (int r = 0; r < m; ++r) {
        const int gr = 2 * cells[r / 2] + r % 2;
        b[r] = x.data[gr];
        for (int c = 0; c < m; ++c) a[r * m + c] = chain.entry(gr, 2 * cells[c / 2] + c % 2);
    }
    for (int k = 0; k < m; ++k) {
        int p = k;
        for (int r = k + 1; r < m; ++r)
            if (std::fabs(a[r * m + k]) > std::fabs(a[p * m + k])) p = r;
        for (int c = 0; c < m; ++c) std::swap(a[k * m + c], a[p * m + c]);
        std::swap(b[k], b[p]);
        for (int r = k + 1; r < m; ++r) {
            const double f = a[r * m + k] / a[k * m + k];
            for (int c = k; c < m; ++c) a[r * m + c] -= f * a[k * m + c];
            b[r] -= f * b[k];
        }
    }
    for (int k = m - 1; k >= 0; --k) {
        for (int c = k + 1; c < m; ++c) b[k] -= a[k * m + c] * b[c];
        b[k] /= a[k * m + k];
    }
    return b;
}

// Overlapping blocks of 2 x 2 cells, each block's cells in two runs along
// the chain (so its reach is not one range of the global vectors): block
// ILU(0) of a block tridiagonal matrix is exact, so each block's result on
// its own cells is the solve restricted to its reach, and every cell is
// written (y starts as NaN) by its own block only.
TEST(BlockJacobiPre, OverlapOfTwoUnknownCellsWritesEachCellTheSolveOverItsBlocksReach)
{
    ScratchDirectory dir;
    const std::vector<std::int32_t> parts{0, 0, 0, 1, 1, 1, 1, 0, 0, 0};
    writeParts("parts.bin", parts);
    const std::string name = "parts.bin";
    const int n = static_cast<int>(parts.size());
    TwoUnknownChain chain(n);
    BlockJacobiPre pre(2, 0, name);
    pre.overlapLayers = 1;
    ASSERT_EQ(pre.setupFromA(chain.A, true), 0);
    EXPECT_EQ(pre.blockReach[0], (std::vector<int>{0, 1, 2, 3, 6, 7, 8, 9}));
    EXPECT_EQ(pre.blockReach[1], (std::vector<int>{2, 3, 4, 5, 6, 7}));
    MV_Vector_double x(2 * n), y(2 * n);
    for (int k = 0; k < 2 * n; ++k) {
        x.data[k] = 1.0 + 0.3 * k - 0.05 * k * k;
        y.data[k] = std::nan("");
    }
    pre.solve(x, y);
    for (int d = 0; d < 2; ++d) {
        const std::vector<int>& reach = pre.blockReach[d];
        const std::vector<double> expected = restrictedSolve(chain, reach, x);
        for (std::size_t i = 0; i < reach.size(); ++i) {
            const int cell = reach[i];
            if (parts[cell] != d) continue;
            for (int k = 0; k < 2; ++k)
                EXPECT_NEAR(y.data[2 * cell + k], expected[2 * i + k], 1e-12) << "cell " << cell << " unknown " << k;
        }
    }
}

TEST(BlockJacobiPre, OneBlockReadsNoFile)
{
    const std::string name = "no-such-file.bin";
    Chain chain(4, -1.0);
    BlockJacobiPre pre(1, 1, name);
    EXPECT_EQ(pre.setupFromA(chain.A, true), 0);
    EXPECT_EQ(pre.blockCells[0].size(), 4u);
}

}  // namespace
