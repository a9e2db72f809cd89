#pragma once
// The dense flux kernel of DenseFlux.h with the phase and component counts
// known when compiled (NP, NC) and the derivatives held two to a register.
// A quantity of both cells holds its 2 V derivatives in V pairs of lanes,
// the first cell's then the second's; for an odd V the pair V / 2 is
// shared, its low lane the first cell's last derivative and its high lane
// the second's first.  A quantity of one cell S holds its V derivatives in
// (V + 1) / 2 pairs in the lanes where they lie in a quantity of both
// cells: for an odd V the first cell's last lane and the second's first
// are pads, never stored nor let into the other cell's lane.  Every lane
// takes the operations, in the order, that the number types of DenseFlux.h
// give its derivative, so values and derivatives are the same bits as
// twoPointPhaseFluxes' (SSE2 has no fused multiply-add to contract into).
// With no pad in a quantity of both cells, the products, sums and stores
// of an odd V take V pairs instead of V + 1.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "FluidTables/DenseCellRow.h"
#include "Formulations/ConnectionFluxBlocks.h"
#include "Fluids/SaturationFunctions.h"
#include "Simulation/DenseFlux.h"
#include "ovrix/ADdense.h"

namespace dense_flux {

using Lanes = __m128d;

// Pairs of one cell's derivatives.
template <int V>
constexpr int kPairsOf = (V + 1) / 2;

// Pair of a quantity of both cells where cell S's derivatives start.
template <int V, int S>
constexpr int kFirstPairOf = S * (V / 2);

// Whether pair V / 2 of a quantity of both cells holds a lane of each.
template <int V>
constexpr bool kSharedPair = V % 2 != 0;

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
    Lanes d[V];
};

// The shared pair with cell S's lane from `own` and the other cell's from
// `other`.
template <int S>
[[gnu::always_inline]] inline Lanes ownLane(Lanes own, Lanes other)
{
    // _mm_move_sd(a, b): the low lane of b, the high lane of a.
    if constexpr (S == 0) return _mm_move_sd(other, own);
    else return _mm_move_sd(own, other);
}

// The value and V derivatives at e (value first) of a quantity of cell S,
// in its lanes; pad lanes hold whatever lies beside the derivatives.
template <int V, int S>
[[gnu::always_inline]] inline CellLanes<V> loadCell(const double* e)
{
    CellLanes<V> r;
    r.value = e[0];
    if constexpr (S == 1 && kSharedPair<V>) {
        // The first derivative in the high lane, beside the value.
        OVRIX_DENSE_LOOP for (int h = 0; h < kPairsOf<V>; ++h) r.d[h] = _mm_loadu_pd(e + 2 * h);
    } else {
        OVRIX_DENSE_LOOP for (int h = 0; h < V / 2; ++h) r.d[h] = _mm_loadu_pd(e + 1 + 2 * h);
        if constexpr (V % 2 != 0) r.d[V / 2] = _mm_load_sd(e + V);
    }
    return r;
}

// a + b, a quantity of cell S added to one of both cells.
template <int V, int S>
[[gnu::always_inline]] inline void addCell(BothLanes<V>& a, const CellLanes<V>& b)
{
    constexpr int F = kFirstPairOf<V, S>;
    a.value = a.value + b.value;
    OVRIX_DENSE_LOOP for (int h = 0; h < kPairsOf<V>; ++h)
    {
        const Lanes sum = _mm_add_pd(a.d[F + h], b.d[h]);
        a.d[F + h] = kSharedPair<V> && F + h == V / 2 ? ownLane<S>(sum, a.d[F + h]) : sum;
    }
}

// s a.
template <int V>
[[gnu::always_inline]] inline void scale(double s, BothLanes<V>& a)
{
    const Lanes f = _mm_set1_pd(s);
    a.value = s * a.value;
    OVRIX_DENSE_LOOP for (int h = 0; h < V; ++h) a.d[h] = _mm_mul_pd(f, a.d[h]);
}

// a b, b of cell S: every derivative a' b, then those of S + a b'.
template <int V, int S>
[[gnu::always_inline]] inline BothLanes<V> times(const BothLanes<V>& a, const CellLanes<V>& b)
{
    constexpr int F = kFirstPairOf<V, S>;
    BothLanes<V> r;
    const Lanes bv = _mm_set1_pd(b.value);
    const Lanes av = _mm_set1_pd(a.value);
    r.value = a.value * b.value;
    OVRIX_DENSE_LOOP for (int h = 0; h < V; ++h) r.d[h] = _mm_mul_pd(a.d[h], bv);
    OVRIX_DENSE_LOOP for (int h = 0; h < kPairsOf<V>; ++h)
    {
        const Lanes sum = _mm_add_pd(r.d[F + h], _mm_mul_pd(av, b.d[h]));
        r.d[F + h] = kSharedPair<V> && F + h == V / 2 ? ownLane<S>(sum, r.d[F + h]) : sum;
    }
    return r;
}

