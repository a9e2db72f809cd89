#include "LinearSolvers/BILU0Pre.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include <omp.h>

#include "Common/DenseBlock.h"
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
        const std::size_t entries = static_cast<std::size_t>(std::max(A.nnzBlocks, 0)) * kEntries;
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
    constexpr std::size_t kEntries = N > 0 ? static_cast<std::size_t>(N) * N : 0;
    // A block of N x N numbers is copied by a loop of that length known when
    // compiled (a library call per block of four or nine numbers costs more
    // than the copy); a block of another shape by the library.
    const auto copyBlock = [](const double* from, std::size_t count, double* to) {
        if constexpr (N > 0)
            if (count == kEntries) {
                for (std::size_t k = 0; k < kEntries; ++k) to[k] = from[k];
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
            block_kernels::product<N>(a, dk, dk, S, a, blockRefs_[m], a, blockRefs_[k], dk);
            copyBlock(S, static_cast<std::size_t>(a) * dk, blockRefs_[m]);
            for (int p = upperStart_[k]; p < structure_[k + 1]; ++p) {
                const int q = structure_[p];
                const int target = positionOfColumn_[q];
                if (target == 0) continue;  // column q is not in row i
                block_kernels::subtractProduct<N>(a, dim[q], dk, blockRefs_[target], a, S, a, blockRefs_[p], dk);
            }
        }
        if (!invertDenseBlock(a, blockRefs_[i], a, pivotWork_.data())) {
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
    // A row of N unknowns is summed in a local copy that stays in
    // registers (the same operations in the same order as in place).
    constexpr int kLocal = N > 0 ? N : 1;
    double acc[kLocal];
    for (int i = 0; i < n; ++i) {
        double* yi = y + pos[i];
        const bool local = N > 0 && dim[i] == N;
        double* row = local ? acc : yi;
        if (local || x != y) std::copy(x + pos[i], x + pos[i] + dim[i], row);
        for (int m = structure_[i]; m < upperStart_[i]; ++m) {
            const int k = structure_[m];
            block_kernels::subtract<N>(dim[i], dim[k], row, blockRefs_[m], dim[i], y + pos[k]);
        }
        if (local) std::copy(acc, acc + N, yi);
    }
    double S[block_kernels::kLargestFixedWidth];
    double* work = N > 0 ? S : scratchBlock_.data();
    for (int i = n - 1; i >= 0; --i) {
        double* yi = y + pos[i];
        const bool local = N > 0 && dim[i] == N;
        double* row = local ? acc : yi;
        if (local) std::copy(yi, yi + N, acc);
        for (int m = upperStart_[i]; m < structure_[i + 1]; ++m) {
            const int k = structure_[m];
            block_kernels::subtract<N>(dim[i], dim[k], row, blockRefs_[m], dim[i], y + pos[k]);
        }
        const int a = dim[i];
        for (int r = 0; r < a; ++r) work[r] = 0.0;
        block_kernels::add<N>(a, a, work, blockRefs_[i], a, row);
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

// The substitutions of substitute<N> over the own factors
// (every row N unknowns): the same operations in the same order.
template <int N>
void BILU0Pre::substituteOwn(const double* x, double* y, const int* pos)
{
    const int n = matrix_->rows;
    constexpr int kEntries = N * N;
    const double* couplings = couplings_.data();
    const int first = n + 1;
    const auto block = [&](int m) { return couplings + static_cast<std::ptrdiff_t>(m - first) * kEntries; };
    double acc[N];
    for (int i = 0; i < n; ++i) {
        if (i + kSubstituteAhead < n) {
            const int ahead = i + kSubstituteAhead;
            prefetchRange(block(structure_[ahead]), block(upperStart_[ahead]));
        }
        const double* xi = x + pos[i];
        for (int r = 0; r < N; ++r) acc[r] = xi[r];
        for (int m = structure_[i]; m < upperStart_[i]; ++m)
            block_kernels::subtract<N>(N, N, acc, block(m), N, y + pos[structure_[m]]);
        std::copy(acc, acc + N, y + pos[i]);
    }
    if constexpr (N == 2 || N == 3) {
        substituteBackwardInPairs<N>(y, pos);
        return;
    }
    for (int i = n - 1; i >= 0; --i) {
        double* yi = y + pos[i];
        for (int r = 0; r < N; ++r) acc[r] = yi[r];
        for (int m = upperStart_[i]; m < structure_[i + 1]; ++m)
            block_kernels::subtract<N>(N, N, acc, block(m), N, y + pos[structure_[m]]);
        double work[N];
        for (int r = 0; r < N; ++r) work[r] = 0.0;
        block_kernels::add<N>(N, N, work, pivots_.data() + static_cast<std::size_t>(i) * kEntries, N, acc);
        std::copy(work, work + N, yi);
    }
}

// The backward substitution of substituteOwn for blocks of 2 or 3 rows,
// with rows 0 and 1 of a block in one vector of two doubles (the compiler's
// generic vectors): each entry takes the multiplications and subtractions
// of block_kernels::subtract<N> and add<N> in their order, two entries an
// instruction, where the compiler leaves the loops above one entry an
// instruction.
template <int N>
void BILU0Pre::substituteBackwardInPairs(double* y, const int* pos)
{
    using Pair = double __attribute__((vector_size(2 * sizeof(double))));
    const auto load = [](const double* p) {
        Pair v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const int n = matrix_->rows;
    constexpr int kEntries = N * N;
    const double* couplings = couplings_.data();
    const int first = n + 1;
    const double* pivots = pivots_.data();
    for (int i = n - 1; i >= 0; --i) {
        if (i >= kSubstituteAhead) {
            const int ahead = i - kSubstituteAhead;
            prefetchRange(couplings + static_cast<std::ptrdiff_t>(upperStart_[ahead] - first) * kEntries,
                          couplings + static_cast<std::ptrdiff_t>(structure_[ahead + 1] - first) * kEntries);
            __builtin_prefetch(pivots + static_cast<std::size_t>(ahead) * kEntries, 0, 3);
        }
        double* yi = y + pos[i];
        Pair top = load(yi);
        double last = N == 3 ? yi[N - 1] : 0.0;
        for (int m = upperStart_[i]; m < structure_[i + 1]; ++m) {
            const double* B = couplings + static_cast<std::ptrdiff_t>(m - first) * kEntries;
            const double* yk = y + pos[structure_[m]];
#pragma GCC unroll 4
            for (int j = 0; j < N; ++j) {
                const double v = yk[j];
                top = top - load(B + j * N) * v;
                if constexpr (N == 3) last = last - B[j * N + 2] * v;
            }
        }
        double acc[N];
        std::memcpy(acc, &top, sizeof top);
        if constexpr (N == 3) acc[2] = last;
        const double* P = pivots + static_cast<std::size_t>(i) * kEntries;
        Pair work = {0.0, 0.0};
        double workLast = 0.0;
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) {
            work = work + load(P + j * N) * acc[j];
            if constexpr (N == 3) workLast = workLast + P[j * N + 2] * acc[j];
        }
        std::memcpy(yi, &work, sizeof work);
        if constexpr (N == 3) yi[2] = workLast;
    }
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
