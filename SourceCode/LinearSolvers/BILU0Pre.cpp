#include "LinearSolvers/BILU0Pre.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include <omp.h>

#include "Common/DenseBlock.h"
#include "Common/DenseBlockFixed.h"
#include "Common/FatalError.h"
#include "LinearSolvers/BlockKernels.h"
#include "LinearSolvers/BlockPtrMatrix.h"

int BILU0Pre::setup(BlockPtrMatrix& A)
{
    matrix_ = &A;
    const std::size_t dmax = static_cast<std::size_t>(std::max(A.blockSize, 1));
    // Grows with the largest block seen, so any later matrix fits.
    if (scratchBlock_.size() < dmax * dmax) {
        scratchBlock_.resize(dmax * dmax);
        pivotWork_.resize(2 * dmax);
    }
    if (A.rows != rowCount || A.nnzBlocks != entryCount) {
        rowCount = A.rows;
        entryCount = A.nnzBlocks;
        blockRefs_.assign(static_cast<std::size_t>(entryCount) + 1, nullptr);
        structure_.assign(static_cast<std::size_t>(entryCount) + 1, 0);
        upperStart_.assign(static_cast<std::size_t>(rowCount) + 1, 0);
        positionOfColumn_.assign(static_cast<std::size_t>(rowCount) + 1, 0);
    }
    return bilu0_c();
}

int BILU0Pre::bilu0_c()
{
    return block_kernels::dispatchWidth(block_kernels::widthOf(matrix_->blockSize),
                                        [&](auto width) { return factorize<decltype(width)::value>(); });
}

template <int N>
bool BILU0Pre::prepareOwnFactors()
{
    if constexpr (N > 0) {
        const BlockPtrMatrix& A = *matrix_;
        const int n = A.rows;
        for (int i = 0; i < n; ++i)
            if (A.blockSizes[i] != N) return false;
        constexpr std::size_t kEntries = N * N;
        // Grows to the largest pattern seen; a set-up of the same pattern
        // allocates nothing.
        // Every row has its diagonal (the factorisation inverts it), so the
        // lower and upper blocks are the entries but n.
        const std::size_t entries = static_cast<std::size_t>(std::max(A.nnzBlocks - n, 0)) * kEntries;
        if (couplings_.size() < entries) couplings_.resize(entries);
        if (pivots_.size() < static_cast<std::size_t>(n) * kEntries)
            pivots_.resize(static_cast<std::size_t>(n) * kEntries);
        return true;
    }
    return false;
}

