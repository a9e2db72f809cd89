#pragma once
// The reservoir's dense flux route: the cell quantities a two-point flux
// reads, packed per cell as values and dense derivatives by the cell's own
// unknowns, and the phase fluxes of a connection written once for values
// and derivatives, templated on the number type.
//
// Pack: per cell its pressure, per phase Pc, mass density, mobility,
// molar density and the phase composition, and the component moles (which
// the accumulation terms read); each a value followed by `v` derivatives
// (unknown k of the cell is its k-th unknown in the compact numbering).
// The quantities lie in three arrays, each cell after cell: the first
// `head` (pressure to the molar densities), which every flux reads; the
// compositions; the moles, which the accumulation terms read.  The pass
// over the connections then reads the second cells (a grid row or a layer
// ahead) as forward streams that the hardware fetches ahead, with no line
// of them holding quantities a flux skips (on a million cells, 7 against
// 16 to 20 last-level cache misses a cell for the assembly and its fill on
// one thread), and the local terms read the moles alone.  A quantity without derivatives is marked constant, so that
// the kernel skips a constant 0 composition as the AD route does.  Every
// cell carries the stamp it was packed with (status, first unknown,
// unknown count, pressure value); a cell whose row no longer matches its
// stamp, or that was not fully implicit when packed, is packed again
// before a flux reads it.
//
// Kernel: the phase potential
//   phi_p = m (G rho_p + t0 (P0 + s_p Pc_p0) + t1 (P1 + s_p Pc_p1))
// (G rho_p: the mean of the two cells' mass densities times the gravity
// coefficient when both hold the phase, else that of the cell holding it),
// the phase flux F_p = dt phi_p lambda_p xi_p of the upstream cell (cell 1
// when phi_p > 0; none when the upstream cell lacks the phase) and the
// component fluxes flux_c += x_pc F_p.  The values are formed in the order
// of phasePotential and Reservoir::computeMassFluxTerm, so the residual
// values are the same bits on both routes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FluidTables/DenseCellRow.h"
#include "FluidTables/NumberType.h"
#include "Fluids/SaturationFunctions.h"
#include "ovrix/AD.h"
#include "ovrix/ADdense.h"

struct DenseCellPack {
    int np = 0;
    int nc = 0;
    int v = 0;
    int k = 0;
    int head = 0;  // quantities every flux reads: pressure to the molar densities
    std::size_t cells = 0;
    std::vector<int> column;  // property column of each quantity
    // cells x head x (1 + v), cells x np nc x (1 + v), cells x nc x
    // (1 + v): value, then the derivatives.
    std::vector<double> entries;
    std::vector<std::uint8_t> constant;  // cells x k, packedConstantCode
    // Stamp of each cell.
    std::vector<std::int32_t> status;
    std::vector<std::uint64_t> first;
    std::vector<std::int32_t> unknowns;
    std::vector<double> pressure;
    std::vector<std::uint8_t> valid;

    int pres() const { return 0; }
    int pc(int p) const { return 1 + p; }
    int rho(int p) const { return 1 + np + p; }
    int lambda(int p) const { return 1 + 2 * np + p; }
    int xi(int p) const { return 1 + 3 * np + p; }
    int x(int p, int c) const { return 1 + 4 * np + p * nc + c; }
    int moles(int c) const { return 1 + 4 * np + np * nc + c; }

