/*
 * Provides small column-major block kernels, partly as wrappers around shared dense routines and
 * partly as direct loops. The row-major variants share one helper that completes the product in W
 * before it overwrites an operand. A failed inversion is reported through a shared file, which is
 * why that path alone takes a lock.
 */
#include "SchurSolvers/DenseKernels.h"

#include <iostream>
#include <mutex>

#include "Common/DenseBlock.h"
#include "Common/DenseMatVec.h"

namespace schur {

namespace {

// Concurrent failures share the one dump file: one report at a time.
std::mutex dumpMutex;

// The cast widens j before the multiplication, so the offset is not computed in int.
inline long at(int i, int j, int ld) { return i + static_cast<long>(j) * ld; }

// W(i, j) := sign * sum_l A(i, l) B(l, j) (+ Y(i, j) when Y is given), one
// sum over the inner dimension per entry; then the m x n result is written
// row-major into `target`.
inline void innerSumsToRowMajor(int m, int n, int k, const double* Y, int ldy, const double* A, int lda,
                                const double* B, int ldb, double* W, double* target)
{
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i) {
            double sum = 0.0;
            for (int l = 0; l < k; ++l) sum += A[at(i, l, lda)] * B[at(l, j, ldb)];
            W[at(i, j, m)] = Y ? Y[at(i, j, ldy)] - sum : sum;
        }
    }
    // The target is also an operand of the product, so it may be written only after the last sum
    // is formed. For a 2 x 3 result, W(1, 0) is read at index 1 and lands at target[3].
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) target[static_cast<long>(i) * n + j] = W[at(i, j, m)];
}

}  // namespace

bool invertSmallDenseMatrix(int n, double* A, int lda, int* work)
{
    if (invertWithFullPivoting(n, A, lda, work)) return true;
    // The lock is taken after the elimination, so successful inversions on different threads do
    // not wait for one another.
    std::lock_guard<std::mutex> lock(dumpMutex);
    writeDenseMatrix(n, A, lda, "small_mat.out");
    std::cerr << "Matrix D can't be inversed ----" << "\n";
    return false;
}

void denseRightMultiply(int m, int n, double* A, int lda, const double* B, int ldb, double* W)
{
    denseMatrixProduct(m, n, A, lda, B, ldb, W);
}

void denseLeftMultiply(int m, int n, const double* A, int lda, double* B, int ldb, double* W)
{
    denseMatrixProductAlt(m, n, A, lda, B, ldb, W);
}

void denseSubtractProduct(int m, int n, int k, double* Y, int ldy, const double* A, int lda, const double* B,
                          int ldb)
{
    if (m <= 0 || n <= 0 || k <= 0) return;
    denseMatVecSubtractMulti(m, n, k, Y, ldy, A, lda, B, ldb);
}

void denseMatVecAccumulate(int lda, int m, int n, const double* A, const double* x, double* y)
{
    if (m <= 0 || n <= 0) return;
    denseMatVecUpdate<false>(m, n, y, A, lda, x);
}

void denseTransposedMatVecAccumulate(int lda, int m, int k, const double* A, const double* x, double* y)
{
    if (m <= 0 || k <= 0) return;
    for (int i = 0; i < m; ++i) {
        const double* column = A + static_cast<long>(lda) * i;
        double sum = 0.0;
        // Entry i of the result is the dot product of column i with x, so the block is read
        // contiguously.
        for (int j = 0; j < k; ++j) sum += column[j] * x[j];
        y[i] += sum;
    }
}

void denseSubtractProductToRowMajor(int m, int n, int k, double* Y, int ldy, const double* A, int lda,
                                    const double* B, int ldb, double* W)
{
    if (m <= 0 || n <= 0 || k <= 0) return;
    innerSumsToRowMajor(m, n, k, Y, ldy, A, lda, B, ldb, W, Y);
}

void denseRightMultiplyToRowMajor(int m, int n, int k, double* A, int lda, const double* B, int ldb, double* W)
{
    // An inner dimension of zero also returns here, leaving A unchanged instead of setting it to
    // the zero product.
    if (m <= 0 || n <= 0 || k <= 0) return;
    innerSumsToRowMajor(m, n, k, nullptr, 0, A, lda, B, ldb, W, A);
}

}  // namespace schur
