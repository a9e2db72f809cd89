#pragma once
// Reservoir assembly with connection-local dense derivatives, written
// straight into block rows laid out from the connection graph.
//
// - Pack: after the cell properties, every cell's quantities the assembly
//   reads (P, per phase Pc, mass density, mobility, molar density, the
//   phase compositions, the component moles) as values and dense
//   derivatives with respect to the cell's own V unknowns.
// - Rows: one block row per cell, its blocks sorted by column (the
//   diagonal and one block per neighbour of the connection graph); every
//   connection knows the blocks it writes (diagonal of either cell, the
//   two off-diagonal blocks), so the scatter is indexing.  Blocks are
//   E x V, column-major, like the reservoir blocks of the linear system.
// - Kernels: the accumulation and the phase fluxes of a two-point
//   connection are written once, templated on the number types: double
//   (values only), or ovrix::ADside<V, S> for a quantity of one cell and
//   ovrix::ADdense<2V> for one of both (derivatives with respect to both
//   cells' unknowns, cell 0 first).  The values are formed
//   in the same order as the AD route's, so the residual values are the
//   same bits.
//
// Covered: two-point connections with constant coefficients, no energy
// equation, no diffusion, 2 to 4 unknowns per cell and as many components
// (assembleDense returns false otherwise).  Off-diagonal blocks are written
// once by their connection; only blocks of two cells joined twice are
// zeroed and summed.  The thread partition is the reservoir's: a
// thread writes only the rows of its own cells.

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "FluidTables/NumberType.h"
#include "Formulations/LevelRecord.h"
#include "Fluids/SaturationFunctions.h"
#include "Input/Connection.h"
#include "Layout/GlobalCounts.h"
#include "Simulation/Reservoir.h"
#include "ovrix/AD.h"
#include "ovrix/ADdense.h"

namespace dense_route {

using L = CellPropertyLayout;
using ovrix::ADdense;

// Packed quantities of every cell.
struct CellPack {
    int np = 0;
    int nc = 0;
    int v = 0;
    int k = 0;
    std::vector<int> column;            // property column of each quantity
    // cells x k entries of 1 + v doubles: the value, then the
    // derivatives (a quantity's numbers side by side, a cell's quantities
    // in one stretch).
    std::vector<double> entries;
    std::vector<std::uint8_t> constant; // cells x k: 1 when the quantity has no derivatives

    int pres() const { return 0; }
    int pc(int p) const { return 1 + p; }
    int rho(int p) const { return 1 + np + p; }
    int lambda(int p) const { return 1 + 2 * np + p; }
    int xi(int p) const { return 1 + 3 * np + p; }
    int x(int p, int c) const { return 1 + 4 * np + p * nc + c; }
    int moles(int c) const { return 1 + 4 * np + np * nc + c; }

    // Quantity q of cell i: value, then v derivatives.
    const double* entry(int i, int q) const { return &entries[(static_cast<std::size_t>(i) * k + q) * (v + 1)]; }
    double valueOf(int i, int q) const { return *entry(i, q); }

    void size(int cells, int unknowns)
    {
        np = GlobalCounts::np;
        nc = GlobalCounts::nc;
        v = unknowns;
        k = 1 + 4 * np + np * nc + nc;
        column.assign(static_cast<std::size_t>(k), 0);
        column[static_cast<std::size_t>(pres())] = L::PRES;
        for (int p = 0; p < np; ++p) {
            column[static_cast<std::size_t>(pc(p))] = L::PC + p;
            column[static_cast<std::size_t>(rho(p))] = L::MASS_DENSITY + p;
            column[static_cast<std::size_t>(lambda(p))] = L::MOBILITY + p;
            column[static_cast<std::size_t>(xi(p))] = L::DENSITY + p;
            for (int c = 0; c < nc; ++c) column[static_cast<std::size_t>(x(p, c))] = L::XCP + p * nc + c;
        }
        for (int c = 0; c < nc; ++c) column[static_cast<std::size_t>(moles(c))] = L::COMP_MOLES + c;
        entries.assign(static_cast<std::size_t>(cells) * k * (v + 1), 0.0);
        constant.assign(static_cast<std::size_t>(cells) * k, 0);
    }

