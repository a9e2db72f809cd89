/*
 * Wraps BLAS and LAPACK for column-major vectors and adds the sample steps around a singular value
 * decomposition. The products all go through one gemm wrapper, which supplies leading dimensions
 * and hidden string lengths; the vector forms check operand sizes first, because the library sees
 * bare pointers and would read past a short buffer. The factorisations overwrite their input and
 * so work on the by-value copy. Samples are centred before they are decomposed, and truncation
 * comes last because it reads the singular values.
 */
#include "Optimization/Problem/DenseMatrix.h"

#include <algorithm>
#include <cstddef>
#include <climits>
#include <cmath>
#include <string>
#include <utility>

#include "Common/FatalError.h"

// The Fortran entries of BLAS and LAPACK (32-bit integers, as Debian's
// OpenBLAS builds them); the trailing lengths are those of the character
// arguments, which gfortran passes hidden.
extern "C" {
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, std::size_t transaLength, std::size_t transbLength);
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             std::size_t jobuLength, std::size_t jobvtLength);
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
}

namespace {

// Widens before multiplying, so 50000 x 50000 gives 2.5e9 instead of overflowing an int; a
// negative dimension counts as 0.
std::size_t count(int rows, int columns)
{
    return static_cast<std::size_t>(std::max(rows, 0)) * static_cast<std::size_t>(std::max(columns, 0));
}

void requireSize(const std::vector<double>& matrix, int rows, int columns, const char* what)
{
    // A longer vector passes: only the leading rows x columns values are used.
    if (matrix.size() < count(rows, columns))
        failedCheck(std::string("dense matrix ") + what + " holds " + std::to_string(matrix.size()) +
                    " values, fewer than " + std::to_string(rows) + " x " + std::to_string(columns));
}

// C := alpha op(A) op(B) + beta C with op(A) m x k, op(B) k x n.
void gemm(char transA, char transB, int m, int n, int k, double alpha, const double* A, int lda, const double* B,
          int ldb, double beta, double* C)
{
    // An empty C is left alone, but k = 0 goes on to dgemm, which then still scales C by beta.
    if (m <= 0 || n <= 0) return;
    // Leading dimensions of at least 1 keep dgemm content with empty operands.
    const int ldaSafe = std::max(lda, 1);
    const int ldbSafe = std::max(ldb, 1);
    const int ldc = std::max(m, 1);
    // Fortran takes every argument by address; the closing 1, 1 are the lengths of the two
    // one-character flags.
    dgemm_(&transA, &transB, &m, &n, &k, &alpha, A, &ldaSafe, B, &ldbSafe, &beta, C, &ldc, 1, 1);
}

} // namespace

// Operands are packed without gaps, so the leading dimensions are the row counts m and k. Nothing
// checks the sizes behind the pointers, and C must not overlap A or B.
void denseProduct(double alpha, double beta, int m, int n, int k, const double* A, const double* B, double* C)
{
    gemm('N', 'N', m, n, k, alpha, A, m, B, k, beta, C);
}

void blasMatrixProduct(double alpha, double beta, int m, int n, int k, std::vector<double> A,
                       std::vector<double> B, double* C)
{
    requireSize(A, m, k, "A");
    requireSize(B, k, n, "B");
    denseProduct(alpha, beta, m, n, k, A.data(), B.data(), C);
}

void blasMatrixProduct(bool outer, double alpha, double beta, int r, int q, std::vector<double> A,
                       std::vector<double>& B)
{
    requireSize(A, r, q, "A");
    // For a 3 x 2 matrix A the result is 3 x 3 when outer is true and 2 x 2 otherwise.
    const int size = outer ? r : q;
    // B only grows: a larger B keeps its values beyond size x size, so callers must not take its
    // length as the matrix size. With beta 0, dgemm overwrites B without reading it.
    if (B.size() < count(size, size)) B.resize(count(size, size), 0.0);
    if (outer)
        gemm('N', 'T', r, r, q, alpha, A.data(), r, A.data(), r, beta, B.data());
    else
        gemm('T', 'N', q, q, r, alpha, A.data(), r, A.data(), r, beta, B.data());
}

void svdDecompose(int m, int n, std::vector<double> A, std::vector<double>& S, std::vector<double>& U)
{
    requireSize(A, m, n, "A");
    // Only p columns of U exist, which is what jobu 'S' requests; U therefore needs m x p values,
    // not m x m.
    const int p = std::min(m, n);
    S.assign(count(p, 1), 0.0);
    U.assign(count(m, p), 0.0);
    if (p <= 0) return;
    // The minimum workspace dgesvd accepts. For 4 x 3 it is max(9 + 4, 15) = 15; for 10 x 3 it is
    // max(9 + 10, 15) = 19.
    const int lwork = std::max(3 * p + std::max(m, n), 5 * p);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    const char jobu = 'S';
    const char jobvt = 'N';
    // With jobvt 'N' the right vectors are not referenced, so one double can stand in for the
    // array.
    double vt = 0.0;
    const int ldvt = n;
    int info = 0;
    dgesvd_(&jobu, &jobvt, &m, &n, A.data(), &m, S.data(), U.data(), &m, &vt, &ldvt, work.data(), &lwork, &info, 1,
            1);
    if (info < 0)
        fatalError(kExitInputError, "\nCLAPACK (SVD) error: the ", -info, "-th argument had an illegal value!\n\n");
    if (info > 0)
        fatalError(kExitInputError, "\nCLAPACK (SVD) error: DBDSQR has not converged.\n", info,
                   " superdiagonal(s) of an intermediate bidiagonal form B did not converge to zero!\n\n");
}

