#include "Common/DenseBlock.h"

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

inline void swapColumns(int n, double* A, int ld, int a, int b)
{
    double* ca = A + static_cast<long>(a) * ld;
    double* cb = A + static_cast<long>(b) * ld;
    for (int i = 0; i < n; ++i) std::swap(ca[i], cb[i]);
}

inline void swapRows(int n, double* A, int ld, int a, int b)
{
    for (int j = 0; j < n; ++j) {
        const long c = static_cast<long>(j) * ld;
        std::swap(A[a + c], A[b + c]);
    }
}

// W (m x n, leading dimension m) := A (m x inner) * B (inner x n), then W is
// copied into `target` (leading dimension ldt).
inline void productThroughWork(int m, int n, int inner, const double* A, int lda, const double* B,
                               int ldb, double* W, double* target, int ldt)
{
    if (m <= 0 || n <= 0 || inner <= 0) return;
    for (int j = 0; j < n; ++j) {
        double* w = W + static_cast<long>(j) * m;
        const double* b = B + static_cast<long>(j) * ldb;
        const double b0 = b[0];
        for (int r = 0; r < m; ++r) w[r] = b0 * A[r];
        for (int i = 1; i < inner; ++i) {
            const double bi = b[i];
            const double* a = A + static_cast<long>(i) * lda;
            for (int r = 0; r < m; ++r) w[r] += bi * a[r];
        }
    }
    for (int j = 0; j < n; ++j) {
        const double* w = W + static_cast<long>(j) * m;
        double* t = target + static_cast<long>(j) * ldt;
        if (m > 12 && (t + m <= w || w + m <= t)) {
            std::memcpy(t, w, sizeof(double) * static_cast<size_t>(m));
        } else {
            for (int r = 0; r < m; ++r) t[r] = w[r];
        }
    }
}

} // namespace

int invertWithFullPivoting(int n, double* A, int ld, int* work)
{
    if (n <= 0) return 1;
    const auto at = [A, ld](int i, int j) -> double& { return A[i + static_cast<long>(j) * ld]; };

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

        if (pivotCol != k) swapColumns(n, A, ld, k, pivotCol);
        if (pivotRow != k) swapRows(n, A, ld, k, pivotRow);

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
        if (work[n + k] != k) swapColumns(n, A, ld, k, work[n + k]);
        if (work[k] != k) swapRows(n, A, ld, k, work[k]);
    }
    return 1;
}

namespace {

int invertOrReport(int n, double* A, int ld, int* work)
{
    if (invertWithFullPivoting(n, A, ld, work)) return 1;
    std::lock_guard<std::mutex> lock(dumpMutex);
    writeDenseMatrix(n, A, ld, "small_mat.out");
    Logger::instance().channel(kErrorLevel) << "Matrix D can't be inversed ----" << std::endl;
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
        for (int r = 0; r < m; ++r) y[r] = 0.0;
        denseMatVecUpdate<false>(m, k, y, A, lda, B + static_cast<long>(c) * ldb);
    }
}

void denseMatrixProduct(int m, int n, double* A, int lda, const double* B, int ldb, double* W)
{
    productThroughWork(m, n, n, A, lda, B, ldb, W, A, lda);
}

void denseMatrixProductAlt(int m, int n, const double* A, int lda, double* B, int ldb, double* W)
{
    productThroughWork(m, n, m, A, lda, B, ldb, W, B, ldb);
}

void denseSmallKernel(int m, int n, int k, double s, double* P, const double* V, const double* Q)
{
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int l = 0; l < k; ++l) sum += V[i * k + l] * Q[l * n + j];
            P[i * n + j] = s * sum;
        }
    }
}
