#include "AMGSmoother.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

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

// The layer stride: the most common largest forward column offset of the
// rows must be that of at least this fraction of them.
constexpr double kStrideShare = 0.5;

}  // namespace

int HybridSmoother::layerStride(const CsrMatrix& a, SmootherScratch& s)
{
    // Each row's largest forward offset to a column it couples to; the
    // majority vote's candidate, then its count.
    const int n = a.nRows;
    Vector<int>& reach = s.candidate;
#pragma omp parallel for schedule(static) num_threads(team(blocks_))
    for (int t = 0; t < blocks_; ++t) {
        const int end = blockBegin(n, t + 1, blocks_);
        for (int i = blockBegin(n, t, blocks_); i < end; ++i) {
            int far = 0;
            for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k)
                if (a.values[k] != 0.0) far = std::max(far, a.columns[k] - i);
            reach[i] = far;
        }
    }
    int vote = -1, weight = 0;
    for (int i = 0; i < n; ++i) {
        if (weight == 0) vote = reach[i];
        weight += reach[i] == vote ? 1 : -1;
    }
    int count = 0;
    for (int i = 0; i < n; ++i) count += reach[i] == vote ? 1 : 0;
    return count >= kStrideShare * n && vote >= blocks_ && vote < n ? vote : 0;
}

void HybridSmoother::dealByKey(int n, const int* keys, SmootherScratch& s)
{
    // The rank of row i in the order of (key, i), by counting.
    int range = 0;
    for (int i = 0; i < n; ++i) range = std::max(range, keys[i] + 1);
    Vector<int>& next = s.rank;
    next.assign(range + 1, 0);
    for (int i = 0; i < n; ++i) ++next[keys[i] + 1];
    for (int key = 0; key < range; ++key) next[key + 1] += next[key];
    for (int i = 0; i < n; ++i) {
        // The block whose share [blockBegin(t), blockBegin(t + 1)) holds the rank.
        const int rank = next[keys[i]]++;
        s.candidate[i] = static_cast<int>((static_cast<std::int64_t>(rank + 1) * blocks_ - 1) / n);
    }
}

double HybridSmoother::cutCoupling(const CsrMatrix& a, const int* owner, SmootherScratch& s)
{
    const int n = a.nRows;
    Vector<double>& partial = s.cut;
    partial.assign(blocks_, 0.0);
#pragma omp parallel for schedule(static) num_threads(team(blocks_))
    for (int t = 0; t < blocks_; ++t) {
        const int end = blockBegin(n, t + 1, blocks_);
        double cut = 0.0;
        for (int i = blockBegin(n, t, blocks_); i < end; ++i)
            for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k)
                if (owner[a.columns[k]] != owner[i]) cut += std::fabs(a.values[k]);
        partial[t] = cut;
    }
    double cut = 0.0;
    for (int t = 0; t < blocks_; ++t) cut += partial[t];
    return cut;
}

void HybridSmoother::partition(const CsrMatrix& a, const int* inheritedKeys, SmootherScratch& s)
{
    const int n = a.nRows;
    owner_.resize(n);
    keys_.resize(n);
    s.candidate.resize(n);
    s.candidateKeys.resize(n);
    for (int t = 0; t < blocks_; ++t) {
        const int end = blockBegin(n, t + 1, blocks_);
        for (int i = blockBegin(n, t, blocks_); i < end; ++i) owner_[i] = t;
    }
    for (int i = 0; i < n; ++i) keys_[i] = i;
    double best = cutCoupling(a, owner_.data(), s);
    const auto consider = [&] {
        dealByKey(n, s.candidateKeys.data(), s);
        const double cut = cutCoupling(a, s.candidate.data(), s);
        if (cut < best) {
            best = cut;
            std::copy(s.candidate.begin(), s.candidate.begin() + n, owner_.begin());
            std::copy(s.candidateKeys.begin(), s.candidateKeys.begin() + n, keys_.begin());
        }
    };
    // Areal slabs through every layer.
    if (const int stride = layerStride(a, s)) {
        for (int i = 0; i < n; ++i) s.candidateKeys[i] = i % stride;
        consider();
    }
    if (inheritedKeys) {
        std::copy(inheritedKeys, inheritedKeys + n, s.candidateKeys.begin());
        consider();
    }
}

