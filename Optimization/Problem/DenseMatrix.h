#pragma once
// Dense linear algebra of the control-space re-parameterisation: matrix
// products, a thin singular value decomposition and an inverse, over the
// platform's BLAS and LAPACK (OpenBLAS).
//
// Every matrix is a vector of doubles in column-major order: element (i, j)
// of a matrix with r rows is at i + j r.  A matrix taken by value is the
// function's own copy (callers hand theirs over with std::move); it is
// released on return.  A LAPACK failure writes its message on the level-0
// channel and ends the run with exit code 1.  Operand vectors shorter than
// the sizes given are a broken invariant of the caller (failedCheck).
// No state; main thread only.

#include <vector>

// C := alpha A B + beta C, with A m x k, B k x n and C (m x n doubles at C)
// through dgemm, neither operand transposed.
void blasMatrixProduct(double alpha, double beta, int m, int n, int k, std::vector<double> A,
                       std::vector<double> B, double* C);

// The Gram form, for A with r rows and q columns: B := alpha AᵀA + beta B
// (q x q) when `outer` is false, B := alpha AAᵀ + beta B (r x r) when it is
// true.  B is resized to that size when it holds fewer values (new entries
// 0.0).
void blasMatrixProduct(bool outer, double alpha, double beta, int r, int q, std::vector<double> A,
                       std::vector<double>& B);

// C := alpha A B + beta C as the first form, on operands the caller keeps
// (no copies): for matrices held as members and used again.
void denseProduct(double alpha, double beta, int m, int n, int k, const double* A, const double* B, double* C);

// Thin singular value decomposition of the m x n matrix A (dgesvd): S gets
// the min(m, n) singular values in descending order, U the m x min(m, n)
// left singular vectors.  No right singular vectors are computed.  An empty
// matrix gives empty S and U.
void svdDecompose(int m, int n, std::vector<double> A, std::vector<double>& S, std::vector<double>& U);

// out := A⁻¹ for the n x n matrix A, by LU factorisation with partial
// pivoting (dgetrf) and the inverse from the factors (dgetri).  A singular
// matrix ends the run with the message naming the zero pivot.
void luFactorAndInvert(int n, std::vector<double> A, std::vector<double>& out);

// The truncation rule of the principal component analyses: over the
// singular values s (descending) of a matrix with `rows` rows and `samples`
// columns, k = the fewest leading values whose squares reach `fraction` of
// the sum of the positive squares.  count -1 or above rows means
// min(samples, rows); a count below 1, a fraction outside (0, 1] and a
// zero total variance end the run naming `purpose` (exit code -1).  count
// and fraction become k and the share reached.
void truncateSingularValues(const std::vector<double>& s, int rows, int samples, const char* purpose, int& count,
                            double& fraction);

// Fewer than two samples give no covariance: the run ends naming the
// keyword and the count (exit code -1).
void requireTwoSamples(int sampleCount, const char* keyword);

// X (rows x samples, column-major): mean := the mean of every row; then
// X := (X - mean) / sqrt(samples - 1).
void centreSamples(int rows, int samples, std::vector<double>& X, std::vector<double>& mean);
