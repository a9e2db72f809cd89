#include "SchurSolvers/VectorKernels.h"

#include <algorithm>
#include <cmath>

#include "Common/ParallelLoop.h"

namespace schur {

namespace {

// At most this many pieces, each of at least kLeastPiece elements: the
// pieces' sums fit on the stack and every piece is long enough to be worth
// a thread's share.
constexpr long kMostPieces = 1024;
constexpr long kLeastPiece = 1024;

// Sum of term(i) over [0, n): piece sums in parallel, then the pieces in
// order.  The pieces depend on n only, so the bits do not depend on the
// number of threads.
template <class Term>
double fixedOrderSum(int n, Term term)
{
    if (n <= 0) return 0.0;
    const long length = n;
    const long piece = std::max(kLeastPiece, (length + kMostPieces - 1) / kMostPieces);
    const long pieces = (length + piece - 1) / piece;
    double sums[kMostPieces];
#pragma omp parallel for schedule(static) if (pieces > 1 && length >= kParallelLoopThreshold)
    for (long p = 0; p < pieces; ++p) {
        const long end = std::min(length, (p + 1) * piece);
        double sum = 0.0;
        for (long i = p * piece; i < end; ++i) sum += term(i);
        sums[p] = sum;
    }
    double total = 0.0;
    for (long p = 0; p < pieces; ++p) total += sums[p];
    return total;
}

template <class T>
void parallelCopy(int n, const T* x, T* y)
{
#pragma omp parallel for schedule(static) if (n >= kParallelLoopThreshold)
    for (int i = 0; i < n; ++i) y[i] = x[i];
}

}  // namespace

void CPRT_dset2a(int n, double value, double* x)
{
#pragma omp parallel for schedule(static) if (n >= kParallelLoopThreshold)
    for (int i = 0; i < n; ++i) x[i] = value;
}

void CPRT_axpy(int n, double alpha, const double* x, double* y)
{
#pragma omp parallel for schedule(static) if (n >= kParallelLoopThreshold)
    for (int i = 0; i < n; ++i) y[i] += alpha * x[i];
}

double CPRT_dot(int n, const double* x, const double* y)
{
    return fixedOrderSum(n, [x, y](long i) { return x[i] * y[i]; });
}

double CPRT_nrm2(int n, const double* x)
{
    return std::sqrt(fixedOrderSum(n, [x](long i) { return x[i] * x[i]; }));
}

void CPRT_dcopy(int n, const double* x, double* y) { parallelCopy(n, x, y); }

void CPRT_icopy(int n, const int* x, int* y) { parallelCopy(n, x, y); }

}  // namespace schur
