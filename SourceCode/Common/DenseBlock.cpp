/*
 * Gives the inline dense kernels callable entry points whose sizes are run-time arguments. An
 * inversion picks a template by n, and a failed pivot test leads through the report, which dumps
 * the block and logs, before 0 is returned. The products either go column by column through
 * denseMatVecUpdate or, when the result replaces an operand, through a work array. Calls share no
 * state except the mutex around the report.
 */
#include "Common/DenseBlock.h"

#include "Common/DenseBlockFixed.h"
#include "Common/DenseMatVec.h"

#include "Common/Logger.h"
#include "Common/WrittenFile.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <utility>

namespace {

// Failing inversions on several threads share the one dump file; the dump
// and its message are written by one thread at a time.
std::mutex dumpMutex;

} // namespace

int invertWithFullPivoting(int n, double* A, int ld, int* work)
{
    // The blocks of a few unknowns (most callers') in loops compiled for
    // their size: the same operations, the same bits.
    switch (n) {
    case 1: return dense_block::invertFullPivoting<1>(n, A, ld, work);
    case 2: return dense_block::invertFullPivoting<2>(n, A, ld, work);
    case 3: return dense_block::invertFullPivoting<3>(n, A, ld, work);
    case 4: return dense_block::invertFullPivoting<4>(n, A, ld, work);
    // N = 0 keeps n a run-time value. A size of zero or less also lands here and returns 1 with A
    // and work untouched.
    default: return dense_block::invertFullPivoting<0>(n, A, ld, work);
    }
}

void reportFailedInversion(int n, const double* A, int ld)
{
    std::lock_guard<std::mutex> lock(dumpMutex);
    writeDenseMatrix(n, A, ld, "small_mat.out");
    Logger::instance().channel(kErrorLevel) << "Matrix D can't be inversed ----" << std::endl;
}

namespace {

int invertOrReport(int n, double* A, int ld, int* work)
{
    if (invertWithFullPivoting(n, A, ld, work)) return 1;
    // The dump shows A as the failed step left it; it equals the input block only when the very
    // first pivot failed.
    reportFailedInversion(n, A, ld);
    return 0;
}

}  // namespace

int invertDenseBlock(int n, double* A, int ld, int* work)
{
    return invertOrReport(n, A, ld, work);
}

int invertDenseMatrix(int n, double* A, int ld, int* work)
{
    return invertOrReport(n, A, ld, work);
}

void writeDenseMatrix(int n, const double* A, int ld, const std::string& fileName)
{
    std::ofstream out(fileName, std::ios_base::out | std::ios_base::trunc);
    if (!out.is_open()) return;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) out << A[i + static_cast<long>(j) * ld] << "   ";
        out << '\n';
    }
    closeWrittenFile(out, fileName);
}

void denseMatVecSubtract(int m, int n, double* y, const double* A, int ld, const double* x)
{
    denseMatVecUpdate<true>(m, n, y, A, ld, x);
}

void denseMatVecAdd(int m, int n, double* y, const double* A, int ld, const double* x)
{
    denseMatVecUpdate<false>(m, n, y, A, ld, x);
}

void denseMatVecSubtractMulti(int m, int n, int k, double* C, int ldc, const double* A, int lda,
                              const double* B, int ldb)
{
    for (int c = 0; c < n; ++c)
        denseMatVecUpdate<true>(m, k, C + static_cast<long>(c) * ldc, A, lda, B + static_cast<long>(c) * ldb);
}

void bilu0DenseUpdate(int m, int n, int k, double* C, int ldc, const double* A, int lda,
                      const double* B, int ldb)
{
    for (int c = 0; c < n; ++c) {
        double* y = C + static_cast<long>(c) * ldc;
        // The update below adds, so the column is cleared first. C must not overlap A or B, which
        // are still read afterwards; with k = 0, C ends up zero.
        for (int r = 0; r < m; ++r) y[r] = 0.0;
        denseMatVecUpdate<false>(m, k, y, A, lda, B + static_cast<long>(c) * ldb);
    }
}

void denseMatrixProduct(int m, int n, double* A, int lda, const double* B, int ldb, double* W)
{
    // The inner size is n because B is square. Each new column needs every old column of A, so A
    // is overwritten only once W holds the whole product.
    dense_block::productThroughWork<0, 0, 0>(m, n, n, A, lda, B, ldb, W, A, lda);
}

void denseMatrixProductAlt(int m, int n, const double* A, int lda, double* B, int ldb, double* W)
{
    dense_block::productThroughWork<0, 0, 0>(m, n, m, A, lda, B, ldb, W, B, ldb);
}

void denseSmallKernel(int m, int n, int k, double s, double* P, const double* V, const double* Q)
{
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            // Row strides are k in V and n in Q: with n = 3, l = 1 and j = 2 this reads Q[5]. P
            // must not overlap either, since it is written while they are still read.
            for (int l = 0; l < k; ++l) sum += V[i * k + l] * Q[l * n + j];
            P[i * n + j] = s * sum;
        }
    }
}
