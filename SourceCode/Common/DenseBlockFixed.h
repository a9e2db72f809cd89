#pragma once
// The small dense kernels of DenseBlock.h written once as templates over
// their sizes, so that a caller that knows the sizes at compile time (the
// Schur elimination of a cell's secondary unknowns, a handful of them)
// gets loops the compiler unrolls, and the run-time forms are the same
// templates with the sizes 0: the same operations in the same order, the
// same bits.  Column-major as in DenseBlock.h.

#include <cmath>
#include <cstring>
#include <utility>

namespace dense_block {

// invertFullPivoting for n = 2 written out: the same pivots (the first
// largest magnitude in column then row order), the same operations in the
// same order, the same results and pivot records, whether or not singular.
// The swaps are an exclusive or of the entry index (i + 2 j) with the
// pivot's, so that nothing branches on which entry is the largest (with
// swaps, a mispredicted branch a block or more).
[[gnu::always_inline]] inline int invertTwoFullPivoting(double* A, int ld, int* work)
{
    const long c = ld;
    const double a[4] = {A[0], A[1], A[c], A[c + 1]};
    double big = 0.0;
    int at = 0;
#pragma GCC unroll 4
    for (int t = 0; t < 4; ++t) {
        const double m = std::fabs(a[t]);
        at = m > big ? t : at;
        big = m > big ? m : big;
    }
    const int pivotRow = at & 1;
    const int pivotCol = at >> 1;
    work[0] = pivotCol;
    work[2] = pivotRow;
    if (1.0 + big == 1.0) return 0;
    // x[i + 2 j]: the entry (i, j) after the row and column swaps.
    double x[4];
#pragma GCC unroll 4
    for (int t = 0; t < 4; ++t) x[t] = a[t ^ at];
    const double d0 = 1.0 / x[0];
    x[0] = d0;
    x[1] *= d0;
    x[3] -= x[2] * x[1];
    x[2] = -d0 * x[2];
    const double second = std::fabs(x[3]);
    const double big1 = second > 0.0 ? second : 0.0;
    work[1] = 1;
    work[3] = 1;
    if (1.0 + big1 == 1.0) {
        A[0] = x[0];
        A[1] = x[1];
        A[c] = x[2];
        A[c + 1] = x[3];
        return 0;
    }
    const double d1 = 1.0 / x[3];
    x[3] = d1;
    x[2] *= d1;
    x[0] -= x[1] * x[2];
    x[1] = -d1 * x[1];
    // The swaps undone: the columns by the pivot's row, the rows by its
    // column.
    const int back = pivotCol + 2 * pivotRow;
    A[0] = x[0 ^ back];
    A[1] = x[1 ^ back];
    A[c] = x[2 ^ back];
    A[c + 1] = x[3 ^ back];
    return 1;
}

// invertFullPivoting for n = 3 written out in the same way: each step's
// pivot is the first largest magnitude of the trailing block in column then
// row order, its swaps are copies through index maps chosen by arithmetic
// rather than branches, and the elimination makes the same operations in
// the same order, with the same results and pivot records whether or not
// singular (a failing step leaves A as the steps before it left it).
[[gnu::always_inline]] inline int invertThreeFullPivoting(double* A, int ld, int* work)
{
    const long c = ld;
    // x[i + 3 j]: the entry (i, j) after the swaps so far.
    double x[9];
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j)
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) x[i + 3 * j] = A[i + j * c];
    const auto store = [&] {
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j)
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i) A[i + j * c] = x[i + 3 * j];
    };
    // p swapped with k, any other index kept.
    const auto swapped = [](int i, int k, int p) { return i == k ? p : (i == p ? k : i); };
    // Rows k and pivotRow, columns k and pivotCol swapped.
    const auto swap = [&](int k, int pivotRow, int pivotCol) {
        double y[9];
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j)
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i) y[i + 3 * j] = x[swapped(i, k, pivotRow) + 3 * swapped(j, k, pivotCol)];
#pragma GCC unroll 9
        for (int t = 0; t < 9; ++t) x[t] = y[t];
    };
    const auto eliminate = [&](int k) {
        const double d = 1.0 / x[4 * k];
        x[4 * k] = d;
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i)
            if (i != k) x[i + 3 * k] *= d;
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j) {
            if (j == k) continue;
            const double akj = x[k + 3 * j];
#pragma GCC unroll 3
            for (int i = 0; i < 3; ++i)
                if (i != k) x[i + 3 * j] -= akj * x[i + 3 * k];
        }
#pragma GCC unroll 3
        for (int j = 0; j < 3; ++j)
            if (j != k) x[k + 3 * j] = -d * x[k + 3 * j];
    };
    // The pivot of step k < 2: the first largest magnitude of rows and
    // columns k.. in column then row order.
    int pivotRows[3], pivotCols[3];
