#pragma once
// The small dense block product y (m) +=, or -= when Subtract, A (m x n,
// column-major, leading dimension ld) times x (n), written inline so that a
// block of a few unknowns costs a handful of instructions instead of a call.
// Columns are taken four at a time with the four products of a row summed
// first, then the remaining columns one by one; every caller (the dense
// block kernels and the Krylov iteration's block products and ILU solves)
// gets the same bits from this one form.

template <bool Subtract>
inline void denseMatVecUpdate(int m, int n, double* y, const double* A, int ld, const double* x)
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

// The same product for an M x N block with leading dimension M known at
// compile time: the loops are unrolled (GCC at -O2 does not unroll them by
// itself), the operations and their order are those above.
template <bool Subtract, int M, int N>
inline void denseMatVecUpdateFixed(double* y, const double* A, const double* x)
{
    constexpr int kGroups = N / 4;
#pragma GCC unroll 4
    for (int g = 0; g < kGroups; ++g) {
        const int j = 4 * g;
        const double* a0 = A + j * M;
        const double* a1 = a0 + M;
        const double* a2 = a1 + M;
        const double* a3 = a2 + M;
        const double x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
#pragma GCC unroll 8
        for (int r = 0; r < M; ++r) {
            const double s = a0[r] * x0 + a1[r] * x1 + a2[r] * x2 + a3[r] * x3;
            if constexpr (Subtract) y[r] -= s;
            else y[r] += s;
        }
    }
#pragma GCC unroll 4
    for (int j = 4 * kGroups; j < N; ++j) {
        const double* a = A + j * M;
        const double xj = x[j];
#pragma GCC unroll 8
        for (int r = 0; r < M; ++r) {
            if constexpr (Subtract) y[r] -= a[r] * xj;
            else y[r] += a[r] * xj;
        }
    }
}