    std::size_t entryIndex(int i, int q) const
    {
        const std::size_t cell = static_cast<std::size_t>(i);
        const std::size_t stride = static_cast<std::size_t>(v) + 1;
        if (q < head) return (cell * head + q) * stride;
        const std::size_t compositions = static_cast<std::size_t>(np) * nc;
        if (q < moles(0)) return (cells * head + cell * compositions + static_cast<std::size_t>(q - head)) * stride;
        return (cells * (head + compositions) + cell * nc + static_cast<std::size_t>(q - moles(0))) * stride;
    }
    const double* entry(int i, int q) const { return &entries[entryIndex(i, q)]; }
    // Entry of one of the first `head` quantities (q < head).
    const double* headEntry(int i, int q) const
    {
        return &entries[(static_cast<std::size_t>(i) * head + q) * (static_cast<std::size_t>(v) + 1)];
    }
    // Entry of composition x(p, c) of cell i, in the cells' run of
    // compositions; NP, NC: the phase and component counts when known to the
    // compiler (0: np and nc).
    template <int NP = 0, int NC = 0>
    const double* compositionEntry(int i, int p, int c) const
    {
        const std::size_t components = NC > 0 ? static_cast<std::size_t>(NC) : static_cast<std::size_t>(nc);
        const std::size_t compositions = (NP > 0 ? static_cast<std::size_t>(NP) : static_cast<std::size_t>(np)) * components;
        const std::size_t at = cells * static_cast<std::size_t>(head) + static_cast<std::size_t>(i) * compositions +
                               static_cast<std::size_t>(p) * components + static_cast<std::size_t>(c);
        return &entries[at * (static_cast<std::size_t>(v) + 1)];
    }
    double* entry(int i, int q) { return &entries[entryIndex(i, q)]; }
    double valueOf(int i, int q) const { return *entry(i, q); }
    bool isConstant(int i, int q) const { return constant[static_cast<std::size_t>(i) * k + q] != 0; }
    PackedConstant constantOf(int i, int q) const
    {
        return static_cast<PackedConstant>(constant[static_cast<std::size_t>(i) * k + q]);
    }
    bool sizedFor(int cells, int width, int phases, int components) const
    {
        return v == width && np == phases && nc == components && valid.size() == static_cast<std::size_t>(cells);
    }

    // Storage for `cells` cells of `width` unknowns; every stamp invalid.
    void size(int cells, int width, int phases, int components);
    // Packs cell i from its row; false when a quantity depends on an unknown
    // outside the cell's own (the cell then stays invalid).
    bool pack(int i, const ovrix::ADscalar* row, std::uint64_t firstUnknown, int unknownCount, std::int32_t cellStatus);
    // Marks cell i packed with this stamp (its entries written by the
    // caller).
    void stamp(int i, std::uint64_t firstUnknown, int unknownCount, std::int32_t cellStatus, double cellPressure);
    // Where a dense evaluation writes cell i's quantities.
    DenseCellTarget targetOf(int i);
    std::uint8_t* constantsOf(int i) { return &constant[static_cast<std::size_t>(i) * k]; }
    // Gives the memory of the packed entries back to the system (they read
    // 0 afterwards) and marks every cell unpacked; nothing when the entries
    // take less than kLargeArrayBytes (Common/LargeArrays.h).  True when
    // the memory was given back.
    bool release();
    // The packed entries for a borrower to write over (empty when they take
    // less than kLargeArrayBytes); every cell marked unpacked, as release.
    std::span<double> lend();
    // The pack of cell i still describes its row.
    bool current(int i, const ovrix::ADscalar* row, std::uint64_t firstUnknown, int unknownCount,
                 std::int32_t cellStatus) const;

private:
    template <int V>
    bool packWidth(int i, const ovrix::ADscalar* row, std::uint64_t firstUnknown, int unknownCount,
                   std::int32_t cellStatus);
};