void luFactorAndInvert(int n, std::vector<double> A, std::vector<double>& out)
{
    requireSize(A, n, n, "A");
    // Drops surplus values, so that out ends up with exactly n x n entries.
    A.resize(count(n, n));
    out = std::move(A);
    if (n <= 0) return;
    std::vector<int> pivots(static_cast<std::size_t>(n));
    int info = 0;
    // Leaves both factors packed in out and the row exchanges in pivots; dgetri needs the two
    // unchanged to form the inverse in place.
    dgetrf_(&n, &n, out.data(), &n, pivots.data(), &info);
    if (info < 0)
        fatalError(kExitInputError, "\nCLAPACK (LUFactorization) error: the ", -info,
                   "-th argument had an illegal value!\n\n");
    // Must stop here, since dgetri cannot invert a factor with a zero on its diagonal.
    if (info > 0)
        fatalError(kExitInputError, "\nCLAPACK (LUFactorization) error: U(", info, ",", info, ") is exactly zero.\n",
                   "The factorization has been completed, but the factor U is exactly singular,\n",
                   "and division by zero will occur if it is used to solve a system of equations!\n\n");
    // A work array of n x n doubles; beyond the range of a LAPACK integer,
    // 64 columns (enough for the blocked inverse).
    const long long square = static_cast<long long>(n) * n;
    // The switch comes between n = 46340, whose square still fits an int, and n = 46341, which
    // gets 64 x 46341 = 2965824 doubles.
    const int lwork = square <= INT_MAX ? static_cast<int>(square) : 64 * n;
    std::vector<double> work(static_cast<std::size_t>(lwork));
    dgetri_(&n, out.data(), &n, pivots.data(), work.data(), &lwork, &info);
    if (info < 0)
        fatalError(kExitInputError, "\nCLAPACK (InverseMatrix) error: the ", -info,
                   "-th argument had an illegal value!\n\n");
    if (info > 0)
        fatalError(kExitInputError, "\nCLAPACK (InverseMatrix) error: U(", info, ",", info, ") is exactly zero.\n",
                   "The matrix is singular and its inverse could not be computed!\n\n");
}

void truncateSingularValues(const std::vector<double>& s, int rows, int samples, const char* purpose, int& count,
                            double& fraction)
{
    // The -1 test has to come before the range test, which would otherwise reject it as below 1.
    if (count == -1 || count > rows)
        count = std::min(samples, rows);
    else if (count < 1)
        fatalError(kExitInternalError, "Error: number of singular values ", count, " is incorrect!\n");
    double total = 0.0;
    for (double value : s)
        if (value > 0.0) total += value * value;
    // Written as a negated range so that a NaN fraction is refused too.
    if (!(fraction > 0.0 && fraction <= 1.0))
        fatalError(kExitInternalError, "Error: fraction ", fraction, " of variance accounted for performing ",
                   purpose, " is incorrect!\n");
    // Samples without variance leave no direction to keep and nothing to
    // divide by.
    if (!(total > 0.0))
        fatalError(kExitInternalError, "Error: the samples for ", purpose, " have no variance!\n");
    // The requested count is an upper limit: the share may stop short of fraction, and the share
    // reached is then reported.
    const int last = std::min(count, static_cast<int>(s.size()));
    int k = last;
    double sum = 0.0;
    double reached = 0.0;
    // For s = 3, 2, 1 the total is 14. With fraction 0.9 the shares run 9/14 = 0.643 and 13/14 =
    // 0.929, so k = 2 and fraction becomes 0.929; with count 1 the loop ends at k = 1 and 0.643.
    for (int i = 0; i < last; ++i) {
        sum += s[static_cast<std::size_t>(i)] * s[static_cast<std::size_t>(i)];
        reached = sum / total;
        if (reached >= fraction) {
            k = i + 1;
            break;
        }
    }
    count = k;
    fraction = reached;
}

void requireTwoSamples(int sampleCount, const char* keyword)
{
    if (sampleCount < 2)
        fatalError(kExitInternalError, "Error: ", keyword, " needs at least two samples, ", sampleCount,
                   " given!\n");
}

// Works in place and needs at least two samples, because one sample makes the scale 0. Afterwards
// X times its transpose is the sample covariance: a row 1, 3 has mean 2 and scale 1, becomes -1,
// 1, and its squares sum to the variance 2.
void centreSamples(int rows, int samples, std::vector<double>& X, std::vector<double>& mean)
{
    requireSize(X, rows, samples, "X");
    const std::size_t m = static_cast<std::size_t>(rows);
    mean.assign(m, 0.0);
    // The means must be complete before the second pass overwrites X.
    for (int j = 0; j < samples; ++j)
        for (std::size_t i = 0; i < m; ++i) mean[i] += X[i + j * m] / samples;
    const double scale = std::sqrt(samples - 1.0);
    for (int j = 0; j < samples; ++j)
        for (std::size_t i = 0; i < m; ++i) X[i + j * m] = (X[i + j * m] - mean[i]) / scale;
}
