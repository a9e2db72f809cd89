#pragma once
// The dense flux kernel of DenseFlux.h with the phase and component counts
// known when compiled (NP, NC) and the derivatives held two to a register:
// a cell's V derivatives in (V + 1) / 2 pairs of lanes, the last lane of an
// odd V a pad, and a quantity of both cells as the first cell's pairs then
// the second's.  Every lane takes the operations, in the order, that the
// number types of DenseFlux.h give its derivative, so values and
// derivatives are the same bits as twoPointPhaseFluxes' (the pad lanes are
// never stored; SSE2 has no fused multiply-add to contract into).

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "FluidTables/DenseCellRow.h"
#include "Fluids/SaturationFunctions.h"
#include "Simulation/DenseFlux.h"
#include "ovrix/ADdense.h"

namespace dense_flux {

using Lanes = __m128d;

template <int V>
constexpr int kPairsOf = (V + 1) / 2;

// A quantity of one cell.
template <int V>
struct CellLanes {
    double value;
    Lanes d[kPairsOf<V>];
};

// A quantity of both cells of the connection.
template <int V>
struct BothLanes {
    double value;
    Lanes d[2 * kPairsOf<V>];
};

// The value and V derivatives at e (value first), the pad lane 0.
template <int V>
[[gnu::always_inline]] inline CellLanes<V> loadCell(const double* e)
{
    CellLanes<V> r;
    r.value = e[0];
    OVRIX_DENSE_LOOP for (int h = 0; h < V / 2; ++h) r.d[h] = _mm_loadu_pd(e + 1 + 2 * h);
    if constexpr (V % 2 != 0) r.d[V / 2] = _mm_load_sd(e + V);
    return r;
}

// a + b, a quantity of cell S added to one of both cells.
template <int V, int S>
[[gnu::always_inline]] inline void addCell(BothLanes<V>& a, const CellLanes<V>& b)
{
    constexpr int H = kPairsOf<V>;
    a.value = a.value + b.value;
    OVRIX_DENSE_LOOP for (int h = 0; h < H; ++h) a.d[S * H + h] = _mm_add_pd(a.d[S * H + h], b.d[h]);
}

// s a.
template <int V>
[[gnu::always_inline]] inline void scale(double s, BothLanes<V>& a)
{
    const Lanes f = _mm_set1_pd(s);
    a.value = s * a.value;
    OVRIX_DENSE_LOOP for (int h = 0; h < 2 * kPairsOf<V>; ++h) a.d[h] = _mm_mul_pd(f, a.d[h]);
}

// a b, b of cell S: every derivative a' b, then those of S + a b'.
template <int V, int S>
[[gnu::always_inline]] inline BothLanes<V> times(const BothLanes<V>& a, const CellLanes<V>& b)
{
    constexpr int H = kPairsOf<V>;
    BothLanes<V> r;
    const Lanes bv = _mm_set1_pd(b.value);
    const Lanes av = _mm_set1_pd(a.value);
    r.value = a.value * b.value;
    OVRIX_DENSE_LOOP for (int h = 0; h < 2 * H; ++h) r.d[h] = _mm_mul_pd(a.d[h], bv);
    OVRIX_DENSE_LOOP for (int h = 0; h < H; ++h) r.d[S * H + h] = _mm_add_pd(r.d[S * H + h], _mm_mul_pd(av, b.d[h]));
    return r;
}

// flux += a.
template <int V>
[[gnu::always_inline]] inline void accumulate(BothLanes<V>& flux, const BothLanes<V>& a)
{
    flux.value += a.value;
    OVRIX_DENSE_LOOP for (int h = 0; h < 2 * kPairsOf<V>; ++h) flux.d[h] = _mm_add_pd(flux.d[h], a.d[h]);
}

// flux += a b, b of cell S: the product first, as ADdense's operators.
template <int V, int S>
[[gnu::always_inline]] inline void accumulateTimes(BothLanes<V>& flux, const BothLanes<V>& a, const CellLanes<V>& b)
{
    accumulate(flux, times<V, S>(a, b));
}

// flux += s a.
template <int V>
[[gnu::always_inline]] inline void accumulateScaled(BothLanes<V>& flux, double s, const BothLanes<V>& a)
{
    const Lanes f = _mm_set1_pd(s);
    flux.value += s * a.value;
    OVRIX_DENSE_LOOP for (int h = 0; h < 2 * kPairsOf<V>; ++h) flux.d[h] = _mm_add_pd(flux.d[h], _mm_mul_pd(f, a.d[h]));
}

// t (P + sign Pc), the pressure term of cell S in a potential; sign is +1
// or -1, so that P + sign Pc is P + Pc or P - Pc (the same bits, one
// operation fewer).
template <int V>
[[gnu::always_inline]] inline CellLanes<V> pressureTerm(double t, bool plus, const CellLanes<V>& pressure,
                                                       const CellLanes<V>& pc)
{
    CellLanes<V> r;
    const Lanes f = _mm_set1_pd(t);
    if (plus) {
        r.value = t * (pressure.value + pc.value);
        OVRIX_DENSE_LOOP for (int h = 0; h < kPairsOf<V>; ++h)
        {
            r.d[h] = _mm_mul_pd(f, _mm_add_pd(pressure.d[h], pc.d[h]));
        }
    } else {
        r.value = t * (pressure.value - pc.value);
        OVRIX_DENSE_LOOP for (int h = 0; h < kPairsOf<V>; ++h)
        {
            r.d[h] = _mm_mul_pd(f, _mm_sub_pd(pressure.d[h], pc.d[h]));
        }
    }
    return r;
}

// Where the lane kernel reads cell i of the pack: its first `head`
// quantities, its compositions and their constant codes, in the layout of
// DenseCellPack::entryIndex for a pack of NP phases and NC components.
struct CellView {
    const double* head;
    const double* compositions;
    const std::uint8_t* constant;
};

template <int NP, int NC>
[[gnu::always_inline]] inline CellView viewOf(const DenseCellPack& pack, int i)
{
    const std::size_t cell = static_cast<std::size_t>(i);
    const std::size_t stride = static_cast<std::size_t>(pack.v) + 1;
    constexpr std::size_t head = 1 + 4 * NP;
    return {pack.entries.data() + cell * head * stride,
            pack.entries.data() + (pack.cells * head + cell * NP * NC) * stride,
            pack.constant.data() + cell * static_cast<std::size_t>(pack.k) + head};
}

// Phase p's flux from upstream cell `up` (as cell S) into the component
// fluxes, as addUpstreamFlux.
template <int V, int NP, int NC, int S>
[[gnu::always_inline]] inline void upstreamFlux(const CellView& up, std::size_t stride, int p,
                                                const BothLanes<V>& phi, double dt, BothLanes<V>* flux)
{
    BothLanes<V> scaled = phi;
    scale(dt, scaled);
    const CellLanes<V> lambda = loadCell<V>(up.head + (1 + 2 * NP + p) * stride);
    const CellLanes<V> xi = loadCell<V>(up.head + (1 + 3 * NP + p) * stride);
    const BothLanes<V> phaseFlux = times<V, S>(times<V, S>(scaled, lambda), xi);
    OVRIX_DENSE_LOOP for (int c = 0; c < NC; ++c) {
        const int q = p * NC + c;
        const double* x = up.compositions + q * stride;
        switch (static_cast<PackedConstant>(up.constant[q])) {
        case PackedConstant::kNo: accumulateTimes<V, S>(flux[c], phaseFlux, loadCell<V>(x)); break;
        case PackedConstant::kZero: break;
        case PackedConstant::kOne: accumulate(flux[c], phaseFlux); break;
        case PackedConstant::kValue:
            if (x[0] != 0.0) accumulateScaled(flux[c], x[0], phaseFlux);
            break;
        }
    }
}

// The component fluxes of the connection between cells a and b (statuses
// s0, s1), as twoPointPhaseFluxes.
template <int V, int NP, int NC, class Presence>
[[gnu::always_inline]] inline void laneFluxes(const DenseCellPack& pack, const Presence& present, int a, int b,
                                              int s0, int s1, const TwoPoint& k, double dt,
                                              BothLanes<V>* flux)
{
    constexpr int H = kPairsOf<V>;
    const std::size_t stride = static_cast<std::size_t>(pack.v) + 1;
    const CellView first = viewOf<NP, NC>(pack, a);
    const CellView second = viewOf<NP, NC>(pack, b);
    OVRIX_DENSE_LOOP for (int c = 0; c < NC; ++c) {
        flux[c].value = 0.0;
        OVRIX_DENSE_LOOP for (int h = 0; h < 2 * H; ++h) flux[c].d[h] = _mm_setzero_pd();
    }
    const CellLanes<V> pressure0 = loadCell<V>(first.head);
    const CellLanes<V> pressure1 = loadCell<V>(second.head);
    OVRIX_DENSE_LOOP for (int p = 0; p < NP; ++p) {
        const bool present0 = present(s0, p);
        const bool present1 = present(s1, p);
        if (!present0 && !present1) continue;
        const CellLanes<V> rho0 = loadCell<V>(first.head + (1 + NP + p) * stride);
        const CellLanes<V> rho1 = loadCell<V>(second.head + (1 + NP + p) * stride);
        // The gravity term: 0.5 (rho0 + rho1) G, or that of the cell
        // holding the phase.
        BothLanes<V> phi;
        const Lanes g = _mm_set1_pd(k.gravity);
        const Lanes half = _mm_set1_pd(0.5);
        if (present0 && present1) {
            phi.value = 0.5 * (rho0.value + rho1.value) * k.gravity;
            OVRIX_DENSE_LOOP for (int h = 0; h < H; ++h) {
                phi.d[h] = _mm_mul_pd(_mm_mul_pd(half, rho0.d[h]), g);
                phi.d[H + h] = _mm_mul_pd(_mm_mul_pd(half, rho1.d[h]), g);
            }
        } else if (present0) {
            phi.value = rho0.value * k.gravity;
            OVRIX_DENSE_LOOP for (int h = 0; h < H; ++h) {
                phi.d[h] = _mm_mul_pd(rho0.d[h], g);
                phi.d[H + h] = _mm_setzero_pd();
            }
        } else {
            phi.value = rho1.value * k.gravity;
            OVRIX_DENSE_LOOP for (int h = 0; h < H; ++h) {
                phi.d[h] = _mm_setzero_pd();
                phi.d[H + h] = _mm_mul_pd(rho1.d[h], g);
            }
        }
        const bool plus = capillaryPressureSign(p) > 0.0;
        addCell<V, 0>(phi, pressureTerm<V>(k.t0, plus, pressure0, loadCell<V>(first.head + (1 + p) * stride)));
        addCell<V, 1>(phi, pressureTerm<V>(k.t1, plus, pressure1, loadCell<V>(second.head + (1 + p) * stride)));
        // A multiplier of 1 leaves every bit as it is.
        if (k.multiplier != 1.0) scale(k.multiplier, phi);
        if (phi.value > 0.0) {
            if (present1) upstreamFlux<V, NP, NC, 1>(second, stride, p, phi, dt, flux);
        } else {
            if (present0) upstreamFlux<V, NP, NC, 0>(first, stride, p, phi, dt, flux);
        }
    }
}

// The derivatives of one flux entry into its two half-edges (2 V doubles
// each, 16-byte aligned): the first cell's then the second's for the first
// half-edge, negated with the halves swapped for the second, streamed past
// the caches as the dense route's storeHalfEdges does.
template <int V>
[[gnu::always_inline]] inline void storeLaneHalfEdges(double* d0, double* d1, const BothLanes<V>& flux)
{
    constexpr int H = kPairsOf<V>;
    const Lanes minus = _mm_set1_pd(-0.0);
    const Lanes* s0 = flux.d;
    const Lanes* s1 = flux.d + H;
    if constexpr (V % 2 == 0) {
        OVRIX_DENSE_LOOP for (int h = 0; h < H; ++h) {
            _mm_stream_pd(d0 + 2 * h, s0[h]);
            _mm_stream_pd(d0 + V + 2 * h, s1[h]);
            _mm_stream_pd(d1 + 2 * h, _mm_xor_pd(s1[h], minus));
            _mm_stream_pd(d1 + V + 2 * h, _mm_xor_pd(s0[h], minus));
        }
    } else {
        // The second half starts within a pair: its lanes are shifted by
        // one across the pairs.
        OVRIX_DENSE_LOOP for (int h = 0; h < H - 1; ++h) {
            _mm_stream_pd(d0 + 2 * h, s0[h]);
            _mm_stream_pd(d1 + 2 * h, _mm_xor_pd(s1[h], minus));
        }
        _mm_stream_pd(d0 + 2 * (H - 1), _mm_unpacklo_pd(s0[H - 1], s1[0]));
        _mm_stream_pd(d1 + 2 * (H - 1), _mm_xor_pd(_mm_unpacklo_pd(s1[H - 1], s0[0]), minus));
        OVRIX_DENSE_LOOP for (int h = 0; h < H - 1; ++h) {
            _mm_stream_pd(d0 + 2 * H + 2 * h, _mm_shuffle_pd(s1[h], s1[h + 1], 1));
            _mm_stream_pd(d1 + 2 * H + 2 * h, _mm_xor_pd(_mm_shuffle_pd(s0[h], s0[h + 1], 1), minus));
        }
    }
}

}  // namespace dense_flux
