#pragma once
// A cell's quantity in both derivative forms: an ADscalar whose derivatives
// lie among the cell's own unknowns (global numbers first .. first+count-1)
// and an ADdense<V> over those unknowns (place u is unknown first + u; the
// places from count to V-1 stay 0).  Property evaluations gather the cell's
// primary unknowns into the dense form, evaluate there without allocating,
// and store the results back into the cell's row.

#include <cstdint>

#include "ovrix/ADdense.h"
#include "ovrix/ADscalar.h"

namespace ovrix {

// `out` takes x's value and derivatives; false when x depends on an unknown
// outside the range (out is then incomplete).
template <int V>
inline bool adGatherDense(const ADscalar& x, std::uint64_t first, int count, ADdense<V>& out)
{
    constexpr std::int64_t slots = ADderivatives::slots;
    out.value = x.value;
    OVRIX_DENSE_LOOP for (int u = 0; u < V; ++u) out.d[u] = 0.0;
    const std::int64_t g = static_cast<std::int64_t>(first);
    for (const ADentry& b : x.derivatives) {
        const std::int64_t base = static_cast<std::int64_t>(b.block) * slots - g;
        for (std::int64_t slot = 0; slot < slots; ++slot) {
            const std::int64_t u = base + slot;
            if (u >= 0 && u < count)
                out.d[u] = b.v[slot];
            else if (b.v[slot] != 0.0)
                return false;
        }
    }
    return true;
}

// x takes the value and derivatives of `in`: one entry per block that the
// range touches, in ascending order; a quantity without any derivative
// becomes a constant (no entries).  The storage of x is reused, so once it
// has room for the range's blocks nothing is allocated.
template <int V>
inline void adStoreDense(ADscalar& x, const ADdense<V>& in, std::uint64_t first, int count)
{
    constexpr std::uint64_t slots = ADderivatives::slots;
    x.value = in.value;
    if (count <= 0 || hasNoDerivatives(in)) {
        x.derivatives.clear();
        return;
    }
    const std::uint64_t b0 = first / slots;
    const std::uint64_t b1 = (first + static_cast<std::uint64_t>(count) - 1) / slots;
    const std::size_t n = static_cast<std::size_t>(b1 - b0 + 1);
    x.derivatives.prepareOverwrite(n);
    ADentry* e = x.derivatives.p_bob;
    for (std::uint64_t b = b0; b <= b1; ++b, ++e) {
        e->block = b;
        for (std::uint64_t slot = 0; slot < slots; ++slot) {
            const std::int64_t u = static_cast<std::int64_t>(b * slots + slot) - static_cast<std::int64_t>(first);
            e->v[slot] = u >= 0 && u < count ? in.d[u] : 0.0;
        }
    }
    x.derivatives.setSize(n);
}

}  // namespace ovrix