    // Cell i's quantities from its property row; `first` is the index of
    // its first unknown; V == v.
    template <int V>
    void packCell(int i, const ovrix::ADscalar* row, std::uint64_t first)
    {
        double* cell = &entries[static_cast<std::size_t>(i) * k * (V + 1)];
        std::uint8_t* con = &constant[static_cast<std::size_t>(i) * k];
        constexpr std::int64_t width = ovrix::ADderivatives::slots;
        const int* col = column.data();
        for (int q = 0; q < k; ++q) {
            const ovrix::ADscalar& s = row[col[q]];
            cell[q * (V + 1)] = s.value;
            double* d = cell + q * (V + 1) + 1;
            for (int u = 0; u < V; ++u) d[u] = 0.0;
            con[q] = s.derivatives.size() == 0 ? 1 : 0;
            for (const auto& e : s.derivatives) {
                const std::int64_t base = static_cast<std::int64_t>(e.block) * width - static_cast<std::int64_t>(first);
                for (std::int64_t slot = 0; slot < width; ++slot) {
                    const std::int64_t u = base + slot;
                    if (u >= 0 && u < V) d[u] = e.v[slot];
                }
            }
        }
    }
};

// Block rows of the reservoir cells from the connection graph.
struct BlockRows {
    int e = 0;
    int v = 0;
    std::vector<int> rowStart;      // cells + 1, in blocks
    std::vector<int> columns;       // block column of every block
    std::vector<int> diagonal;      // per cell: its diagonal block
    std::vector<int> firstRow;      // per connection: block (cell 0, cell 1)
    std::vector<int> secondRow;     // per connection: block (cell 1, cell 0)
    // Per block: 1 when more than one connection writes it (a pair of cells
    // joined twice); such blocks are zeroed before the fluxes add into
    // them, the others are written once, by their connection.
    std::vector<std::uint8_t> shared;
    std::vector<double> blocks;     // blocks x e x v, column-major blocks
    std::vector<double> residual;   // cells x e
    std::vector<double> scale;      // cells x e

    void build(const Reservoir& r, int equations, int unknowns)
    {
        e = equations;
        v = unknowns;
        const int cells = r.numCells();
        std::vector<std::vector<int>> neighbours(static_cast<std::size_t>(cells));
        for (int i = 0; i < cells; ++i) neighbours[static_cast<std::size_t>(i)].push_back(i);
        for (int j = 0; j < r.numConnections(); ++j) {
            const Connection& c = r.connections[j];
            neighbours[static_cast<std::size_t>(c.cells[0])].push_back(c.cells[1]);
            neighbours[static_cast<std::size_t>(c.cells[1])].push_back(c.cells[0]);
        }
        rowStart.assign(static_cast<std::size_t>(cells) + 1, 0);
        columns.clear();
        diagonal.assign(static_cast<std::size_t>(cells), 0);
        for (int i = 0; i < cells; ++i) {
            std::vector<int>& n = neighbours[static_cast<std::size_t>(i)];
            std::sort(n.begin(), n.end());
            n.erase(std::unique(n.begin(), n.end()), n.end());
            rowStart[static_cast<std::size_t>(i)] = static_cast<int>(columns.size());
            for (int col : n) {
                if (col == i) diagonal[static_cast<std::size_t>(i)] = static_cast<int>(columns.size());
                columns.push_back(col);
            }
        }
        rowStart[static_cast<std::size_t>(cells)] = static_cast<int>(columns.size());
        auto find = [&](int row, int col) {
            const auto begin = columns.begin() + rowStart[static_cast<std::size_t>(row)];
            const auto end = columns.begin() + rowStart[static_cast<std::size_t>(row) + 1];
            return static_cast<int>(std::lower_bound(begin, end, col) - columns.begin());
        };
        firstRow.assign(static_cast<std::size_t>(r.numConnections()), 0);
        secondRow.assign(static_cast<std::size_t>(r.numConnections()), 0);
        for (int j = 0; j < r.numConnections(); ++j) {
            const Connection& c = r.connections[j];
            firstRow[static_cast<std::size_t>(j)] = find(c.cells[0], c.cells[1]);
            secondRow[static_cast<std::size_t>(j)] = find(c.cells[1], c.cells[0]);
        }
        std::vector<int> writers(columns.size(), 0);
        for (int j = 0; j < r.numConnections(); ++j) {
            ++writers[static_cast<std::size_t>(firstRow[static_cast<std::size_t>(j)])];
            ++writers[static_cast<std::size_t>(secondRow[static_cast<std::size_t>(j)])];
        }
        shared.assign(columns.size(), 0);
        for (std::size_t b = 0; b < columns.size(); ++b) shared[b] = writers[b] > 1 ? 1 : 0;
        blocks.assign(columns.size() * static_cast<std::size_t>(e * v), 0.0);
        residual.assign(static_cast<std::size_t>(cells) * e, 0.0);
        scale.assign(static_cast<std::size_t>(cells) * e, 0.0);
    }