void HybridSmoother::setup(const CsrMatrix& a, const Vector<int>& diagonal, int blocks, SmootherScratch& scratch,
                           const int* inheritedKeys, bool samePattern)
{
    const int n = a.nRows;
    const bool keep = samePattern && blocks == blocks_ && static_cast<int>(owner_.size()) == n &&
                      static_cast<int>(keys_.size()) == n;
    blocks_ = blocks;
    if (blocks == 1) {
        owner_.assign(n, 0);
        keys_.resize(n);
        for (int i = 0; i < n; ++i) keys_[i] = i;
    } else if (!keep) {
        partition(a, inheritedKeys, scratch);
    }
    // Runs of consecutive rows of one block.
    runStarts_.assign(blocks + 1, 0);
    for (int i = 0; i < n; ++i)
        if (i == 0 || owner_[i] != owner_[i - 1]) ++runStarts_[owner_[i] + 1];
    for (int t = 0; t < blocks; ++t) runStarts_[t + 1] += runStarts_[t];
    runs_.resize(2 * runStarts_[blocks]);
    {
        Vector<int>& next = scratch.candidate;  // next run of each block
        next.assign(runStarts_.begin(), runStarts_.end() - 1);
        for (int i = 0; i < n;) {
            int end = i + 1;
            while (end < n && owner_[end] == owner_[i]) ++end;
            const int r = next[owner_[i]]++;
            runs_[2 * r] = i;
            runs_[2 * r + 1] = end;
            i = end;
        }
    }

    inverseDiagonal_.assign(n, 0.0);
    snapshot_[0].assign(n, 0.0);
    reachesOut_.assign(n, 0);
    zeroEnds_.resize(n);
    if (static_cast<int>(zeroBlocks_.size()) < blocks) zeroBlocks_.resize(blocks);
    Vector<unsigned char>& read = scratch.readFlags;
    read.assign(n, 0);
#pragma omp parallel for schedule(static) num_threads(team(blocks)) if (blocks > 1)
    for (int t = 0; t < blocks; ++t) {
        Vector<int>& zeroEntries = zeroBlocks_[t].entries;
        zeroEntries.clear();
        forEachRun(t, [&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                const double aii = diagonal[i] >= 0 ? a.values[diagonal[i]] : 0.0;
                double own = 0.0, larger = 0.0;
                for (int k = a.rowStarts[i]; k < a.rowStarts[i + 1]; ++k) {
                    const int j = a.columns[k];
                    if (owner_[j] == t) {
                        if (j < i) zeroEntries.push_back(k);
                        continue;
                    }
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
                zeroEnds_[i] = static_cast<int>(zeroEntries.size());
            }
        });
    }
    haloStarts_.assign(blocks + 1, 0);
    halo_.clear();
    sortedHalo_.clear();
    for (int t = 0; t < blocks; ++t) {
        forEachRun(t, [&](int begin, int end) {
            for (int i = begin; i < end; ++i)
                if (read[i]) halo_.push_back(i);
        });
        haloStarts_[t + 1] = static_cast<int>(halo_.size());
    }
    for (int i = 0; i < n; ++i)
        if (read[i]) sortedHalo_.push_back(i);
}