namespace dense_flux {

// Number types of a kernel over a connection's two cells: Side<S> for a
// quantity of cell S alone, Pair for one of both; of reads any packed
// quantity, ofHead one of the pack's first `head`.  Values: double for all;
// derivatives: ovrix::ADside<V, S> and ovrix::ADdense<2V> (the first cell's
// unknowns first).
struct ValueNumbers {
    template <int S>
    using Side = double;
    using Pair = double;
    template <int S>
    static double of(const DenseCellPack& pack, int cell, int q)
    {
        return pack.valueOf(cell, q);
    }
    template <int S>
    static double ofHead(const DenseCellPack& pack, int cell, int q)
    {
        return *pack.headEntry(cell, q);
    }
};

template <int V>
struct DenseNumbers {
    template <int S>
    using Side = ovrix::ADside<V, S>;
    using Pair = ovrix::ADdense<2 * V>;
    template <int S>
    [[gnu::always_inline]] static Side<S> of(const DenseCellPack& pack, int cell, int q)
    {
        return read<S>(pack.entry(cell, q));
    }
    template <int S>
    [[gnu::always_inline]] static Side<S> ofHead(const DenseCellPack& pack, int cell, int q)
    {
        return read<S>(pack.headEntry(cell, q));
    }
    template <int S>
    [[gnu::always_inline]] static Side<S> read(const double* e)
    {
        Side<S> r;
        r.value = e[0];
        for (int u = 0; u < V; ++u) r.d[u] = e[1 + u];
        return r;
    }
};

// The constant coefficients of a two-point connection.
struct TwoPoint {
    double multiplier;
    double t0;
    double t1;
    double gravity;
};

// A two-point connection's cells and coefficients, as the flux pass reads
// them.
struct TwoPointConnection {
    int first;
    int second;
    TwoPoint k;
};

// Phase p's flux F = dt phi lambda_p xi_p from upstream cell `up` (as cell
// S) into the component fluxes.
template <class Numbers, int S>
[[gnu::always_inline]] inline void addUpstreamFlux(const DenseCellPack& pack, int up, int p,
                                                   const typename Numbers::Pair& phi, double dt,
                                                   typename Numbers::Pair* flux)
{
    using Pair = typename Numbers::Pair;
    const Pair phaseFlux = ((dt * phi) * Numbers::template ofHead<S>(pack, up, pack.lambda(p))) *
                           Numbers::template ofHead<S>(pack, up, pack.xi(p));
    for (int c = 0; c < pack.nc; ++c) {
        const int q = pack.x(p, c);
        switch (pack.constantOf(up, q)) {
        case PackedConstant::kNo: flux[c] += phaseFlux * Numbers::template of<S>(pack, up, q); break;
        // A component that is a constant 0 in the phase adds nothing; a
        // constant 1 adds the phase flux itself (1 x F, the same bits).
        case PackedConstant::kZero: break;
        case PackedConstant::kOne: flux[c] += phaseFlux; break;
        case PackedConstant::kValue: {
            const double x = pack.valueOf(up, q);
            if (x != 0.0) flux[c] += x * phaseFlux;
            break;
        }
        }
    }
}

// Phase p's potential phi_p between cells a and b, of which at least one
// holds the phase (present0, present1); gravityTerm receives the value of
// its gravity term.
template <class Numbers>
[[gnu::always_inline]] inline typename Numbers::Pair twoPointPotential(const DenseCellPack& pack, int a, int b, int p,
                                                                       bool present0, bool present1,
                                                                       const TwoPoint& k, double& gravityTerm)
{
    using Pair = typename Numbers::Pair;
    const int rho = pack.rho(p);
    const auto rho0 = Numbers::template ofHead<0>(pack, a, rho);
    const auto rho1 = Numbers::template ofHead<1>(pack, b, rho);
    Pair sum = present0 && present1 ? Pair(0.5 * (rho0 + rho1) * k.gravity)
               : present0           ? Pair(rho0 * k.gravity)
                                    : Pair(rho1 * k.gravity);
    gravityTerm = valueOf(sum);
    const double sign = capillaryPressureSign(p);
    sum = sum + k.t0 * (Numbers::template ofHead<0>(pack, a, pack.pres()) +
                        sign * Numbers::template ofHead<0>(pack, a, pack.pc(p)));
    sum = sum + k.t1 * (Numbers::template ofHead<1>(pack, b, pack.pres()) +
                        sign * Numbers::template ofHead<1>(pack, b, pack.pc(p)));
    return k.multiplier * sum;
}

// Component fluxes (nc entries, times dt, positive into cell a) of the
// connection between cells a and b with statuses s0 and s1; `present`
// answers whether phase p belongs to a status.
template <class Numbers, class Presence>
inline void twoPointPhaseFluxes(const DenseCellPack& pack, const Presence& present, int a, int b, int s0, int s1,
                                const TwoPoint& k, double dt, typename Numbers::Pair* flux)
{
    using Pair = typename Numbers::Pair;
    for (int c = 0; c < pack.nc; ++c) flux[c] = 0.0;
    for (int p = 0; p < pack.np; ++p) {
        const bool present0 = present(s0, p);
        const bool present1 = present(s1, p);
        if (!present0 && !present1) continue;
        double gravityTerm;
        const Pair phi = twoPointPotential<Numbers>(pack, a, b, p, present0, present1, k, gravityTerm);
        if (valueOf(phi) > 0.0) {
            if (present1) addUpstreamFlux<Numbers, 1>(pack, b, p, phi, dt, flux);
        } else {
            if (present0) addUpstreamFlux<Numbers, 0>(pack, a, p, phi, dt, flux);
        }
    }
}

}  // namespace dense_flux