    double* block(int b) { return &blocks[static_cast<std::size_t>(b) * e * v]; }
    const double* block(int b) const { return &blocks[static_cast<std::size_t>(b) * e * v]; }
};

// ---- Kernels written once for values and derivatives ----------------------

// The number types of a kernel over a connection's two cells: Side<S> for
// a quantity of cell S alone, Pair for one of both.  Values: double for
// all.  Derivatives: ADside<V, S> and ADdense<2V> (cell 0's unknowns
// first).  of<S>(pack, cell, q) reads quantity q of `cell` as cell S.
struct ValueNumbers {
    template <int S>
    using Side = double;
    using Pair = double;
    template <int S>
    static double of(const CellPack& pack, int cell, int q)
    {
        return pack.valueOf(cell, q);
    }
};
template <int V>
struct DenseNumbers {
    template <int S>
    using Side = ovrix::ADside<V, S>;
    using Pair = ADdense<2 * V>;
    template <int S>
    [[gnu::always_inline]] static Side<S> of(const CellPack& pack, int cell, int q)
    {
        Side<S> r;
        const double* e = &pack.entries[(static_cast<std::size_t>(cell) * pack.k + q) * (V + 1)];
        r.value = e[0];
        for (int u = 0; u < V; ++u) r.d[u] = e[1 + u];
        return r;
    }
};

// The coefficients of a two-point connection.
struct TwoPoint {
    double multiplier;
    double t0;
    double t1;
    double gravity;
};

// Phase p's flux from the upstream cell S (`up`) into the component fluxes:
//   F = dt phi lambda_p xi_p,  flux_c += x_pc F
// (A component that is a constant 0 in the phase adds nothing.)
template <class Numbers, int S>
[[gnu::always_inline]] inline void addUpstreamFlux(const CellPack& pack, int up, int p,
                                                   const typename Numbers::Pair& phi, double dt,
                                                   typename Numbers::Pair* flux)
{
    using Pair = typename Numbers::Pair;
    const Pair phaseFlux = ((dt * phi) * Numbers::template of<S>(pack, up, pack.lambda(p))) *
                           Numbers::template of<S>(pack, up, pack.xi(p));
    for (int c = 0; c < pack.nc; ++c) {
        const int q = pack.x(p, c);
        if (pack.constant[static_cast<std::size_t>(up) * pack.k + q]) {
            const double x = pack.valueOf(up, q);
            if (x != 0.0) flux[c] += x * phaseFlux;
        } else {
            flux[c] += phaseFlux * Numbers::template of<S>(pack, up, q);
        }
    }
}

// Component fluxes (nc entries, times dt, positive into cell 0) of the
// phases of a two-point connection between cells `a` and `b` with statuses
// s0 and s1:
//   phi_p = m (G rho_p + t0 (P0 + s_p Pc_p0) + t1 (P1 + s_p Pc_p1))
//   F_p   = dt phi_p lambda_p xi_p     (mobility and density upstream)
//   flux_c += x_pc F_p                 (composition upstream)
// with G rho_p the mean of the two cells' mass densities times the gravity
// coefficient when both hold the phase, else that of the cell holding it;
// upstream is cell 1 when phi_p > 0.  A phase absent from the upstream cell
// carries nothing.
template <class Numbers>
inline void twoPointPhaseFluxes(const CellPack& pack, const Reservoir& r, int a, int b, int s0, int s1,
                                const TwoPoint& k, double dt, typename Numbers::Pair* flux)
{
    using Pair = typename Numbers::Pair;
    for (int c = 0; c < pack.nc; ++c) flux[c] = 0.0;
    for (int p = 0; p < pack.np; ++p) {
        const bool present0 = r.isPhasePresent(s0, p);
        const bool present1 = r.isPhasePresent(s1, p);
        if (!present0 && !present1) continue;
        const int rho = pack.rho(p);
        const auto rho0 = Numbers::template of<0>(pack, a, rho);
        const auto rho1 = Numbers::template of<1>(pack, b, rho);
        Pair sum = present0 && present1 ? Pair(0.5 * (rho0 + rho1) * k.gravity)
                   : present0           ? Pair(rho0 * k.gravity)
                                        : Pair(rho1 * k.gravity);
        const double sign = capillaryPressureSign(p);
        sum = sum + k.t0 * (Numbers::template of<0>(pack, a, pack.pres()) +
                            sign * Numbers::template of<0>(pack, a, pack.pc(p)));
        sum = sum + k.t1 * (Numbers::template of<1>(pack, b, pack.pres()) +
                            sign * Numbers::template of<1>(pack, b, pack.pc(p)));
        const Pair phi = k.multiplier * sum;
        if (valueOf(phi) > 0.0) {
            if (r.isPhasePresent(s1, p)) addUpstreamFlux<Numbers, 1>(pack, b, p, phi, dt, flux);
        } else {
            if (r.isPhasePresent(s0, p)) addUpstreamFlux<Numbers, 0>(pack, a, p, phi, dt, flux);
        }
    }
}

// Accumulation of component c of cell i: old moles - moles.
template <class N>
inline N accumulation(double old, const N& moles)
{
    return old - moles;
}

// ---- The assembly -----------------------------------------------------------

// V unknowns and E = nc equations per cell (no energy equation).
template <int V, int E>
void assembleDenseFixed(const Reservoir& r, CellPack& pack, BlockRows& rows, const double* oldMoles, double dt, bool packCells)
{
    constexpr int M = 2 * V;
    using Cell = ADdense<V>;
    using Pair = ADdense<M>;
    const int threads = static_cast<int>(r.threadCells.size());
    constexpr int e = E;
    constexpr int nc = E;
    const auto& first = r.levels->levels[0].offset;
#pragma omp parallel num_threads(threads)
    {
        const int t = omp_get_thread_num();
        // Pack, accumulation into the diagonal block (which it overwrites),
        // off-diagonal blocks of the row zeroed.
        for (int i : r.threadCells[static_cast<std::size_t>(t)]) {
            if (packCells) pack.packCell<V>(i, r.cellRow(i), first[i]);
            const int start = rows.rowStart[static_cast<std::size_t>(i)];
            const int end = rows.rowStart[static_cast<std::size_t>(i) + 1];
            const int diagonal = rows.diagonal[static_cast<std::size_t>(i)];
            for (int b = start; b < end; ++b)
                if (b != diagonal && rows.shared[static_cast<std::size_t>(b)])
                    for (int q = 0; q < e * V; ++q) rows.block(b)[q] = 0.0;
            double* diag = rows.block(diagonal);
            for (int q = 0; q < e * V; ++q) diag[q] = 0.0;
            double* res = &rows.residual[static_cast<std::size_t>(i) * e];
            double* scale = &rows.scale[static_cast<std::size_t>(i) * e];
            for (int c = 0; c < nc; ++c) {
                const double* m = &pack.entries[(static_cast<std::size_t>(i) * pack.k + pack.moles(c)) * (V + 1)];
                Cell moles(m[0]);
                for (int u = 0; u < V; ++u) moles.d[u] = m[1 + u];
                const Cell a = accumulation(oldMoles[static_cast<std::size_t>(i) * nc + c], moles);
                res[c] = a.value;
                scale[c] = moles.value;
                for (int u = 0; u < V; ++u) diag[u * e + c] = a.d[u];
            }
        }
#pragma omp barrier
        Pair flux[E];
        for (const ThreadConnectionEntry& entry : r.threadConnections[static_cast<std::size_t>(t)]) {
            const int j = entry.connection;
            const Connection& c = r.connections[j];
            const int a = c.cells[0];
            const int b = c.cells[1];
            const TwoPoint k{c.multiplier.value, c.transCoefficients[0].value, c.transCoefficients[1].value,
                             r.gravityCoefficients[static_cast<std::size_t>(j)].value};
            twoPointPhaseFluxes<DenseNumbers<V>>(pack, r, a, b, r.cellStatus[a], r.cellStatus[b], k, dt, flux);
            if (entry.side <= 0) {
                double* res = &rows.residual[static_cast<std::size_t>(a) * e];
                double* diag = rows.block(rows.diagonal[static_cast<std::size_t>(a)]);
                const int block = rows.firstRow[static_cast<std::size_t>(j)];
                double* off = rows.block(block);
                const bool add = rows.shared[static_cast<std::size_t>(block)] != 0;
                for (int q = 0; q < nc; ++q) {
                    res[q] += flux[q].value;
                    for (int u = 0; u < V; ++u) {
                        diag[u * e + q] += flux[q].d[u];
                        off[u * e + q] = (add ? off[u * e + q] : 0.0) + flux[q].d[V + u];
                    }
                }
            }
            if (entry.side >= 0) {
                double* res = &rows.residual[static_cast<std::size_t>(b) * e];
                double* diag = rows.block(rows.diagonal[static_cast<std::size_t>(b)]);
                const int block = rows.secondRow[static_cast<std::size_t>(j)];
                double* off = rows.block(block);
                const bool add = rows.shared[static_cast<std::size_t>(block)] != 0;
                for (int q = 0; q < nc; ++q) {
                    res[q] -= flux[q].value;
                    for (int u = 0; u < V; ++u) {
                        diag[u * e + q] -= flux[q].d[V + u];
                        off[u * e + q] = (add ? off[u * e + q] : 0.0) - flux[q].d[u];
                    }
                }
            }
        }
    }
}

// Dispatch on the unknowns per cell (2 to 4, as many as components);
// false for the other layouts, which the route does not cover.
// packCells false: the pack is taken as it is (the cost of the assembly
// when the cell properties are evaluated into the pack directly).
inline bool assembleDense(const Reservoir& r, CellPack& pack, BlockRows& rows, const double* oldMoles, double dt,
                          bool packCells = true)
{
    if (rows.e != pack.nc || rows.e != rows.v) return false;
    switch (rows.v) {
    case 2: assembleDenseFixed<2, 2>(r, pack, rows, oldMoles, dt, packCells); return true;
    case 3: assembleDenseFixed<3, 3>(r, pack, rows, oldMoles, dt, packCells); return true;
    case 4: assembleDenseFixed<4, 4>(r, pack, rows, oldMoles, dt, packCells); return true;
    default: return false;
    }
}

}  // namespace dense_route