#pragma GCC unroll 2
    for (int k = 0; k < 2; ++k) {
        double big = 0.0;
        int row = k, col = k;
#pragma GCC unroll 3
        for (int j = k; j < 3; ++j)
#pragma GCC unroll 3
            for (int i = k; i < 3; ++i) {
                const double m = std::fabs(x[i + 3 * j]);
                row = m > big ? i : row;
                col = m > big ? j : col;
                big = m > big ? m : big;
            }
        work[k] = col;
        work[3 + k] = row;
        pivotRows[k] = row;
        pivotCols[k] = col;
        if (1.0 + big == 1.0) {
            if (k > 0) store();
            return 0;
        }
        swap(k, row, col);
        eliminate(k);
    }
    const double last = std::fabs(x[8]);
    const double big2 = last > 0.0 ? last : 0.0;
    work[2] = 2;
    work[5] = 2;
    if (1.0 + big2 == 1.0) {
        store();
        return 0;
    }
    eliminate(2);
    // The swaps undone, last step first: the columns by the pivots' rows,
    // the rows by their columns.
    int rowOf[3], colOf[3];
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        rowOf[i] = swapped(swapped(i, 0, pivotCols[0]), 1, pivotCols[1]);
        colOf[i] = swapped(swapped(i, 0, pivotRows[0]), 1, pivotRows[1]);
    }
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j)
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) A[i + j * c] = x[rowOf[i] + 3 * colOf[j]];
    return 1;
}

// invertFullPivoting by its steps, for any n.
template <int N>
inline int invertFullPivotingSteps(int n, double* A, int ld, int* work)
{
    if constexpr (N > 0) n = N;
    if (n <= 0) return 1;
    const auto at = [A, ld](int i, int j) -> double& { return A[i + static_cast<long>(j) * ld]; };
    const auto swapColumns = [A, ld, n](int a, int b) {
        double* ca = A + static_cast<long>(a) * ld;
        double* cb = A + static_cast<long>(b) * ld;
        for (int i = 0; i < n; ++i) std::swap(ca[i], cb[i]);
    };
    const auto swapRows = [A, ld, n](int a, int b) {
        for (int j = 0; j < n; ++j) {
            const long c = static_cast<long>(j) * ld;
            std::swap(A[a + c], A[b + c]);
        }
    };

    for (int k = 0; k < n; ++k) {
        // Largest magnitude of the trailing block; the first one in column
        // then row order wins among equals, NaN never compares larger.
        double big = 0.0;
        int pivotRow = k;
        int pivotCol = k;
        for (int j = k; j < n; ++j) {
            for (int i = k; i < n; ++i) {
                const double a = std::fabs(at(i, j));
                if (a > big) {
                    big = a;
                    pivotRow = i;
                    pivotCol = j;
                }
            }
        }
        work[k] = pivotCol;
        work[n + k] = pivotRow;

        if (1.0 + big == 1.0) return 0;

        if (pivotCol != k) swapColumns(k, pivotCol);
        if (pivotRow != k) swapRows(k, pivotRow);

        const double d = 1.0 / at(k, k);
        at(k, k) = d;
        double* colK = A + static_cast<long>(k) * ld;
        for (int i = 0; i < n; ++i)
            if (i != k) colK[i] *= d;
        for (int j = 0; j < n; ++j) {
            if (j == k) continue;
            double* colJ = A + static_cast<long>(j) * ld;
            const double akj = colJ[k];
            for (int i = 0; i < n; ++i)
                if (i != k) colJ[i] -= akj * colK[i];
        }
        for (int j = 0; j < n; ++j)
            if (j != k) at(k, j) = -d * at(k, j);
    }

    for (int k = n - 1; k >= 0; --k) {
        if (work[n + k] != k) swapColumns(k, work[n + k]);
        if (work[k] != k) swapRows(k, work[k]);
    }
    return 1;
}

// Gauss-Jordan inverse with full pivoting (invertWithFullPivoting); N > 0
// fixes n (the caller passes n = N).
template <int N>
[[gnu::always_inline]] inline int invertFullPivoting(int n, double* A, int ld, int* work)
{
    if constexpr (N == 2) return invertTwoFullPivoting(A, ld, work);
    else if constexpr (N == 3) return invertThreeFullPivoting(A, ld, work);
    else return invertFullPivotingSteps<N>(n, A, ld, work);
}

// W (m x n, leading dimension m) := A (m x inner) * B (inner x n), then W is
// copied into `target` (leading dimension ldt).  M, N, I > 0 fix m, n and
// inner (the caller passes the same values); the loops are unrolled, so that
// with the sizes fixed small local arrays passed in stay in registers.
template <int M, int N, int I>
inline void productThroughWork(int m, int n, int inner, const double* A, int lda, const double* B, int ldb,
                               double* W, double* target, int ldt)
{
    if constexpr (M > 0) m = M;
    if constexpr (N > 0) n = N;
    if constexpr (I > 0) inner = I;
    if (m <= 0 || n <= 0 || inner <= 0) return;
#pragma GCC unroll 4
    for (int j = 0; j < n; ++j) {
        double* w = W + static_cast<long>(j) * m;
        const double* b = B + static_cast<long>(j) * ldb;
        const double b0 = b[0];
#pragma GCC unroll 4
        for (int r = 0; r < m; ++r) w[r] = b0 * A[r];
#pragma GCC unroll 4
        for (int i = 1; i < inner; ++i) {
            const double bi = b[i];
            const double* a = A + static_cast<long>(i) * lda;
#pragma GCC unroll 4
            for (int r = 0; r < m; ++r) w[r] += bi * a[r];
        }
    }
#pragma GCC unroll 4
    for (int j = 0; j < n; ++j) {
        const double* w = W + static_cast<long>(j) * m;
        double* t = target + static_cast<long>(j) * ldt;
        if (m > 12 && (t + m <= w || w + m <= t)) {
            std::memcpy(t, w, sizeof(double) * static_cast<size_t>(m));
        } else {
#pragma GCC unroll 4
            for (int r = 0; r < m; ++r) t[r] = w[r];
        }
    }
}

}  // namespace dense_block
