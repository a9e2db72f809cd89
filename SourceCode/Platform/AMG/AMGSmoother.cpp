#include "AMGSmoother.h"

#include <cmath>

namespace amg {

void HybridSmoother::setup(const CsrMatrix& a, const Vector<int>& diagonal, int blocks)
{
    const int n = a.nRows;
    blocks_ = blocks;
    inverseDiagonal_.assign(n, 0.0);
    snapshot_.assign(n, 0.0);
    Vector<unsigned char>& read = readFlags_;
    read.assign(n, 0);
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        const int begin = blockBegin(n, t, blocks);
        const int end = blockBegin(n, t + 1, blocks);
        for (int i = begin; i < end; ++i) {
            const double aii = diagonal[i] >= 0 ? a.values[diagonal[i]] : 0.0;
            double outside = 0.0;
            for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
                const int j = a.columns[k];
                if (j >= begin && j < end) continue;
                outside += std::fabs(a.values[k]);
#pragma omp atomic write
                read[j] = 1;
            }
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

template <bool kForward>
void HybridSmoother::relaxBlock(int t, const CsrMatrix& a, const double* b, double* x) const
{
    const int* rs = a.rowStarts.data();
    const int* col = a.columns.data();
    const double* val = a.values.data();
    const double* inv = inverseDiagonal_.data();
    const double* old = snapshot_.data();
    const int begin = blockBegin(a.nRows, t, blocks_);
    const int end = blockBegin(a.nRows, t + 1, blocks_);
    const unsigned width = static_cast<unsigned>(end - begin);
    auto relax = [&](int i) {
        double s = b[i];
        for (int k = rs[i]; k < rs[i + 1]; ++k) {
            const int j = col[k];
            const double xj = static_cast<unsigned>(j - begin) < width ? x[j] : old[j];
            s -= val[k] * xj;
        }
        x[i] += s * inv[i];
    };
    if constexpr (kForward) {
        for (int i = begin; i < end; ++i) relax(i);
    } else {
        for (int i = end - 1; i >= begin; --i) relax(i);
    }
}

template <bool kForward>
void HybridSmoother::sweepsInTeam(const CsrMatrix& a, const double* b, double* x, int sweeps, bool haloReady)
{
    const int blocks = blocks_;
    for (int sweep = 0; sweep < sweeps; ++sweep) {
        if (blocks > 1 && !(sweep == 0 && haloReady)) {
#pragma omp for schedule(static)
            for (int t = 0; t < blocks; ++t) copyHalo(t, x);
        }
#pragma omp for schedule(static)
        for (int t = 0; t < blocks; ++t) relaxBlock<kForward>(t, a, b, x);
    }
}

template void HybridSmoother::sweepsInTeam<true>(const CsrMatrix&, const double*, double*, int, bool);
template void HybridSmoother::sweepsInTeam<false>(const CsrMatrix&, const double*, double*, int, bool);

void HybridSmoother::forward(const CsrMatrix& a, const double* b, double* x, int sweeps)
{
#pragma omp parallel num_threads(team(blocks_)) if (blocks_ > 1)
    sweepsInTeam<true>(a, b, x, sweeps);
}

void HybridSmoother::backward(const CsrMatrix& a, const double* b, double* x, int sweeps)
{
#pragma omp parallel num_threads(team(blocks_)) if (blocks_ > 1)
    sweepsInTeam<false>(a, b, x, sweeps);
}

}  // namespace amg
