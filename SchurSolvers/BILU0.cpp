#include "SchurSolvers/BILU0.h"

#include <algorithm>
#include <iomanip>
#include <iostream>
#include <vector>

#include <omp.h>

#include "Common/DenseBlock.h"
#include "Common/ParallelLoop.h"
#include "SchurSolvers/Allocator.h"
#include "SchurSolvers/DenseKernels.h"
#include "SchurSolvers/Jacobian.h"
#include "SchurSolvers/LibraryVerbosity.h"
#include "SchurSolvers/SolverStatistics.h"
#include "SchurSolvers/VectorKernels.h"

namespace schur {

namespace {

// Block kernels on column-major n x n blocks.  N > 0 fixes n at compile
// time (the loops unroll for the common block sizes); N = 0 takes n from
// the argument.  One formula per kernel, whatever N.
template <int N>
constexpr int order(int n)
{
    return N > 0 ? N : n;
}

// y := y - B x.
template <int N>
inline void subtractProduct(int n0, const double* B, const double* x, double* y)
{
    const int n = order<N>(n0);
    for (int c = 0; c < n; ++c) {
        const double xc = x[c];
        const double* column = B + c * n;
        for (int r = 0; r < n; ++r) y[r] -= column[r] * xc;
    }
}

// y := y - B^T x.
template <int N>
inline void subtractTransposedProduct(int n0, const double* B, const double* x, double* y)
{
    const int n = order<N>(n0);
    for (int c = 0; c < n; ++c) {
        const double* column = B + c * n;
        double sum = 0.0;
        for (int r = 0; r < n; ++r) sum += column[r] * x[r];
        y[c] -= sum;
    }
}

// x := B x (transposed: B^T x), with t of n doubles.
template <int N, bool Transposed>
inline void multiplyInPlace(int n0, const double* B, double* x, double* t)
{
    const int n = order<N>(n0);
    for (int r = 0; r < n; ++r) t[r] = 0.0;
    if (Transposed)
        subtractTransposedProduct<N>(n, B, x, t);
    else
        subtractProduct<N>(n, B, x, t);
    for (int r = 0; r < n; ++r) x[r] = -t[r];
}

// C := C - A B.
template <int N>
inline void subtractBlockProduct(int n0, double* C, const double* A, const double* B)
{
    const int n = order<N>(n0);
    for (int j = 0; j < n; ++j) subtractProduct<N>(n, A, B + j * n, C + j * n);
}

// A := A B, the product formed in W.
template <int N>
inline void rightMultiply(int n0, double* A, const double* B, double* W)
{
    const int n = order<N>(n0);
    for (int e = 0; e < n * n; ++e) W[e] = 0.0;
    for (int j = 0; j < n; ++j) subtractProduct<N>(n, A, B + j * n, W + j * n);
    for (int e = 0; e < n * n; ++e) A[e] = -W[e];
}

// The factorisation and the solves on the block matrix's arrays.
struct BlockRows {
    int nRows;
    int n;
    const int* rowPointers;
    const int* columns;
    const int* diagonal;
    double* values;