// kFromZero: the entries of the other blocks are 0 and are not read (the
// same sums as reading zeros: x_i - a_ij * 0 is x_i).  Forward, the row's
// own diagonal and later columns are 0 as well and it walks only the
// entries listed at set-up.  The bits are those of the full row: a
// dropped term a_ij * 0 is a zero, which leaves a nonzero sum as it is and
// can at most flip the sign of a zero sum, and x_i = +0 + s / d_i is +0
// for either sign of s = 0 (x cleared to +0, the matrix's values finite).
//
// A row that reads other blocks takes each entry from x or from the
// snapshot by the owner of its column, chosen on the bits of both values
// rather than by a branch: on a coarse level most rows read other blocks
// and their owners alternate with no pattern, and the mispredicted branch
// made a sweep over 8 blocks five times as slow as one over one block.
template <bool kForward, bool kFromZero>
void HybridSmoother::relaxBlock(int t, const CsrMatrix& a, const double* b, double* x, int buffer) const
{
    const int* rs = a.rowStarts.data();
    const int* col = a.columns.data();
    const double* val = a.values.data();
    const double* inv = inverseDiagonal_.data();
    const double* old = snapshot_[buffer].data();
    const unsigned char* out = reachesOut_.data();
    const int* owner = owner_.data();
    auto relax = [=](int i) {
        double s = b[i];
        if (!out[i]) {
            for (int k = rs[i]; k < rs[i + 1]; ++k) s -= val[k] * x[col[k]];
        } else {
            for (int k = rs[i]; k < rs[i + 1]; ++k) {
                const int j = col[k];
                // All ones where row j is the block's own.
                const std::uint64_t own = -static_cast<std::uint64_t>(owner[j] == t);
                const std::uint64_t other = kFromZero ? 0 : std::bit_cast<std::uint64_t>(old[j]);
                const std::uint64_t bits = (std::bit_cast<std::uint64_t>(x[j]) & own) | (other & ~own);
                s -= val[k] * std::bit_cast<double>(bits);
            }
        }
        x[i] += s * inv[i];
    };
    const int* runs = runs_.data();
    if constexpr (kForward && kFromZero) {
        const int* ends = zeroEnds_.data();
        const int* entries = zeroBlocks_[t].entries.data();
        int z = 0;
        for (int r = runStarts_[t]; r < runStarts_[t + 1]; ++r)
            for (int i = runs[2 * r]; i < runs[2 * r + 1]; ++i) {
                double s = b[i];
                for (; z < ends[i]; ++z) {
                    const int k = entries[z];
                    s -= val[k] * x[col[k]];
                }
                x[i] += s * inv[i];
            }
    } else if constexpr (kForward) {
        for (int r = runStarts_[t]; r < runStarts_[t + 1]; ++r)
            for (int i = runs[2 * r]; i < runs[2 * r + 1]; ++i) relax(i);
    } else {
        for (int r = runStarts_[t + 1] - 1; r >= runStarts_[t]; --r)
            for (int i = runs[2 * r + 1] - 1; i >= runs[2 * r]; --i) relax(i);
    }
}

template void HybridSmoother::relaxBlock<true, true>(int, const CsrMatrix&, const double*, double*, int) const;
template void HybridSmoother::relaxBlock<true, false>(int, const CsrMatrix&, const double*, double*, int) const;
template void HybridSmoother::relaxBlock<false, true>(int, const CsrMatrix&, const double*, double*, int) const;
template void HybridSmoother::relaxBlock<false, false>(int, const CsrMatrix&, const double*, double*, int) const;

template <bool kForward>
void HybridSmoother::sweeps(const CsrMatrix& a, const double* b, double* x, int count)
{
#pragma omp parallel num_threads(team(blocks_)) if (blocks_ > 1)
    {
        const int t = omp_get_thread_num();
        const int T = omp_get_num_threads();
        const bool chained = chainsSweeps();
        for (int sweep = 0; sweep < count; ++sweep) {
            if (sweep > 0 && blocks_ > 1) {
#pragma omp barrier
            }
            // Without the second buffer every sweep takes its snapshot.
            if (blocks_ > 1 && (sweep == 0 || !chained)) {
                snapshotOwn(t, T, x, 0);
#pragma omp barrier
            }
            const bool more = chained && sweep + 1 < count;
            relaxOwn<kForward>(t, T, a, b, x, false, chained ? sweep % 2 : 0, more ? (sweep + 1) % 2 : -1);
        }
    }
}

void HybridSmoother::chainSweeps(bool on)
{
    if (on && snapshot_[1].size() != snapshot_[0].size()) snapshot_[1].assign(snapshot_[0].size(), 0.0);
    if (!on) Vector<double>().swap(snapshot_[1]);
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
