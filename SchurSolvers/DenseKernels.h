#pragma once
// The small dense block kernels of the transposed-system library: inversion
// of a cell's secondary block and the block products of the Schur reduction,
// the Jacobian products and the CPR and BILU0 preconditioners.
//
// Matrices are column-major with a leading dimension: entry (i, j) of a
// matrix with leading dimension ld at i + ld * j.  The two ...ToRowMajor
// kernels write their m x n result back row-major (entry (i, j) at
// i * n + j), which a column-major reader sees as the transpose.  Work
// arrays W hold at least m * n doubles, used with leading dimension m.
// A dimension <= 0 makes a kernel do nothing (the inversion then succeeds).
//
// Plain loops, no library calls, no allocation, no argument checks; the
// kernels touch only their arguments and may run concurrently on different
// arrays.

namespace schur {

// A := A^-1 (n x n) in place by Gauss-Jordan elimination with full pivoting
// (pivot column of step k in work[k], pivot row in work[n + k]; work holds 2n
// ints).  A pivot p with 1.0 + |p| == 1.0 makes A singular: the partly
// inverted A is written row by row to "small_mat.out" in the working
// directory, "Matrix D can't be inversed ----" goes to standard error and
// the result is false.
bool invertSmallDenseMatrix(int n, double* A, int lda, int* work);

// A (m x n) := A * B, B n x n; the product is formed in W.
void denseRightMultiply(int m, int n, double* A, int lda, const double* B, int ldb, double* W);

// B (m x n) := A * B, A m x m; the product is formed in W.
void denseLeftMultiply(int m, int n, const double* A, int lda, double* B, int ldb, double* W);

// Y (m x n) := Y - A (m x k) * B (k x n), in place.
void denseSubtractProduct(int m, int n, int k, double* Y, int ldy, const double* A, int lda, const double* B,
                          int ldb);

// y (m) += A (m x n) * x (n).
void denseMatVecAccumulate(int lda, int m, int n, const double* A, const double* x, double* y);

// y (m) += A^T * x, A k x m, x of k: y[i] += sum_j A[j + lda * i] * x[j].
void denseTransposedMatVecAccumulate(int lda, int m, int k, const double* A, const double* x, double* y);

// W := Y - A (m x k) * B (k x n), Y read with ldy; then Y[i * n + j] = W(i, j).
// With m = 1 on row vectors: y := y - B^T a.
void denseSubtractProductToRowMajor(int m, int n, int k, double* Y, int ldy, const double* A, int lda,
                                    const double* B, int ldb, double* W);

// W := A (m x k) * B (k x n); then A[i * n + j] = W(i, j) (A holds m * n).
// With m = 1, k = n on a row vector: a := B^T a.
void denseRightMultiplyToRowMajor(int m, int n, int k, double* A, int lda, const double* B, int ldb, double* W);

}  // namespace schur
