#pragma once
// Kernels on small dense blocks (the per-connection blocks of the
// block-sparse linear systems, flash derivative matrices, ...).
//
// Layout: column-major, element (i, j) of a block with leading dimension ld
// at index i + j * ld (ld >= number of rows); denseSmallKernel alone works on
// row-major arrays.  The kernels keep no state and allocate nothing; the
// caller passes every work array.  No argument is checked: sizes of zero or
// less make the products do nothing.  They may run concurrently on different
// arrays.

#include <string>

// In-place inverse of the n x n block A by Gauss-Jordan elimination with full
// pivoting.  `work` holds 2n ints (pivot columns, then pivot rows).  Returns
// 1 on success and 0 when a pivot p fails 1.0 + |p| != 1.0 (an absolute
// test); then A is left partly eliminated, dumped to "small_mat.out" and
// "Matrix D can't be inversed ----" is logged at level 0.  n <= 0: returns 1.
int invertDenseBlock(int n, double* A, int ld, int* work);
// Same contract and behaviour as invertDenseBlock.
int invertDenseMatrix(int n, double* A, int ld, int* work);
// The elimination of invertDenseBlock without its report: returns 0 at the
// first pivot that fails the test, leaving A partly eliminated and the pivot
// of that step in work[k] (column) and work[n + k] (row); the caller reports.
int invertWithFullPivoting(int n, double* A, int ld, int* work);
// The report of invertDenseBlock's failure: A dumped to "small_mat.out" and
// the message logged (one thread at a time).
void reportFailedInversion(int n, const double* A, int ld);

// Writes the n x n block A to fileName, one line per row, every value in the
// stream's default format followed by three blanks.  A file that cannot be
// opened is skipped silently.
void writeDenseMatrix(int n, const double* A, int ld, const std::string& fileName);

// y (m) -= A (m x n) * x (n)
void denseMatVecSubtract(int m, int n, double* y, const double* A, int ld, const double* x);
// y (m) += A (m x n) * x (n)
void denseMatVecAdd(int m, int n, double* y, const double* A, int ld, const double* x);
// C (m x n) -= A (m x k) * B (k x n)
void denseMatVecSubtractMulti(int m, int n, int k, double* C, int ldc, const double* A, int lda,
                              const double* B, int ldb);
// C (m x n) := A (m x k) * B (k x n)
void bilu0DenseUpdate(int m, int n, int k, double* C, int ldc, const double* A, int lda,
                      const double* B, int ldb);
// A (m x n) := A * B with B square (n x n); W: m*n doubles of work space.
void denseMatrixProduct(int m, int n, double* A, int lda, const double* B, int ldb, double* W);
// B (m x n) := A * B with A square (m x m); W: m*n doubles of work space.
void denseMatrixProductAlt(int m, int n, const double* A, int lda, double* B, int ldb, double* W);
// Row-major: P (m x n) := s * V (m x k) * Q (k x n).
void denseSmallKernel(int m, int n, int k, double s, double* P, const double* V, const double* Q);