template <int N>
int BILU0Pre::factorize()
{
    BlockPtrMatrix& A = *matrix_;
    const int n = A.rows;
    const int* dim = A.blockSizes;
    structure_[0] = n + 1;
    std::fill(positionOfColumn_.begin(), positionOfColumn_.end(), 0);
    int next = n + 1;
    double* S = scratchBlock_.data();
    // Factors in storage of their own (the matrix is only read), or in the
    // matrix's blocks.
    ownFactors_ = ownFactorsAllowed && prepareOwnFactors<N>();
    if (!ownFactors_ && A.readOnlyBlocks)
        fatalError(kExitInternalError, "BILU0Pre: read-only blocks of ", A.rows,
                   " rows cannot be factorised in storage of their own\n");
    constexpr std::size_t kEntries = N > 0 ? static_cast<std::size_t>(N) * N : 0;
    // A block of N x N numbers is copied as one copy of a size known when
    // compiled (a few vector moves; a library call per block of four or
    // nine numbers costs more than the copy, and GCC at -O2 leaves a loop
    // of that length one number an iteration); a block of another shape by
    // the library.
    const auto copyBlock = [](const double* from, std::size_t count, double* to) {
        if constexpr (N > 0)
            if (count == kEntries) {
                std::memcpy(to, from, kEntries * sizeof(double));
                return;
            }
        std::copy(from, from + count, to);
    };
    const auto place = [&](int e, double* own) {
        if (!ownFactors_) return A.blocks[e];
        copyBlock(A.blocks[e], kEntries, own);
        return own;
    };
    for (int i = 0; i < n; ++i) {
        const int a = dim[i];
        for (int e = A.rowStart[i]; e < A.rowStart[i + 1]; ++e) {
            const int j = A.columns[e];
            if (j == i) {
                blockRefs_[i] = place(e, pivots_.data() + static_cast<std::size_t>(i) * kEntries);
                positionOfColumn_[i] = i;
                upperStart_[i] = next;
            } else {
                blockRefs_[next] = place(e, couplings_.data() + static_cast<std::size_t>(next - (n + 1)) * kEntries);
                structure_[next] = j;
                positionOfColumn_[j] = next;
                ++next;
            }
        }
        structure_[i + 1] = next;
        for (int m = structure_[i]; m < upperStart_[i]; ++m) {
            const int k = structure_[m];
            const int dk = dim[k];
            // L_ik := A_ik (U_kk)^-1, then A_iq -= L_ik U_kq.  Two blocks of
            // the width keep the product's columns in registers until the
            // last is summed and write them over A_ik (the numbers the
            // scratch block would hold); other shapes go through it.
            const double* L = S;
            bool inRegisters = false;
            if constexpr (N > 0)
                if (a == N && dk == N) {
                    block_kernels::RowSum<N> column[N];
#pragma GCC unroll 4
                    for (int c = 0; c < N; ++c) {
                        column[c].zero();
                        column[c].template update<false>(blockRefs_[m], blockRefs_[k] + c * N);
                    }
#pragma GCC unroll 4
                    for (int c = 0; c < N; ++c) column[c].store(blockRefs_[m] + c * N);
                    L = blockRefs_[m];
                    inRegisters = true;
                }
            if (!inRegisters) {
                block_kernels::product<N>(a, dk, dk, S, a, blockRefs_[m], a, blockRefs_[k], dk);
                copyBlock(S, static_cast<std::size_t>(a) * dk, blockRefs_[m]);
            }
            for (int p = upperStart_[k]; p < structure_[k + 1]; ++p) {
                const int q = structure_[p];
                const int target = positionOfColumn_[q];
                if (target == 0) continue;  // column q is not in row i
                block_kernels::subtractProduct<N>(a, dim[q], dk, blockRefs_[target], a, L, a, blockRefs_[p], dk);
            }
        }
        // A pivot of the width: the inversion of invertDenseBlock inline
        // (the same pivots and operations, without its calls and switch).
        bool inverted;
        if constexpr (N > 0) {
            if (a == N) {
                inverted = dense_block::invertFullPivoting<N>(N, blockRefs_[i], N, pivotWork_.data()) != 0;
                if (!inverted) reportFailedInversion(N, blockRefs_[i], N);
            } else {
                inverted = invertDenseBlock(a, blockRefs_[i], a, pivotWork_.data()) != 0;
            }
        } else {
            inverted = invertDenseBlock(a, blockRefs_[i], a, pivotWork_.data()) != 0;
        }
        if (!inverted) {
#pragma omp critical(trux_console)
            std::cout << "Breakdown in bilu0_c() cell : " << i << std::endl;
            return 1;
        }
        positionOfColumn_[i] = 0;
        for (int m = structure_[i]; m < structure_[i + 1]; ++m) positionOfColumn_[structure_[m]] = 0;
    }
    return 0;
}