// flux += a.
template <int V>
[[gnu::always_inline]] inline void accumulate(BothLanes<V>& flux, const BothLanes<V>& a)
{
    flux.value += a.value;
    OVRIX_DENSE_LOOP for (int h = 0; h < V; ++h) flux.d[h] = _mm_add_pd(flux.d[h], a.d[h]);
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
    OVRIX_DENSE_LOOP for (int h = 0; h < V; ++h) flux.d[h] = _mm_add_pd(flux.d[h], _mm_mul_pd(f, a.d[h]));
}

// t (P + sign Pc), the pressure term of a cell in a potential; sign is +1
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
    const CellLanes<V> lambda = loadCell<V, S>(up.head + (1 + 2 * NP + p) * stride);
    const CellLanes<V> xi = loadCell<V, S>(up.head + (1 + 3 * NP + p) * stride);
    const BothLanes<V> phaseFlux = times<V, S>(times<V, S>(scaled, lambda), xi);
    OVRIX_DENSE_LOOP for (int c = 0; c < NC; ++c) {
        const int q = p * NC + c;
        const double* x = up.compositions + q * stride;
        switch (static_cast<PackedConstant>(up.constant[q])) {
        case PackedConstant::kNo: accumulateTimes<V, S>(flux[c], phaseFlux, loadCell<V, S>(x)); break;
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
    constexpr int F1 = kFirstPairOf<V, 1>;
    const std::size_t stride = static_cast<std::size_t>(pack.v) + 1;
    const CellView first = viewOf<NP, NC>(pack, a);
    const CellView second = viewOf<NP, NC>(pack, b);
    OVRIX_DENSE_LOOP for (int c = 0; c < NC; ++c) {
        flux[c].value = 0.0;
        OVRIX_DENSE_LOOP for (int h = 0; h < V; ++h) flux[c].d[h] = _mm_setzero_pd();
    }
    const CellLanes<V> pressure0 = loadCell<V, 0>(first.head);
    const CellLanes<V> pressure1 = loadCell<V, 1>(second.head);
    OVRIX_DENSE_LOOP for (int p = 0; p < NP; ++p) {
        const bool present0 = present(s0, p);
        const bool present1 = present(s1, p);
        if (!present0 && !present1) continue;
        const CellLanes<V> rho0 = loadCell<V, 0>(first.head + (1 + NP + p) * stride);
        const CellLanes<V> rho1 = loadCell<V, 1>(second.head + (1 + NP + p) * stride);
        // The gravity term: 0.5 (rho0 + rho1) G, or that of the cell
        // holding the phase.  The pairs of one cell alone first, then the
        // shared one.
        BothLanes<V> phi;
        const Lanes g = _mm_set1_pd(k.gravity);
        const Lanes half = _mm_set1_pd(0.5);
        const Lanes zero = _mm_setzero_pd();
        if (present0 && present1) {
            phi.value = 0.5 * (rho0.value + rho1.value) * k.gravity;
            OVRIX_DENSE_LOOP for (int h = 0; h < V / 2; ++h) {
                phi.d[h] = _mm_mul_pd(_mm_mul_pd(half, rho0.d[h]), g);
                phi.d[V - V / 2 + h] = _mm_mul_pd(_mm_mul_pd(half, rho1.d[H - V / 2 + h]), g);
            }
            if constexpr (kSharedPair<V>)
                phi.d[V / 2] = _mm_mul_pd(_mm_mul_pd(half, ownLane<0>(rho0.d[H - 1], rho1.d[0])), g);
        } else if (present0) {
            phi.value = rho0.value * k.gravity;
            OVRIX_DENSE_LOOP for (int h = 0; h < V / 2; ++h) {
                phi.d[h] = _mm_mul_pd(rho0.d[h], g);
                phi.d[V - V / 2 + h] = zero;
            }
            if constexpr (kSharedPair<V>) phi.d[V / 2] = ownLane<0>(_mm_mul_pd(rho0.d[H - 1], g), zero);
        } else {
            phi.value = rho1.value * k.gravity;
            OVRIX_DENSE_LOOP for (int h = 0; h < V / 2; ++h) {
                phi.d[h] = zero;
                phi.d[V - V / 2 + h] = _mm_mul_pd(rho1.d[H - V / 2 + h], g);
            }
            if constexpr (kSharedPair<V>) phi.d[V / 2] = ownLane<1>(_mm_mul_pd(rho1.d[0], g), zero);
        }
        static_assert(F1 + H - V / 2 == V - V / 2, "the second cell's own pairs end the quantity");
        const bool plus = capillaryPressureSign(p) > 0.0;
        addCell<V, 0>(phi, pressureTerm<V>(k.t0, plus, pressure0, loadCell<V, 0>(first.head + (1 + p) * stride)));
        addCell<V, 1>(phi, pressureTerm<V>(k.t1, plus, pressure1, loadCell<V, 1>(second.head + (1 + p) * stride)));
        // A multiplier of 1 leaves every bit as it is.
        if (k.multiplier != 1.0) scale(k.multiplier, phi);
        if (phi.value > 0.0) {
            if (present1) upstreamFlux<V, NP, NC, 1>(second, stride, p, phi, dt, flux);
        } else {
            if (present0) upstreamFlux<V, NP, NC, 0>(first, stride, p, phi, dt, flux);
        }
    }
}

// The derivatives of one flux entry into its half-edge in the first cell's
// rows (2 V doubles, 16-byte aligned): the first cell's then the second's,
// as the lanes hold them, streamed past the caches as the dense route's
// storeHalfEdges does.
template <int V>
[[gnu::always_inline]] inline void storeLaneFirstHalfEdge(double* d0, const BothLanes<V>& flux)
{
    const Lanes* s = flux.d;
    OVRIX_DENSE_LOOP for (int h = 0; h < V; ++h) _mm_stream_pd(d0 + 2 * h, s[h]);
}

// The same into the half-edge in the second cell's rows: negated, with the
// halves swapped.
template <int V>
[[gnu::always_inline]] inline void storeLaneSecondHalfEdge(double* d1, const BothLanes<V>& flux)
{
    const Lanes minus = _mm_set1_pd(-0.0);
    const Lanes* s = flux.d;
    if constexpr (V % 2 == 0) {
        OVRIX_DENSE_LOOP for (int h = 0; h < V; ++h)
        {
            _mm_stream_pd(d1 + 2 * h, _mm_xor_pd(s[(h + V / 2) % V], minus));
        }
    } else {
        // Pair h of the second half-edge starts at derivative 2 h + V of
        // the lanes, within pair (2 h + V - 1) / 2: the high lane of one
        // pair and the low lane of the next.
        OVRIX_DENSE_LOOP for (int h = 0; h < V; ++h)
        {
            const int at = (2 * h + V - 1) / 2;
            _mm_stream_pd(d1 + 2 * h, _mm_xor_pd(_mm_shuffle_pd(s[at % V], s[(at + 1) % V], 1), minus));
        }
    }
}

// The doubles [from, to) of a half-edge that follow its flux entries (the
// pad up to its whole lines), streamed as zeros.
[[gnu::always_inline]] inline void streamPad(double* edge, int from, int to)
{
    OVRIX_DENSE_LOOP for (int k = from; k < to; k += 2) _mm_stream_pd(edge + k, _mm_setzero_pd());
}

// The NC flux entries of a connection into its two half-edges (entry e at
// e 2 V; 64-byte aligned), and zeros into the pad that rounds each
// half-edge up to whole lines (ConnectionFluxBlocks::halfEdgeStride): a
// line streamed only in part goes to the memory as a partial write, which
// the memory controller merges with the line it reads first (black oil, 30
// of 32 doubles: a quarter of the lines).  The first half-edge is streamed
// whole, then the second: entry by entry, the stores alternated between
// the two, kept twice as many lines open in the write-combining buffers,
// and the kernel waited for them (SPE9 at one thread: the flux pass the
// hottest wait of the discretisation, whose share of the run fell 4 %).
template <int V, int NC>
[[gnu::always_inline]] inline void storeLaneConnection(double* edge0, double* edge1, const BothLanes<V>* flux)
{
    constexpr int kStride = ConnectionFluxBlocks::halfEdgeStride(NC, V);
    OVRIX_DENSE_LOOP for (int e = 0; e < NC; ++e) storeLaneFirstHalfEdge<V>(edge0 + e * 2 * V, flux[e]);
    streamPad(edge0, 2 * NC * V, kStride);
    OVRIX_DENSE_LOOP for (int e = 0; e < NC; ++e) storeLaneSecondHalfEdge<V>(edge1 + e * 2 * V, flux[e]);
    streamPad(edge1, 2 * NC * V, kStride);
}

}  // namespace dense_flux
