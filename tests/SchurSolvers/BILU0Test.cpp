// BILU0: exact on a chain (no fill) against a dense LU solve in both
// modes, the adjoint identity (y, M^-T b) = (M^-1 y, b) on a grid, one cell,
// a singular pivot block, the unset mode, and the memory and clearing
// reports.

#include "SchurSolvers/BILU0.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/LibraryVerbosity.h"
#include "SchurSolvers/SolverStatistics.h"
#include "tests/SchurSolvers/KrylovTestSupport.h"
#include "tests/SourceCode/LinearSolvers/LinearSolversTestSupport.h"

namespace {

using schur::BILU0;
using trux_test::ConvectionDiffusionBlocks;

std::vector<double> applyPreconditioner(BILU0& bilu, const std::vector<double>& b)
{
    std::vector<double> x(b.size(), 0.0);
    bilu.solve(x.data(), b.data());
    return x;
}

void prepare(BILU0& bilu, ConvectionDiffusionBlocks& system, int mode)
{
    system.jacobian->setMatrixMode(mode);
    bilu.initialize(system.jacobian.get(), 1);
    bilu.factorize();
}

TEST(BILU0, ChainIsFactorisedExactlyInBothModes)
{
    for (int a : {1, 2, 3, 4, 5}) {
        ConvectionDiffusionBlocks chain(30, 1, a, 10.0, 3 + a, 0.3);
        BILU0 bilu(*chain.jacobian);
        for (int mode : {schur::kApplyAsStored, schur::kApplyTransposed}) {
            SCOPED_TRACE(testing::Message() << "block size " << a << ", mode " << mode);
            prepare(bilu, chain, mode);
            EXPECT_EQ(bilu.singularRow, -1);
            const std::vector<double> b = chain.randomVector(11);
            const std::vector<double> x = applyPreconditioner(bilu, b);
            const std::vector<double> reference = chain.denseSolve(b, mode == schur::kApplyTransposed);
            EXPECT_LT(trux_test::relativeDifference(x, reference), 1e-12);
            // b is read only; x may be b.
            std::vector<double> inPlace = b;
            bilu.solve(inPlace.data(), inPlace.data());
            EXPECT_EQ(inPlace, x);
        }
    }
}

TEST(BILU0, TransposedSolveIsTheAdjointOfThePlainOne)
{
    for (int a : {1, 2, 3}) {
        SCOPED_TRACE(a);
        ConvectionDiffusionBlocks grid(9, 7, a, 10.0, 20 + a, 0.3);
        BILU0 bilu(*grid.jacobian);
        const std::vector<double> y = grid.randomVector(1), b = grid.randomVector(2);
        prepare(bilu, grid, schur::kApplyAsStored);
        const std::vector<double> x0 = applyPreconditioner(bilu, y);
        prepare(bilu, grid, schur::kApplyTransposed);
        const std::vector<double> x1 = applyPreconditioner(bilu, b);
        double left = 0.0, right = 0.0, scale = 0.0;
        for (int k = 0; k < grid.n; ++k) {
            left += y[k] * x1[k];
            right += x0[k] * b[k];
            scale += std::abs(y[k] * x1[k]) + std::abs(x0[k] * b[k]);
        }
        EXPECT_LT(std::abs(left - right), 1e-14 * scale);
        // Fill is dropped on a grid: M is not A.
        EXPECT_GT(trux_test::relativeDifference(x1, grid.denseSolve(b, true)), 1e-6);
    }
}

// The threaded mode-1 solve (level by level, gathering by column) gives
// the sequential scatter's bits, and stays the adjoint of the mode-0 solve,
// on a grid long enough to take the threaded route.
TEST(BILU0, ThreadedTransposedSolveHasTheSequentialBits)
{
    const int saved = omp_get_max_threads();
    for (int a : {1, 2, 3, 4}) {
        SCOPED_TRACE(a);
        ConvectionDiffusionBlocks grid(96, 90, a, 10.0, 40 + a, 0.3, false);
        BILU0 bilu(*grid.jacobian);
        const std::vector<double> y = grid.randomVector(3), b = grid.randomVector(4);
        prepare(bilu, grid, schur::kApplyAsStored);
        const std::vector<double> x0 = applyPreconditioner(bilu, y);
        prepare(bilu, grid, schur::kApplyTransposed);
        omp_set_num_threads(1);
        const std::vector<double> sequential = applyPreconditioner(bilu, b);
        for (int threads : {2, 5}) {
            omp_set_num_threads(threads);
            EXPECT_EQ(applyPreconditioner(bilu, b), sequential) << threads << " threads";
        }
        omp_set_num_threads(saved);
        double left = 0.0, right = 0.0, scale = 0.0;
        for (int k = 0; k < grid.n; ++k) {
            left += y[k] * sequential[k];
            right += x0[k] * b[k];
            scale += std::abs(y[k] * sequential[k]) + std::abs(x0[k] * b[k]);
        }
        EXPECT_LT(std::abs(left - right), 1e-13 * scale);
    }
}

// The threaded solve reads copies of the factors laid out in its order:
// each factorize renews them, so the solve after a factorize of new values
// has the sequential bits of the new factors.
TEST(BILU0, ThreadedTransposedSolveFollowsANewFactorization)
{
    const int saved = omp_get_max_threads();
    ConvectionDiffusionBlocks grid(96, 90, 2, 10.0, 7, 0.3, false);
    BILU0 bilu(*grid.jacobian);
    const std::vector<double> b = grid.randomVector(5);
    prepare(bilu, grid, schur::kApplyTransposed);
    omp_set_num_threads(4);
    const std::vector<double> before = applyPreconditioner(bilu, b);
    for (int i = 0; i < grid.nCells; ++i) grid.jacobian->diagonalBlock(i)[0] *= 1.5;
    prepare(bilu, grid, schur::kApplyTransposed);
    const std::vector<double> threaded = applyPreconditioner(bilu, b);
    omp_set_num_threads(1);
    const std::vector<double> sequential = applyPreconditioner(bilu, b);
    omp_set_num_threads(saved);
    EXPECT_EQ(threaded, sequential);
    EXPECT_GT(trux_test::relativeDifference(threaded, before), 1e-6);
}

TEST(BILU0, OneCellGivesTheInverseOfItsBlock)
{
    ConvectionDiffusionBlocks cell(1, 1, 3, 10.0, 4, 0.5);
    BILU0 bilu(*cell.jacobian);
    const std::vector<double> b = {1.0, -2.0, 0.5};
    for (int mode : {schur::kApplyAsStored, schur::kApplyTransposed}) {
        prepare(bilu, cell, mode);
        const std::vector<double> x = applyPreconditioner(bilu, b);
        EXPECT_LT(trux_test::relativeDifference(x, cell.denseSolve(b, mode == schur::kApplyTransposed)), 1e-14);
    }
}

using BILU0Failure = trux_test::TempDirTest;

TEST_F(BILU0Failure, SingularPivotNamesItsRowAndStops)
{
    ConvectionDiffusionBlocks chain(8, 1, 2);
    // Row 5 without its lower block and with a zero diagonal block: its
    // pivot is singular whatever the rows before it.
    const int row = 5;
    for (int k = 0; k < chain.jacobian->nConnectionsL; ++k)
        if (chain.jacobian->pConnectionsL[2 * k] == row) std::fill_n(chain.jacobian->lowerBlock(k), 4, 0.0);
    std::fill_n(chain.jacobian->diagonalBlock(row), 4, 0.0);
    BILU0 bilu(*chain.jacobian);
    const std::vector<int> pattern(bilu.blockMatrix->rowPointers, bilu.blockMatrix->rowPointers + 9);
    chain.jacobian->setMatrixMode(schur::kApplyTransposed);
    bilu.initialize(chain.jacobian.get(), 1);
    const std::string output = trux_test::captureStdout([&] { bilu.factorize(); });
    EXPECT_EQ(output, "error in BILU0! A_5,5 block matrix is singular\n");
    EXPECT_EQ(bilu.singularRow, row);
    EXPECT_TRUE(bilu.allocated);
    EXPECT_EQ(std::vector<int>(bilu.blockMatrix->rowPointers, bilu.blockMatrix->rowPointers + 9), pattern);
    EXPECT_TRUE(trux_test::fileExists("small_mat.out"));

    // Mended, the next factorisation succeeds.
    chain.jacobian->diagonalBlock(row)[0] = chain.jacobian->diagonalBlock(row)[3] = 4.0;
    EXPECT_EQ(trux_test::captureStdout([&] { bilu.factorize(); }), "");
    EXPECT_EQ(bilu.singularRow, -1);
}

TEST(BILU0, UnsetModeComputesNothing)
{
    ConvectionDiffusionBlocks chain(4, 1, 2);
    BILU0 bilu(*chain.jacobian);
    bilu.initialize(chain.jacobian.get(), 1);
    EXPECT_EQ(trux_test::captureStdout([&] { bilu.factorize(); }), "BILU0::factorize, pBILU0->matrixMode = NOT_SET\n");
    std::vector<double> x(chain.n, 7.0);
    const std::vector<double> b(chain.n, 1.0);
    EXPECT_EQ(trux_test::captureStdout([&] { bilu.solve(x.data(), b.data()); }),
              "BILU0::solve, pBILU0->matrixMode = NOT_SET\n");
    EXPECT_EQ(x, std::vector<double>(chain.n, 7.0));
}

TEST(BILU0, MemoryTimersAndClearing)
{
    ConvectionDiffusionBlocks grid(5, 4, 3);
    BILU0 bilu(*grid.jacobian);
    const int blocks = grid.nCells + grid.jacobian->nConnectionsU + grid.jacobian->nConnectionsL;
    EXPECT_EQ(bilu.blockMatrix->nonzeros, blocks);
    EXPECT_EQ(bilu.blockMatrix->name, "BILU0 matrix");
    // ints: row pointers, columns, pivots, diagonal positions, row marks,
    // and per sweep of the mode-1 solve the column starts, the entries'
    // positions and rows, the level starts and the cells by level;
    // doubles: the blocks and the scratch.
    const int offDiagonal = blocks - grid.nCells;
    const int levels = grid.nx + grid.ny - 1;
    const double sweeps = 2.0 * (grid.nCells + 1) + 2.0 * offDiagonal + 2.0 * (levels + 1) + 2.0 * grid.nCells;
    const double ints = (grid.nCells + 1) + blocks + 2 * 3 + 2 * grid.nCells + sweeps;
    const double doubles = 9.0 * blocks + 2 * 9;
    EXPECT_EQ(bilu.memoryUsage(), 4 * ints + 8 * doubles);
    EXPECT_EQ(trux_test::captureStdout([&] { bilu.printMemory(); }).rfind("                BILU0: ", 0), 0u);

    const std::size_t first = schur::SolverStatistics::findID_(bilu.initializationTimer);
    EXPECT_EQ(schur::SolverStatistics::names[first], "BILU0 initialization");
    EXPECT_EQ(schur::SolverStatistics::names[schur::SolverStatistics::findID_(bilu.factorizationTimer)],
              "BILU0 factorization");
    EXPECT_EQ(schur::SolverStatistics::names[schur::SolverStatistics::findID_(bilu.solutionTimer)], "BILU0 solution");

    schur::libraryVerboseLevel = schur::kSolverClearingLevel;
    const std::string clearing = trux_test::captureStdout([&] { bilu.deallocate(); });
    schur::libraryVerboseLevel = 0;
    EXPECT_EQ(clearing.rfind("clearing BILU0\n", 0), 0u);
    EXPECT_FALSE(bilu.allocated);
    EXPECT_EQ(bilu.memoryUsage(), 0.0);
    EXPECT_EQ(trux_test::captureStdout([&] { bilu.deallocate(); }), "");
}

// The elimination runs on the threads level by level on a long grid: four
// threads give the factors of one, bit for bit; with a singular pivot block
// the row named and the factors left are those of the sequential
// elimination, which stops there.
TEST_F(BILU0Failure, ThreadedEliminationHasTheSequentialFactors)
{
    const int saved = omp_get_max_threads();
    for (const bool singular : {false, true}) {
        SCOPED_TRACE(singular ? "singular pivot" : "regular");
        ConvectionDiffusionBlocks grid(96, 90, 2, 10.0, 11, 0.3, false);
        // Row 4321 without its lower blocks and with a zero diagonal block:
        // its pivot is singular whatever the rows before it.
        if (singular) {
            for (int k = 0; k < grid.jacobian->nConnectionsL; ++k)
                if (grid.jacobian->pConnectionsL[2 * k] == 4321) std::fill_n(grid.jacobian->lowerBlock(k), 4, 0.0);
            std::fill_n(grid.jacobian->diagonalBlock(4321), 4, 0.0);
        }
        BILU0 bilu(*grid.jacobian);
        const auto factors = [&](int threads, int& row) {
            omp_set_num_threads(threads);
            std::vector<double> values;
            trux_test::captureStdout([&] {
                prepare(bilu, grid, schur::kApplyTransposed);
                const schur::CSRMatrixFormat& M = *bilu.blockMatrix;
                values.assign(M.values, M.values + static_cast<long>(M.nonzeros) * bilu.blockSize);
            });
            row = bilu.singularRow;
            return values;
        };
        int sequentialRow = -2, threadedRow = -2;
        const std::vector<double> sequential = factors(1, sequentialRow);
        const std::vector<double> threaded = factors(4, threadedRow);
        omp_set_num_threads(saved);
        EXPECT_EQ(threadedRow, sequentialRow);
        EXPECT_EQ(sequentialRow, singular ? 4321 : -1);
        EXPECT_EQ(threaded, sequential);
    }
}

}  // namespace
