#pragma once
// Inline forms of the small dense block products of the Krylov iteration
// (the block matrix product and the block ILU triangular solves), so that
// each block of a few unknowns costs a handful of instructions instead of
// a call.  The arithmetic is exactly that of denseMatVecAdd and
// denseMatVecSubtract (Common/DenseBlock.h): column-major blocks, columns
// taken four at a time with the four products of a row summed first, then
// the remaining columns one by one; the results are the same bits.

namespace block_kernels {

// y (m) +=, or -= when Subtract, A (m x n, leading dimension ld) times x (n).
template <bool Subtract>
inline void matVec(int m, int n, double* y, const double* A, int ld, const double* x)
{
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const double* a0 = A + static_cast<long>(j) * ld;
        const double* a1 = a0 + ld;
        const double* a2 = a1 + ld;
        const double* a3 = a2 + ld;
        const double x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
        for (int r = 0; r < m; ++r) {
            const double s = a0[r] * x0 + a1[r] * x1 + a2[r] * x2 + a3[r] * x3;
            if constexpr (Subtract) y[r] -= s;
            else y[r] += s;
        }
    }
    for (; j < n; ++j) {
        const double* a = A + static_cast<long>(j) * ld;
        const double xj = x[j];
        for (int r = 0; r < m; ++r) {
            if constexpr (Subtract) y[r] -= a[r] * xj;
            else y[r] += a[r] * xj;
        }
    }
}

inline void add(int m, int n, double* y, const double* A, int ld, const double* x)
{
    matVec<false>(m, n, y, A, ld, x);
}

inline void subtract(int m, int n, double* y, const double* A, int ld, const double* x)
{
    matVec<true>(m, n, y, A, ld, x);
}

}  // namespace block_kernels
