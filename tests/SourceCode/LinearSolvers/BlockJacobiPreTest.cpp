// Block-Jacobi preconditioner: 1 and 8 parts give the same Newton update;
// the solver partition file is checked; empty parts and all-zero couplings.
#include <gtest/gtest.h>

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
struct Chain {
    Chain(int n, double coupling) : sizes(static_cast<std::size_t>(n), 1), positions(static_cast<std::size_t>(n))
    {
        std::vector<std::pair<int, int>> pairs;
        for (int i = 0; i + 1 < n; ++i) {
            pairs.push_back({i, i + 1});
            pairs.push_back({i + 1, i});
        }
        std::sort(pairs.begin(), pairs.end());
        graph.build(n, pairs);
        for (int i = 0; i < n; ++i) positions[i] = i;
        A.buildPattern(map, graph, n, 1);
        A.setBlockSizes(sizes.data(), positions.data());
        values.resize(static_cast<std::size_t>(A.nnzBlocks));
        for (int i = 0; i < n; ++i)
            for (int e = A.rowStart[i]; e < A.rowStart[i + 1]; ++e) {
                values[e] = A.columns[e] == i ? 4.0 : coupling;
                A.blocks[e] = &values[e];
            }
    }
    ConnectionGraph graph;
    std::vector<int> sizes, positions, map;
    std::vector<double> values;
    BlockPtrMatrix A;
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

TEST(BlockJacobiPre, OneBlockReadsNoFile)
{
    const std::string name = "no-such-file.bin";
    Chain chain(4, -1.0);
    BlockJacobiPre pre(1, 1, name);
    EXPECT_EQ(pre.setupFromA(chain.A, true), 0);
    EXPECT_EQ(pre.blockCells[0].size(), 4u);
}

}  // namespace
