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

#include <cstring>
#include <type_traits>

#include "Common/DenseMatVec.h"

namespace block_kernels {

// Block widths with loops of their own; every other width runs the
// run-time loops (N = 0).
inline constexpr int kLargestFixedWidth = 4;

// The N sums of one row of N unknowns (N = 1 .. kLargestFixedWidth) kept in
// registers across the blocks of a row, entries 0-1 (and 2-3) as one vector
// of two doubles (the compiler's generic vectors) and an odd last entry
// alone.  Each entry takes the multiplications and additions of
// denseMatVecUpdateFixed<., N, N> in their order, so the bits are those of
// add<N> and subtract<N>; the compiler leaves those loops one entry an
// instruction, these take two.
template <int N>
struct RowSum {
    static_assert(N >= 1 && N <= kLargestFixedWidth, "a width with loops of its own");
    using Pair = double __attribute__((vector_size(2 * sizeof(double))));
    static constexpr int kPairs = N / 2;
    static constexpr bool kOdd = N % 2 != 0;

    static Pair pairAt(const double* p)
    {
        Pair v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    void zero()
    {
        for (int k = 0; k < kPairs; ++k) pair[k] = Pair{0.0, 0.0};
        last = 0.0;
    }
    void load(const double* y)
    {
        for (int k = 0; k < kPairs; ++k) pair[k] = pairAt(y + 2 * k);
        if constexpr (kOdd) last = y[N - 1];
    }
    void store(double* y) const
    {
        for (int k = 0; k < kPairs; ++k) std::memcpy(y + 2 * k, &pair[k], sizeof(Pair));
        if constexpr (kOdd) y[N - 1] = last;
    }
    // sums := a s (a: N numbers).
    void setScaled(const double* a, double s)
    {
        for (int k = 0; k < kPairs; ++k) pair[k] = pairAt(a + 2 * k) * s;
        if constexpr (kOdd) last = a[N - 1] * s;
    }
    // sums += a s, or -= when Subtract (a: N numbers).
    template <bool Subtract>
    void updateScaled(const double* a, double s)
    {
#pragma GCC unroll 2
        for (int k = 0; k < kPairs; ++k) {
            if constexpr (Subtract) pair[k] = pair[k] - pairAt(a + 2 * k) * s;
            else pair[k] = pair[k] + pairAt(a + 2 * k) * s;
        }
        if constexpr (kOdd) {
            if constexpr (Subtract) last = last - a[N - 1] * s;
            else last = last + a[N - 1] * s;
        }
    }
    // sums += A x, or -= when Subtract (A: N x N, column-major, leading
    // dimension N), the columns taken as denseMatVecUpdateFixed takes them.
    template <bool Subtract>
    void update(const double* A, const double* x)
    {
        constexpr int kGroups = N / 4;
#pragma GCC unroll 2
        for (int g = 0; g < kGroups; ++g) {
            const double* a = A + 4 * g * N;
            const double* xg = x + 4 * g;
            const double x0 = xg[0], x1 = xg[1], x2 = xg[2], x3 = xg[3];
#pragma GCC unroll 2
            for (int k = 0; k < kPairs; ++k) {
                const Pair s = pairAt(a + 2 * k) * x0 + pairAt(a + N + 2 * k) * x1 + pairAt(a + 2 * N + 2 * k) * x2 +
                               pairAt(a + 3 * N + 2 * k) * x3;
                if constexpr (Subtract) pair[k] = pair[k] - s;
                else pair[k] = pair[k] + s;
            }
            if constexpr (kOdd) {
                const double s = a[N - 1] * x0 + a[2 * N - 1] * x1 + a[3 * N - 1] * x2 + a[4 * N - 1] * x3;
                if constexpr (Subtract) last = last - s;
                else last = last + s;
            }
        }
#pragma GCC unroll 4
        for (int j = 4 * kGroups; j < N; ++j) updateScaled<Subtract>(A + j * N, x[j]);
    }

    Pair pair[kPairs > 0 ? kPairs : 1];
    double last = 0.0;
};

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
            for (int c = 0; c < N; ++c) {
                RowSum<N> column;
                column.load(C + c * N);
                column.template update<true>(A, B + c * N);
                column.store(C + c * N);
            }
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
                RowSum<N> column;
                column.zero();
                column.template update<false>(A, B + c * N);
                column.store(C + c * N);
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