template <int N>
void BILU0Pre::substitute(const double* x, double* y, const int* pos)
{
    if constexpr (N > 0)
        if (ownFactors_) return substituteOwn<N>(x, y, pos);
    const BlockPtrMatrix& A = *matrix_;
    const int n = A.rows;
    const int* dim = A.blockSizes;
    if constexpr (N > 0) {
        // A row of N unknowns is summed in registers (RowSum: the same
        // operations in the same order as in place); a block to a row of
        // another width goes through memory and the run-time loops.
        using Sum = block_kernels::RowSum<N>;
        double acc[N];
        const auto subtractBlock = [&](Sum& sum, int m, int k) {
            if (dim[k] == N) {
                sum.template update<true>(blockRefs_[m], y + pos[k]);
                return;
            }
            sum.store(acc);
            block_kernels::subtract<0>(N, dim[k], acc, blockRefs_[m], N, y + pos[k]);
            sum.load(acc);
        };
        for (int i = 0; i < n; ++i) {
            double* yi = y + pos[i];
            if (dim[i] != N) {
                if (x != y) std::copy(x + pos[i], x + pos[i] + dim[i], yi);
                for (int m = structure_[i]; m < upperStart_[i]; ++m) {
                    const int k = structure_[m];
                    block_kernels::subtract<0>(dim[i], dim[k], yi, blockRefs_[m], dim[i], y + pos[k]);
                }
                continue;
            }
            Sum sum;
            sum.load(x + pos[i]);
            for (int m = structure_[i]; m < upperStart_[i]; ++m) subtractBlock(sum, m, structure_[m]);
            sum.store(yi);
        }
        for (int i = n - 1; i >= 0; --i) {
            double* yi = y + pos[i];
            const int a = dim[i];
            if (a != N) {
                for (int m = upperStart_[i]; m < structure_[i + 1]; ++m) {
                    const int k = structure_[m];
                    block_kernels::subtract<0>(a, dim[k], yi, blockRefs_[m], a, y + pos[k]);
                }
                double* work = scratchBlock_.data();
                for (int r = 0; r < a; ++r) work[r] = 0.0;
                block_kernels::add<0>(a, a, work, blockRefs_[i], a, yi);
                std::copy(work, work + a, yi);
                continue;
            }
            Sum sum;
            sum.load(yi);
            for (int m = upperStart_[i]; m < structure_[i + 1]; ++m) subtractBlock(sum, m, structure_[m]);
            sum.store(acc);
            Sum work;
            work.zero();
            work.template update<false>(blockRefs_[i], acc);
            work.store(yi);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        double* yi = y + pos[i];
        if (x != y) std::copy(x + pos[i], x + pos[i] + dim[i], yi);
        for (int m = structure_[i]; m < upperStart_[i]; ++m) {
            const int k = structure_[m];
            block_kernels::subtract<0>(dim[i], dim[k], yi, blockRefs_[m], dim[i], y + pos[k]);
        }
    }
    double* work = scratchBlock_.data();
    for (int i = n - 1; i >= 0; --i) {
        double* yi = y + pos[i];
        for (int m = upperStart_[i]; m < structure_[i + 1]; ++m) {
            const int k = structure_[m];
            block_kernels::subtract<0>(dim[i], dim[k], yi, blockRefs_[m], dim[i], y + pos[k]);
        }
        const int a = dim[i];
        for (int r = 0; r < a; ++r) work[r] = 0.0;
        block_kernels::add<0>(a, a, work, blockRefs_[i], a, yi);
        std::copy(work, work + a, yi);
    }
}

namespace {

// Rows ahead of the one in hand whose factor blocks the substitutions ask
// the memory for.  Inside a run the factors come back from memory at every
// application (the rest of the Newton iteration passes between two), and
// each pass reads only one triangle of every row's blocks, a pattern with
// gaps that the hardware does not fetch ahead of the sums.
constexpr int kSubstituteAhead = 16;

// Asks the memory for the bytes [first, end) (whole lines).
void prefetchRange(const double* first, const double* end)
{
    const char* from = reinterpret_cast<const char*>(first);
    const char* to = reinterpret_cast<const char*>(end);
    for (const char* at = from; at < to; at += 64) __builtin_prefetch(at, 0, 3);
    if (to > from) __builtin_prefetch(to - 1, 0, 3);
}

}  // namespace

// The substitutions of substitute<N> over the own factors (every row N
// unknowns), each row summed in registers: the same operations in the
// same order.  row(i) is where the sweeps keep row i's values; x's row i
// is read at pos[i]; finished(i, value) sees each row's final value.
template <int N, class Row, class Finished>
void BILU0Pre::sweepOwn(const double* x, const int* pos, Row row, Finished finished)
{
    using Sum = block_kernels::RowSum<N>;
    const int n = matrix_->rows;
    constexpr int kEntries = N * N;
    const double* couplings = couplings_.data();
    const int first = n + 1;
    const auto block = [&](int m) { return couplings + static_cast<std::ptrdiff_t>(m - first) * kEntries; };
    for (int i = 0; i < n; ++i) {
        if (i + kSubstituteAhead < n) {
            const int ahead = i + kSubstituteAhead;
            prefetchRange(block(structure_[ahead]), block(upperStart_[ahead]));
        }
        Sum sum;
        sum.load(x + pos[i]);
        for (int m = structure_[i]; m < upperStart_[i]; ++m)
            sum.template update<true>(block(m), row(structure_[m]));
        sum.store(row(i));
    }
    const double* pivots = pivots_.data();
    for (int i = n - 1; i >= 0; --i) {
        if (i >= kSubstituteAhead) {
            const int ahead = i - kSubstituteAhead;
            prefetchRange(couplings + static_cast<std::ptrdiff_t>(upperStart_[ahead] - first) * kEntries,
                          couplings + static_cast<std::ptrdiff_t>(structure_[ahead + 1] - first) * kEntries);
            __builtin_prefetch(pivots + static_cast<std::size_t>(ahead) * kEntries, 0, 3);
        }
        double* yi = row(i);
        Sum sum;
        sum.load(yi);
        for (int m = upperStart_[i]; m < structure_[i + 1]; ++m)
            sum.template update<true>(block(m), row(structure_[m]));
        double acc[N];
        sum.store(acc);
        Sum result;
        result.zero();
        result.template update<false>(pivots + static_cast<std::size_t>(i) * kEntries, acc);
        result.store(yi);
        finished(i, result);
    }
}

// The sweeps in the global vectors: row i at y + pos[i].
template <int N>
void BILU0Pre::substituteOwn(const double* x, double* y, const int* pos)
{
    sweepOwn<N>(x, pos, [=](int i) { return y + pos[i]; }, [](int, const auto&) {});
}

// The block's rows apart from the global vectors: the sweeps' values in
// work (row i at i N, one stream), each owned row's final value also stored
// at its position in y.
template <int N>
void BILU0Pre::substituteGathered(const double* x, double* work, double* y, const int* pos, const char* owned)
{
    sweepOwn<N>(x, pos, [=](int i) { return work + static_cast<std::ptrdiff_t>(i) * N; },
                [=](int i, const auto& result) {
                    if (owned[i]) result.store(y + pos[i]);
                });
}

bool BILU0Pre::solveGathered(const double* x, double* work, double* y, const int* positions, const char* owned)
{
    if (!ownFactors_) return false;
    return block_kernels::dispatchWidth(block_kernels::widthOf(matrix_->blockSize), [&](auto width) {
        constexpr int N = decltype(width)::value;
        if constexpr (N > 0) {
            substituteGathered<N>(x, work, y, positions, owned);
            return true;
        }
        return false;
    });
}

void BILU0Pre::solve(const MV_Vector_double& x, MV_Vector_double& y)
{
    y = x;
    solveAt(y.data, y.data, matrix_->rowPositions);
}

void BILU0Pre::solveAt(const double* x, double* y, const int* positions)
{
    block_kernels::dispatchWidth(block_kernels::widthOf(matrix_->blockSize), [&](auto width) {
        substitute<decltype(width)::value>(x, y, positions);
    });
}
