#include "AMGSmoother.h"

#include <algorithm>
#include <cmath>

#include <omp.h>

namespace amg {

namespace {

// |a_ji|: the magnitude of row j's entries in column i (0 when it has none).
double transposedMagnitude(const CsrMatrix& a, int i, int j)
{
    double aji = 0.0;
    for (int k = a.rowStarts[j]; k < a.rowStarts[j + 1]; ++k)
        if (a.columns[k] == i) aji += a.values[k];
    return std::fabs(aji);
}

// How far the transposes may raise a row's off-block sum: this factor times
// the geometric mean of the row's own off-block sum and its classical l1
// diagonal.  The bound vanishes for a row that reads no other block and
// stays small for one that reads it weakly (a well row with tiny couplings
// to cells that couple strongly back would otherwise barely move); on the
// floods' pressure matrices it leaves the V-cycle counts as without it.
constexpr double kTransposeRaiseFactor = 4.0;

}  // namespace

void HybridSmoother::setup(const CsrMatrix& a, const Vector<int>& diagonal, int blocks)
{
    const int n = a.nRows;
    blocks_ = blocks;
    inverseDiagonal_.assign(n, 0.0);
    snapshot_.assign(n, 0.0);
    reachesOut_.assign(n, 0);
    Vector<unsigned char>& read = readFlags_;
    read.assign(n, 0);
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int begin = blockBegin(n, t, blocks);
        const int end = blockBegin(n, t + 1, blocks);
        for (int i = begin; i < end; ++i) {
            const double aii = diagonal[i] >= 0 ? a.values[diagonal[i]] : 0.0;
            double own = 0.0, larger = 0.0;
            for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
                const int j = a.columns[k];
                if (j >= begin && j < end) continue;
                const double aij = std::fabs(a.values[k]);
                own += aij;
                larger += std::max(aij, transposedMagnitude(a, i, j));
                reachesOut_[i] = 1;
#pragma omp atomic write
                read[j] = 1;
            }
            const double raise =
                std::min(larger - own, kTransposeRaiseFactor * std::sqrt(own * (std::fabs(aii) + own)));
            const double outside = own + raise;
            const double d = aii + (aii < 0.0 ? -outside : outside);
            inverseDiagonal_[i] = d != 0.0 ? 1.0 / d : 0.0;
        }
    }
    haloStarts_.assign(blocks + 1, 0);
    halo_.clear();
    for (int t = 0; t < blocks; ++t) {
        const int end = blockBegin(n, t + 1, blocks);
        for (int i = blockBegin(n, t, blocks); i < end; ++i)
            if (read[i]) halo_.push_back(i);
        haloStarts_[t + 1] = static_cast<int>(halo_.size());
    }
}

// kFromZero: the entries of the other blocks are 0 and are not read (the
// same sums as reading zeros).
template <bool kForward, bool kFromZero>
void HybridSmoother::relaxBlock(int t, const CsrMatrix& a, const double* b, double* x) const
{
    const int* rs = a.rowStarts.data();
    const int* col = a.columns.data();
    const double* val = a.values.data();
    const double* inv = inverseDiagonal_.data();
    const double* old = snapshot_.data();
    const unsigned char* out = reachesOut_.data();
    const int begin = blockBegin(a.nRows, t, blocks_);
    const int end = blockBegin(a.nRows, t + 1, blocks_);
    const unsigned width = static_cast<unsigned>(end - begin);
    auto relax = [&](int i) {
        double s = b[i];
        if (!out[i]) {
            for (int k = rs[i]; k < rs[i + 1]; ++k) s -= val[k] * x[col[k]];
        } else {
            for (int k = rs[i]; k < rs[i + 1]; ++k) {
                const int j = col[k];
                if (static_cast<unsigned>(j - begin) < width) s -= val[k] * x[j];
                else if constexpr (!kFromZero) s -= val[k] * old[j];
            }
        }
        x[i] += s * inv[i];
    };
    if constexpr (kForward) {
        for (int i = begin; i < end; ++i) relax(i);
    } else {
        for (int i = end - 1; i >= begin; --i) relax(i);
    }
}

template void HybridSmoother::relaxBlock<true, true>(int, const CsrMatrix&, const double*, double*) const;
template void HybridSmoother::relaxBlock<true, false>(int, const CsrMatrix&, const double*, double*) const;
template void HybridSmoother::relaxBlock<false, true>(int, const CsrMatrix&, const double*, double*) const;
template void HybridSmoother::relaxBlock<false, false>(int, const CsrMatrix&, const double*, double*) const;

template <bool kForward>
void HybridSmoother::sweeps(const CsrMatrix& a, const double* b, double* x, int count)
{
#pragma omp parallel num_threads(team(blocks_)) if (blocks_ > 1)
    {
        const int t = omp_get_thread_num();
        const int T = omp_get_num_threads();
        for (int sweep = 0; sweep < count; ++sweep) {
            if (blocks_ > 1) {
                if (sweep > 0) {
#pragma omp barrier
                }
                snapshotOwn(t, T, x);
#pragma omp barrier
            }
            relaxOwn<kForward>(t, T, a, b, x, false);
        }
    }
}

void HybridSmoother::forward(const CsrMatrix& a, const double* b, double* x, int count)
{
    sweeps<true>(a, b, x, count);
}

void HybridSmoother::backward(const CsrMatrix& a, const double* b, double* x, int count)
{
    sweeps<false>(a, b, x, count);
}

}  // namespace amg
