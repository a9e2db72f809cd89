#pragma once
// Inline forms of the small dense block products of the Krylov iteration
// (the block matrix product and the block ILU factorisation and triangular
// solves), so that each block of a few unknowns costs a handful of
// instructions instead of a call.  The arithmetic is that of
// denseMatVecAdd, denseMatVecSubtract, denseMatVecSubtractMulti and
// bilu0DenseUpdate (Common/DenseBlock.h): all use denseMatVecUpdate, so
// the results are the same bits.
//
// Width N > 0: the block loops are compiled for N x N blocks with leading
// dimension N (the usual case of a fully implicit system with N unknowns
// per cell) and unrolled (denseMatVecUpdateFixed); a block of any other
// shape takes the run-time loops.  N = 0 always takes the run-time loops.
// Callers pick N once per matrix (widthOf) and instantiate their loop over
// the blocks for it (dispatchWidth).

#include <type_traits>

#include "Common/DenseMatVec.h"

namespace block_kernels {

// Block widths with loops of their own; every other width runs the
// run-time loops (N = 0).
inline constexpr int kLargestFixedWidth = 4;

template <int N>
inline bool fixed(int m, int n, int ld)
{
    return N > 0 && m == N && n == N && ld == N;
}

// y (m) += A (m x n, leading dimension ld) x.
template <int N = 0>
inline void add(int m, int n, double* y, const double* A, int ld, const double* x)
{
    if constexpr (N > 0)
        if (fixed<N>(m, n, ld)) return denseMatVecUpdateFixed<false, N, N>(y, A, x);
    denseMatVecUpdate<false>(m, n, y, A, ld, x);
}

// y (m) -= A (m x n, leading dimension ld) x.
template <int N = 0>
inline void subtract(int m, int n, double* y, const double* A, int ld, const double* x)
{
    if constexpr (N > 0)
        if (fixed<N>(m, n, ld)) return denseMatVecUpdateFixed<true, N, N>(y, A, x);
    denseMatVecUpdate<true>(m, n, y, A, ld, x);
}

// C (m x n) -= A (m x k) B (k x n), column by column.
template <int N = 0>
inline void subtractProduct(int m, int n, int k, double* C, int ldc, const double* A, int lda, const double* B,
                            int ldb)
{
    if constexpr (N > 0)
        if (fixed<N>(m, n, ldc) && fixed<N>(k, k, lda) && ldb == N) {
#pragma GCC unroll 4
            for (int c = 0; c < N; ++c) denseMatVecUpdateFixed<true, N, N>(C + c * N, A, B + c * N);
            return;
        }
    for (int c = 0; c < n; ++c)
        denseMatVecUpdate<true>(m, k, C + static_cast<long>(c) * ldc, A, lda, B + static_cast<long>(c) * ldb);
}

// C (m x n) = A (m x k) B (k x n), column by column.
template <int N = 0>
inline void product(int m, int n, int k, double* C, int ldc, const double* A, int lda, const double* B, int ldb)
{
    if constexpr (N > 0)
        if (fixed<N>(m, n, ldc) && fixed<N>(k, k, lda) && ldb == N) {
#pragma GCC unroll 4
            for (int c = 0; c < N; ++c) {
                double* y = C + c * N;
                for (int r = 0; r < N; ++r) y[r] = 0.0;
                denseMatVecUpdateFixed<false, N, N>(y, A, B + c * N);
            }
            return;
        }
    for (int c = 0; c < n; ++c) {
        double* y = C + static_cast<long>(c) * ldc;
        for (int r = 0; r < m; ++r) y[r] = 0.0;
        denseMatVecUpdate<false>(m, k, y, A, lda, B + static_cast<long>(c) * ldb);
    }
}

// The width with loops of its own for blocks of at most `largest` unknowns
// that are mostly `largest` x `largest`, or 0.
inline int widthOf(int largest)
{
    return largest >= 1 && largest <= kLargestFixedWidth ? largest : 0;
}

// body(std::integral_constant<int, N>{}) for N = width (0 .. kLargestFixedWidth).
template <class Body>
inline decltype(auto) dispatchWidth(int width, Body&& body)
{
    switch (width) {
    case 1: return body(std::integral_constant<int, 1>{});
    case 2: return body(std::integral_constant<int, 2>{});
    case 3: return body(std::integral_constant<int, 3>{});
    case 4: return body(std::integral_constant<int, 4>{});
    default: return body(std::integral_constant<int, 0>{});
    }
}

}  // namespace block_kernels