    double* block(long position) const { return values + position * n * n; }
};

// Eliminates row i with the rows before it that it references (already
// final); false when its pivot block could not be inverted (reported by
// the library's inversion, or silently when `quiet`).  `position` holds -1
// for every cell on entry and on return.
template <int N>
bool eliminateRow(const BlockRows& A, int i, int* position, double* scratch, int* pivots, bool quiet = false)
{
    const int n = order<N>(A.n);
    const long length = static_cast<long>(n) * n;
    const int begin = A.rowPointers[i];
    const int end = A.rowPointers[i + 1];
    for (int p = begin; p < end; ++p) position[A.columns[p]] = p;
    for (int p = begin; p < A.diagonal[i]; ++p) {
        const int k = A.columns[p];
        double* lower = A.block(p);
        rightMultiply<N>(n, lower, A.block(A.diagonal[k]), scratch + length);
        // Every upper column of row k lies after column k in row i.
        for (int q = A.diagonal[k] + 1; q < A.rowPointers[k + 1]; ++q) {
            const int target = position[A.columns[q]];
            if (target >= 0) subtractBlockProduct<N>(n, A.block(target), lower, A.block(q));
        }
    }
    for (int p = begin; p < end; ++p) position[A.columns[p]] = -1;
    // Row i is final: its pivot block is inverted once, for the solves
    // and for every later row that eliminates with it.
    double* pivot = A.block(A.diagonal[i]);
    std::copy(pivot, pivot + length, scratch);
    if (!(quiet ? invertWithFullPivoting(n, scratch, n, pivots) : invertSmallDenseMatrix(n, scratch, n, pivots)))
        return false;
    std::copy(scratch, scratch + length, pivot);
    return true;
}

// Returns the row whose pivot block could not be inverted, or -1.
template <int N>
int eliminateRows(const BlockRows& A, int* position, double* scratch, int* pivots)
{
    for (int i = 0; i < A.nRows; ++i)
        if (!eliminateRow<N>(A, i, position, scratch, pivots)) return i;
    return -1;
}

// The elimination on the threads, level by level of the rows' lower
// references (rows of one level reference only rows of earlier levels);
// each thread has a position array and scratch of its own in `work`.  Each
// row runs the sequential operations in their order: the same bits.
// Returns false when a pivot block could not be inverted, without a report
// (the caller then eliminates again sequentially, from the values extracted
// anew, so that a failure is reported and leaves the rows as the sequential
// elimination does).
struct EliminationLevels {
    const int* order;
    const int* levelStarts;
    int nLevels;
};

template <int N>
bool eliminateRowsByLevels(const BlockRows& A, const EliminationLevels& levels, BILU0::ThreadScratch* work)
{
    bool inverted = true;
#pragma omp parallel reduction(&& : inverted)
    {
        BILU0::ThreadScratch& own = work[omp_get_thread_num()];
        for (int level = 0; level < levels.nLevels; ++level) {
#pragma omp for schedule(static)
            for (int k = levels.levelStarts[level]; k < levels.levelStarts[level + 1]; ++k)
                if (!eliminateRow<N>(A, levels.order[k], own.position.data(), own.blocks.data(), own.pivots.data(),
                                     true))
                    inverted = false;
        }
    }
    return inverted;
}

// x := ((I + L)(D + U))^-1 x.
template <int N>
void solveAsStored(const BlockRows& A, double* x, double* t)
{
    const int n = order<N>(A.n);
    for (int i = 1; i < A.nRows; ++i)
        for (int p = A.rowPointers[i]; p < A.diagonal[i]; ++p)
            subtractProduct<N>(n, A.block(p), x + static_cast<long>(A.columns[p]) * n, x + static_cast<long>(i) * n);
    for (int i = A.nRows - 1; i >= 0; --i) {
        double* xi = x + static_cast<long>(i) * n;
        for (int p = A.rowPointers[i + 1] - 1; p > A.diagonal[i]; --p)
            subtractProduct<N>(n, A.block(p), x + static_cast<long>(A.columns[p]) * n, xi);
        multiplyInPlace<N, false>(n, A.block(A.diagonal[i]), xi, t);
    }
}

// x := ((I + L)(D + U))^-T x = (I + L)^-T (D + U)^-T x: (D + U)^T is block
// lower triangular and (I + L)^T block upper triangular, both applied by
// columns of the stored rows.
template <int N>
void solveTransposed(const BlockRows& A, double* x, double* t)
{
    const int n = order<N>(A.n);
    for (int p = 0; p < A.nRows; ++p) {
        double* xp = x + static_cast<long>(p) * n;
        multiplyInPlace<N, true>(n, A.block(A.diagonal[p]), xp, t);
        for (int q = A.diagonal[p] + 1; q < A.rowPointers[p + 1]; ++q)
            subtractTransposedProduct<N>(n, A.block(q), xp, x + static_cast<long>(A.columns[q]) * n);
    }
    for (int i = A.nRows - 1; i >= 0; --i) {
        const double* xi = x + static_cast<long>(i) * n;
        for (int q = A.rowPointers[i]; q < A.diagonal[i]; ++q)
            subtractTransposedProduct<N>(n, A.block(q), xi, x + static_cast<long>(A.columns[q]) * n);
    }
}

// The transposed solve with the dependencies gathered by column, for the
// level-scheduled threaded sweeps.  Each sweep visits the cells level by
// level; the cells of a level depend only on cells of earlier levels, so
// they are solved concurrently.  Each cell takes its contributions in the
// order the sequential scatter gives them (ascending source row in the
// first sweep, descending in the second) with the same block kernel: the
// result has the same bits as solveTransposed.
struct ColumnSweep {
    const int* order;        // cells by level
    const int* levelStarts;  // nLevels + 1 offsets into order
    int nLevels;
    const int* entryStarts;  // per cell, offsets into positions / sources
    const int* positions;    // block positions of the cell's column entries
    const int* sources;      // row of each entry
};

// The blocks of one sweep in the order the threaded solve reads them: for
// the cells by level, each cell's column entries (its sources in `sources`)
// and, in the first sweep, its pivot block.  Packed at every factorize, so
// that the solve streams them instead of gathering them from all over the
// factors (a sweep by level visits cells a row of the grid apart, and the
// gathered reads missed the caches at nearly every block).
struct PackedSweep {
    const double* blocks;    // entries by level order, nEq^2 each
    const double* pivots;    // first sweep: pivot block of order position k
    const int* entryStarts;  // per order position, offsets into blocks / sources
    const int* sources;
};

template <int N>
void solveTransposedByLevels(const ColumnSweep& upper, const PackedSweep& packedUpper, const ColumnSweep& lower,
                             const PackedSweep& packedLower, double* x)
{
    constexpr int n = N;
    constexpr int length = N * N;
#pragma omp parallel
    {
        double t[N];
        for (int level = 0; level < upper.nLevels; ++level) {
#pragma omp for schedule(static)
            for (int k = upper.levelStarts[level]; k < upper.levelStarts[level + 1]; ++k) {
                const int j = upper.order[k];
                double* xj = x + static_cast<long>(j) * n;
                for (int e = packedUpper.entryStarts[k]; e < packedUpper.entryStarts[k + 1]; ++e)
                    subtractTransposedProduct<N>(n, packedUpper.blocks + static_cast<long>(e) * length,
                                                 x + static_cast<long>(packedUpper.sources[e]) * n, xj);
                multiplyInPlace<N, true>(n, packedUpper.pivots + static_cast<long>(k) * length, xj, t);
            }
        }
        for (int level = 0; level < lower.nLevels; ++level) {
#pragma omp for schedule(static)
            for (int k = lower.levelStarts[level]; k < lower.levelStarts[level + 1]; ++k) {
                const int j = lower.order[k];
                double* xj = x + static_cast<long>(j) * n;
                for (int e = packedLower.entryStarts[k]; e < packedLower.entryStarts[k + 1]; ++e)
                    subtractTransposedProduct<N>(n, packedLower.blocks + static_cast<long>(e) * length,
                                                 x + static_cast<long>(packedLower.sources[e]) * n, xj);
            }
        }
    }
}

// Runs Kernel<N>::run with N fixed for the block sizes 1 to 4.
template <template <int> class Kernel, class... Arguments>
auto withBlockOrder(int n, Arguments&&... arguments)
{
    switch (n) {
    case 1: return Kernel<1>::run(arguments...);
    case 2: return Kernel<2>::run(arguments...);
    case 3: return Kernel<3>::run(arguments...);
    case 4: return Kernel<4>::run(arguments...);
    default: return Kernel<0>::run(arguments...);
    }
}

template <int N>
struct Eliminate {
    static int run(const BlockRows& A, int* position, double* scratch, int* pivots)
    {
        return eliminateRows<N>(A, position, scratch, pivots);
    }
};

template <int N>
struct EliminateByLevels {
    static bool run(const BlockRows& A, const EliminationLevels& levels, BILU0::ThreadScratch* work)
    {
        if constexpr (N > 0) return eliminateRowsByLevels<N>(A, levels, work);
        return false;
    }
};

template <int N>
struct SolveAsStored {
    static void run(const BlockRows& A, double* x, double* t) { solveAsStored<N>(A, x, t); }
};

template <int N>
struct SolveTransposed {
    static void run(const BlockRows& A, double* x, double* t) { solveTransposed<N>(A, x, t); }
};

template <int N>
struct SolveTransposedByLevels {
    static void run(const ColumnSweep& upper, const PackedSweep& packedUpper, const ColumnSweep& lower,
                    const PackedSweep& packedLower, double* x)
    {
        if constexpr (N > 0) solveTransposedByLevels<N>(upper, packedUpper, lower, packedLower, x);
    }
};

PackedSweep packedOf(const BILU0::PackedArrays& arrays, bool pivots)
{
    return {arrays.blocks.data(), pivots ? arrays.pivots.data() : nullptr, arrays.entryStarts.data(),
            arrays.sources.data()};
}

ColumnSweep sweepOf(const BILU0::SweepArrays& arrays)
{
    return {arrays.order, arrays.levelStarts, arrays.nLevels, arrays.entryStarts, arrays.positions, arrays.sources};
}

}  // namespace

BILU0::BILU0(Jacobian& source) : jacobian(&source)
{
    Allocator& registry = Allocator::instance();
    classId = registry.registerClass("BILU0");
    initializationTimer = SolverStatistics::registerTimer("BILU0 initialization");
    factorizationTimer = SolverStatistics::registerTimer("BILU0 factorization");
    solutionTimer = SolverStatistics::registerTimer("BILU0 solution");
    SolverTimerScope timer(initializationTimer);

    nEq = source.blockSize;
    blockSize = nEq * nEq;
    const int nCells = source.nCells;
    int nonzeros = 0;
    for (const std::vector<int>& columnsOfCell : source.cellColumns) nonzeros += static_cast<int>(columnsOfCell.size());

    blockMatrix = std::make_unique<CSRMatrixFormat>();
    CSRMatrixFormat& M = *blockMatrix;
    M.name = "BILU0 matrix";
    M.rows = nCells;
    M.columns = nCells;
    M.nonzeros = nonzeros;
    AllocatorClass& record = registry.classWithID_(classId);
    registry.allocateIntArray(record, M.rowPointers, nCells + 1, "BILU0 matrix rows");
    registry.allocateIntArray(record, M.columnIndices, nonzeros, "BILU0 matrix columns");
    registry.allocateDoubleArray(record, M.values, static_cast<std::int64_t>(nonzeros) * blockSize,
                                 "BILU0 matrix blocks");
    registry.allocateIntArray(record, pivots, 2 * nEq, "pivots");
    registry.allocateIntArray(record, diagonalPositions, nCells, "diagonalPositions");
    registry.allocateIntArray(record, positionInRow, nCells, "positionInRow");
    registry.allocateDoubleArray(record, blockScratch, 2 * blockSize, "blockScratch");

    M.rowPointers[0] = 0;
    for (int i = 0; i < nCells; ++i) {
        const std::vector<int>& columnsOfCell = source.cellColumns[i];
        std::copy(columnsOfCell.begin(), columnsOfCell.end(), M.columnIndices + M.rowPointers[i]);
        M.rowPointers[i + 1] = M.rowPointers[i] + static_cast<int>(columnsOfCell.size());
    }
    M.findDiagonal(diagonalPositions);
    std::fill(positionInRow, positionInRow + nCells, -1);
    buildColumnSweeps();
    allocated = true;
}

// Gathers the off-diagonal blocks by column: for cell j, the upper entries
// (p, j), p < j, in ascending p, and the lower entries (i, j), i > j, in
// descending i; then the level of each cell in each sweep (one more than
// the highest level it depends on) and the cells ordered by level.
void BILU0::buildColumnSweeps()
{
    const CSRMatrixFormat& M = *blockMatrix;
    const int nCells = M.rows;
    Allocator& registry = Allocator::instance();
    AllocatorClass& record = registry.classWithID_(classId);
    auto build = [&](SweepArrays& sweep, bool upper) {
        registry.allocateIntArray(record, sweep.entryStarts, nCells + 1, "BILU0 column entry starts");
        std::fill(sweep.entryStarts, sweep.entryStarts + nCells + 1, 0);
        auto entriesOf = [&](int row, int& begin, int& end) {
            begin = upper ? diagonalPositions[row] + 1 : M.rowPointers[row];
            end = upper ? M.rowPointers[row + 1] : diagonalPositions[row];
        };
        int begin = 0, end = 0;
        for (int row = 0; row < nCells; ++row) {
            entriesOf(row, begin, end);
            for (int q = begin; q < end; ++q) ++sweep.entryStarts[M.columnIndices[q] + 1];
        }
        for (int j = 0; j < nCells; ++j) sweep.entryStarts[j + 1] += sweep.entryStarts[j];
        const int nEntries = sweep.entryStarts[nCells];
        registry.allocateIntArray(record, sweep.positions, std::max(1, nEntries), "BILU0 column entry positions");
        registry.allocateIntArray(record, sweep.sources, std::max(1, nEntries), "BILU0 column entry rows");
        std::vector<int> next(sweep.entryStarts, sweep.entryStarts + nCells);
        for (int step = 0; step < nCells; ++step) {
            const int row = upper ? step : nCells - 1 - step;
            entriesOf(row, begin, end);
            for (int q = begin; q < end; ++q) {
                const int e = next[M.columnIndices[q]]++;
                sweep.positions[e] = q;
                sweep.sources[e] = row;
            }
        }
        std::vector<int> level(nCells, 0);
        int nLevels = 0;
        for (int step = 0; step < nCells; ++step) {
            const int j = upper ? step : nCells - 1 - step;
            int l = 0;
            for (int e = sweep.entryStarts[j]; e < sweep.entryStarts[j + 1]; ++e)
                l = std::max(l, level[sweep.sources[e]] + 1);
            level[j] = l;
            nLevels = std::max(nLevels, l + 1);
        }
        sweep.nLevels = nCells > 0 ? nLevels : 0;
        registry.allocateIntArray(record, sweep.levelStarts, sweep.nLevels + 1, "BILU0 level starts");
        registry.allocateIntArray(record, sweep.order, std::max(1, nCells), "BILU0 cells by level");
        std::fill(sweep.levelStarts, sweep.levelStarts + sweep.nLevels + 1, 0);
        for (int j = 0; j < nCells; ++j) ++sweep.levelStarts[level[j] + 1];
        for (int l = 0; l < sweep.nLevels; ++l) sweep.levelStarts[l + 1] += sweep.levelStarts[l];
        std::vector<int> fill(sweep.levelStarts, sweep.levelStarts + sweep.nLevels);
        for (int j = 0; j < nCells; ++j) sweep.order[fill[level[j]]++] = j;
    };
    build(upperByColumn, true);
    build(lowerByColumn, false);
    // The packed sweeps' entries in level order.
    const auto index = [&](const SweepArrays& sweep, PackedArrays& packed) {
        packed.entryStarts.assign(static_cast<std::size_t>(nCells) + 1, 0);
        for (int k = 0; k < nCells; ++k) {
            const int j = sweep.order[k];
            packed.entryStarts[k + 1] = packed.entryStarts[k] + sweep.entryStarts[j + 1] - sweep.entryStarts[j];
        }
        packed.positions.resize(static_cast<std::size_t>(packed.entryStarts[nCells]));
        packed.sources.resize(packed.positions.size());
        for (int k = 0; k < nCells; ++k) {
            const int j = sweep.order[k];
            int e = packed.entryStarts[k];
            for (int q = sweep.entryStarts[j]; q < sweep.entryStarts[j + 1]; ++q, ++e) {
                packed.positions[e] = sweep.positions[q];
                packed.sources[e] = sweep.sources[q];
            }
        }
    };
    index(upperByColumn, upperPacked_);
    index(lowerByColumn, lowerPacked_);

    // The rows by level of their lower references, for the elimination.
    std::vector<int> level(static_cast<std::size_t>(nCells), 0);
    int nLevels = 0;
    for (int i = 0; i < nCells; ++i) {
        int l = 0;
        for (int p = M.rowPointers[i]; p < diagonalPositions[i]; ++p) l = std::max(l, level[M.columnIndices[p]] + 1);
        level[i] = l;
        nLevels = std::max(nLevels, l + 1);
    }
    eliminationLevelStarts_.assign(static_cast<std::size_t>(nLevels) + 1, 0);
    for (int i = 0; i < nCells; ++i) ++eliminationLevelStarts_[level[i] + 1];
    for (int l = 0; l < nLevels; ++l) eliminationLevelStarts_[l + 1] += eliminationLevelStarts_[l];
    eliminationOrder_.resize(static_cast<std::size_t>(nCells));
    std::vector<int> fill(eliminationLevelStarts_.begin(), eliminationLevelStarts_.end() - 1);
    for (int i = 0; i < nCells; ++i) eliminationOrder_[fill[level[i]]++] = i;
}

bool BILU0::packsFactors() const
{
    return nEq >= 1 && nEq <= 4 && static_cast<long>(blockMatrix->rows) * nEq >= 2L * kParallelLoopThreshold;
}

void BILU0::packFactors()
{
    // Only the threaded solve reads them: on one thread they are not made.
    packedFactors_ = blockMatrix->matrixMode == kApplyTransposed && threadedTransposedSolve();
    if (!packedFactors_) return;
    const CSRMatrixFormat& M = *blockMatrix;
    const long length = blockSize;
    const int nCells = M.rows;
    const auto pack = [&](PackedArrays& packed, const SweepArrays& sweep, bool pivots) {
        const long entries = static_cast<long>(packed.positions.size());
        // Sized at the first factorize of the mode; the pattern is fixed.
        packed.blocks.resize(static_cast<std::size_t>(entries * length));
        if (pivots) packed.pivots.resize(static_cast<std::size_t>(nCells) * length);
        double* blocks = packed.blocks.data();
        const int* positions = packed.positions.data();
#pragma omp parallel
        {
#pragma omp for schedule(static) nowait
            for (long e = 0; e < entries; ++e)
                std::copy_n(M.values + positions[e] * length, length, blocks + e * length);
            if (pivots) {
                double* packedPivots = packed.pivots.data();
#pragma omp for schedule(static)
                for (int k = 0; k < nCells; ++k)
                    std::copy_n(M.values + static_cast<long>(diagonalPositions[sweep.order[k]]) * length, length,
                                packedPivots + k * length);
            }
        }
    };
    pack(upperPacked_, upperByColumn, true);
    pack(lowerPacked_, lowerByColumn, false);
}

BILU0::~BILU0()
{
    if (allocated) deallocate();
}

void BILU0::initialize(Jacobian* source, int /*nRHS*/)
{
    SolverTimerScope timer(initializationTimer);
    jacobian = source;
    blockMatrix->matrixMode = source->matrixMode;
}

void BILU0::factorize()
{
    SolverTimerScope timer(factorizationTimer);
    if (blockMatrix->matrixMode != kApplyAsStored && blockMatrix->matrixMode != kApplyTransposed) {
        std::cout << "BILU0::factorize, pBILU0->matrixMode = NOT_SET\n";
        return;
    }
    jacobian->extractPrimaryToBCSR(*blockMatrix);
    singularRow = eliminate();
    packFactors();
    if (singularRow >= 0)
        std::cout << "error in BILU0! A_" << singularRow << "," << singularRow << " block matrix is singular\n";
}

int BILU0::eliminate()
{
    const CSRMatrixFormat& M = *blockMatrix;
    const BlockRows rows{M.rows, nEq, M.rowPointers, M.columnIndices, diagonalPositions, M.values};
    if (packsFactors() && omp_get_max_threads() > 1 && !omp_in_parallel()) {
        const std::size_t threads = static_cast<std::size_t>(omp_get_max_threads());
        if (threadScratch_.size() < threads) {
            threadScratch_.resize(threads);
            for (ThreadScratch& t : threadScratch_) {
                t.position.assign(static_cast<std::size_t>(M.rows), -1);
                t.blocks.assign(2 * static_cast<std::size_t>(blockSize), 0.0);
                t.pivots.assign(2 * static_cast<std::size_t>(nEq), 0);
            }
        }
        const EliminationLevels levels{eliminationOrder_.data(), eliminationLevelStarts_.data(),
                                       static_cast<int>(eliminationLevelStarts_.size()) - 1};
        if (withBlockOrder<EliminateByLevels>(nEq, rows, levels, threadScratch_.data())) return -1;
        // A singular pivot: the rows as the sequential elimination leaves
        // them, from the values extracted anew.
        for (ThreadScratch& t : threadScratch_) std::fill(t.position.begin(), t.position.end(), -1);
        jacobian->extractPrimaryToBCSR(*blockMatrix);
    }
    return withBlockOrder<Eliminate>(nEq, rows, positionInRow, blockScratch, pivots);
}

void BILU0::solve(double* x, const double* b)
{
    SolverTimerScope timer(solutionTimer);
    const CSRMatrixFormat& M = *blockMatrix;
    if (M.matrixMode != kApplyAsStored && M.matrixMode != kApplyTransposed) {
        std::cout << "BILU0::solve, pBILU0->matrixMode = NOT_SET\n";
        return;
    }
    if (x != b) CPRT_dcopy(M.rows * nEq, b, x);
    const BlockRows rows{M.rows, nEq, M.rowPointers, M.columnIndices, diagonalPositions, M.values};
    if (M.matrixMode == kApplyAsStored)
        withBlockOrder<SolveAsStored>(nEq, rows, x, blockScratch);
    else if (threadedTransposedSolve() && packedFactors_)
        withBlockOrder<SolveTransposedByLevels>(nEq, sweepOf(upperByColumn), packedOf(upperPacked_, true),
                                                sweepOf(lowerByColumn), packedOf(lowerPacked_, false), x);
    else
        withBlockOrder<SolveTransposed>(nEq, rows, x, blockScratch);
}

// Threads pay on long vectors of the fixed block sizes, outside another
// parallel region.
bool BILU0::threadedTransposedSolve() const
{
    return packsFactors() && omp_get_max_threads() > 1 && !omp_in_parallel();
}

double BILU0::memoryUsage() { return Allocator::instance().classWithID_(classId).memoryUsage(); }

void BILU0::printMemory()
{
    std::cout << std::setw(23) << "BILU0: " << memoryUsage() / 1024.0 / 1024.0 << " MB\n";
}

void BILU0::deallocate()
{
    if (!allocated) return;
    if (libraryVerboseLevel == kSolverClearingLevel) std::cout << "clearing BILU0\n";
    Allocator& registry = Allocator::instance();
    registry.clearClass(registry.classWithID_(classId));
    blockMatrix.reset();
    allocated = false;
}

}  // namespace schur
