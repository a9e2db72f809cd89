#pragma once
// A cell's quantity in both derivative forms: an ADscalar whose derivatives
// lie among the cell's own unknowns (global numbers first .. first+count-1,
// count <= V) and an ADdense<V> over those unknowns (place u is unknown
// first + u; the places from count to V-1 stay 0).  Property evaluations gather the cell's
// primary unknowns into the dense form, evaluate there without allocating,
// and store the results back into the cell's row.

#include <cstdint>

#include "ovrix/ADdense.h"
#include "ovrix/ADscalar.h"
#include "ovrix/detail/Check.h"

namespace ovrix {

// Most blocks a range of V unknowns touches.
template <int V>
inline constexpr int adDenseCellBlocks = (V + 2) / 4 + 1;

// `out` takes x's value and derivatives; false when x depends on an unknown
// outside the range (out is then incomplete).  The entries are laid out
// block after block in a buffer, where unknown first + u sits at place
// first % 4 + u.
template <int V>
inline bool adGatherDense(const ADscalar& x, std::uint64_t first, int count, ADdense<V>& out)
{
    constexpr std::uint64_t slots = ADderivatives::slots;
    constexpr int kBlocks = adDenseCellBlocks<V>;
    out.value = x.value;
    if (count > V) return false;
    double buffer[kBlocks * slots] = {};
    const std::uint64_t b0 = first / slots;
    const std::uint64_t blocks = count > 0 ? (first + static_cast<std::uint64_t>(count) - 1) / slots - b0 + 1 : 0;
    for (const ADentry& b : x.derivatives) {
        const std::uint64_t j = b.block - b0;  // wraps for blocks below b0
        if (j < blocks) {
            for (std::uint64_t slot = 0; slot < slots; ++slot) buffer[j * slots + slot] = b.v[slot];
        } else {
            for (std::uint64_t slot = 0; slot < slots; ++slot)
                if (b.v[slot] != 0.0) return false;
        }
    }
    const int offset = static_cast<int>(first % slots);
    bool inside = true;
    for (int k = 0; k < offset; ++k) inside = inside && buffer[k] == 0.0;
    for (int k = offset + count; k < static_cast<int>(blocks * slots); ++k) inside = inside && buffer[k] == 0.0;
    OVRIX_DENSE_LOOP for (int u = 0; u < V; ++u) out.d[u] = u < count ? buffer[offset + u] : 0.0;
    return inside;
}

// Most unknowns of a cell that adStoreScaled takes.
inline constexpr int kAdStoreMaxCount = 8;

// adStoreScaled for a count N known at compile time (N >= 1).
template <int N>
[[gnu::always_inline]] inline void adStoreScaledCount(ADscalar& x, const double* d, double factor, std::uint64_t first)
{
    constexpr std::uint64_t slots = ADderivatives::slots;
    const std::uint64_t b0 = first / slots;
    const int offset = static_cast<int>(first % slots);
    const std::size_t n = static_cast<std::size_t>(offset + N - 1) / slots + 1;
    double buffer[adDenseCellBlocks<N> * slots] = {};
    for (int u = 0; u < N; ++u) buffer[offset + u] = factor * d[u];
    x.derivatives.prepareOverwrite(n);
    ADentry* e = x.derivatives.p_bob;
    for (std::size_t j = 0; j < n; ++j) {
        e[j].block = b0 + j;
        for (std::uint64_t slot = 0; slot < slots; ++slot) e[j].v[slot] = buffer[j * slots + slot];
    }
    x.derivatives.setSize(n);
}

// adStoreScaledCount with factor 1 and the place of `first` in its block,
// Offset = first % slots, known at compile time: each slot of each block
// is a derivative or 0 as the compiler sees it.
template <int N, int Offset>
[[gnu::always_inline]] inline void adStoreDenseAt(ADscalar& x, const double* d, std::uint64_t first)
{
    constexpr int slots = static_cast<int>(ADderivatives::slots);
    constexpr int n = (Offset + N - 1) / slots + 1;
    const std::uint64_t b0 = first / ADderivatives::slots;
    x.derivatives.prepareOverwrite(n);
    ADentry* e = x.derivatives.p_bob;
    OVRIX_DENSE_LOOP for (int j = 0; j < n; ++j) {
        e[j].block = b0 + static_cast<std::uint64_t>(j);
        OVRIX_DENSE_LOOP for (int slot = 0; slot < slots; ++slot) {
            const int u = j * slots + slot - Offset;
            e[j].v[slot] = u >= 0 && u < N ? d[u] : 0.0;
        }
    }
    x.derivatives.setSize(n);
}

// The derivatives d[u] by unknowns first + u (u < N): adStoreScaledCount
// with factor 1, compiled for each place of `first` in its block.
template <int N>
[[gnu::always_inline]] inline void adStoreDenseCount(ADscalar& x, const double* d, std::uint64_t first)
{
    static_assert(ADderivatives::slots == 4, "one case per place in a block");
    switch (first % ADderivatives::slots) {
    case 0: adStoreDenseAt<N, 0>(x, d, first); break;
    case 1: adStoreDenseAt<N, 1>(x, d, first); break;
    case 2: adStoreDenseAt<N, 2>(x, d, first); break;
    default: adStoreDenseAt<N, 3>(x, d, first); break;
    }
}

// x takes the value `value` and the derivatives factor * d[u] by unknowns
// first + u (u < count <= kAdStoreMaxCount): one entry per block that the
// range touches, in ascending order; with `constant` set, or count 0, x
// becomes a constant (no entries).  The storage of x is reused, so once it
// has room for the range's blocks nothing is allocated.
inline void adStoreScaled(ADscalar& x, double value, const double* d, double factor, bool constant,
                          std::uint64_t first, int count)
{
    OVRIX_CHECK(count <= kAdStoreMaxCount);
    x.value = value;
    if (count <= 0 || constant) {
        x.derivatives.clear();
        return;
    }
    switch (count) {
    case 1: adStoreScaledCount<1>(x, d, factor, first); break;
    case 2: adStoreScaledCount<2>(x, d, factor, first); break;
    case 3: adStoreScaledCount<3>(x, d, factor, first); break;
    case 4: adStoreScaledCount<4>(x, d, factor, first); break;
    case 5: adStoreScaledCount<5>(x, d, factor, first); break;
    case 6: adStoreScaledCount<6>(x, d, factor, first); break;
    case 7: adStoreScaledCount<7>(x, d, factor, first); break;
    default: adStoreScaledCount<kAdStoreMaxCount>(x, d, factor, first); break;
    }
}

// x takes the value and derivatives of `in` (adStoreScaled with factor 1);
// a quantity without any derivative becomes a constant.
template <int V>
inline void adStoreDense(ADscalar& x, const ADdense<V>& in, std::uint64_t first, int count)
{
    static_assert(V <= kAdStoreMaxCount, "a dense cell quantity wider than adStoreScaled takes");
    OVRIX_CHECK(count <= V);
    if (count != V) {
        adStoreScaled(x, in.value, in.d, 1.0, hasNoDerivatives(in), first, count);
        return;
    }
    // The usual case, a cell with as many unknowns as the width: compiled
    // for it.
    x.value = in.value;
    if (hasNoDerivatives(in))
        x.derivatives.clear();
    else
        adStoreDenseCount<V>(x, in.d, first);
}

}  // namespace ovrix
