#pragma once
// Derivatives of the connection fluxes kept beside the residual.
//
// On the reservoir's dense flux route the residual rows of the cells receive
// the values of the connection fluxes only; their derivatives by the
// unknowns of the connection's two cells are kept here, one dense set per
// connection, and the linear system adds them while it gathers
// the cell rows.  `active` says whether the residual last assembled took this route;
// every reader of the residual's derivatives must add these while it is set
// (or assemble on the AD route, which leaves it unset).
//
// Layout: per connection j and flux entry e (the flux into the
// connection's first cell; the flux entry that residual row r of a cell
// receives is fluxOfRow[r]) its derivatives by the first cell's `width`
// unknowns, then by the second's: derivatives[(j * fluxes + e) * 2 * width
// + part * width + k] (part 0: the first cell's, 1: the second's); unknown
// k of a cell is its k-th unknown in the compact numbering (offset of the
// cell + k).  The second cell's rows receive the negated flux, so one set
// serves both cells.  The rows of the reservoir's connection graph
// (ConnectionGraph, one slot per (cell, neighbour) pair) see the
// connections through half-edges, one per (connection, cell of it): the
// half-edges of slot s are [slotStart[s], slotStart[s + 1]) (more than one
// when two connections join the same pair of cells), and half-edge q is
// side edgeConnection[q] & 1 (0: the first cell, 1: the second) of
// connection edgeConnection[q] >> 1 (entryOf gives its derivatives as the
// row cell's residual receives them).  A row's half-edges lie together, so
// a linear system reads them in order.  Filled by the reservoir when it
// binds the grid; read-only for the linear system.
//
// The accumulation terms may stand apart as well (accumulationApart, set
// by the local terms of an assembly on the dense route; meaningful while
// `active`): the derivatives of flux entry e's row of cell i by the cell's
// own unknowns are then accumulation[(i * fluxes + e) * cellWidth + k]
// (k below the cell's unknown count), and those rows hold none of them.  A
// cell whose accumulation went into its rows has zeros there.  Every reader
// of the residual's derivatives adds them with the fluxes'.

#include <cstddef>
#include <vector>

struct ConnectionFluxBlocks {
    bool active = false;
    int width = 0;
    int fluxes = 0;
    // Per residual row of a cell: the flux entry it receives, or -1.
    std::vector<int> fluxOfRow;
    std::vector<int> slotStart;
    std::vector<int> edgeConnection;
    std::vector<double> derivatives;
    bool accumulationApart = false;
    int cellWidth = 0;
    std::vector<double> accumulation;

    // Flux entry e's derivatives as half-edge q's row cell receives them:
    // sign * own[k] by its own unknowns, sign * neighbour[k] by the
    // neighbour's (k < width); sign is -1 in the rows of a connection's
    // second cell (exact: the negated numbers).
    struct EdgeEntry {
        const double* own;
        const double* neighbour;
        double sign;
    };
    EdgeEntry entryOf(int q, int e) const
    {
        const int c = edgeConnection[static_cast<std::size_t>(q)];
        const int side = c & 1;
        const double* d = of(c >> 1, e);
        return {d + side * width, d + (1 - side) * width, side != 0 ? -1.0 : 1.0};
    }
    // Derivatives of flux entry e of connection j: 2 * width numbers.
    const double* of(int j, int e) const
    {
        return derivatives.data() + (static_cast<std::size_t>(j) * fluxes + e) * 2 * width;
    }
    double* of(int j, int e) { return derivatives.data() + (static_cast<std::size_t>(j) * fluxes + e) * 2 * width; }

    // Accumulation derivatives of flux entry e's row of cell i: cellWidth
    // numbers; null while the accumulation is in the rows.
    const double* accumulationOf(int i, int e) const
    {
        return accumulationApart ? accumulation.data() + (static_cast<std::size_t>(i) * fluxes + e) * cellWidth
                                 : nullptr;
    }
    // Where the local terms write them (whether or not apart).
    double* accumulationTarget(int i, int e)
    {
        return accumulation.data() + (static_cast<std::size_t>(i) * fluxes + e) * cellWidth;
    }

    // The flux entry residual row `row` of a cell receives, or -1.
    int fluxOf(int row) const
    {
        return row < static_cast<int>(fluxOfRow.size()) ? fluxOfRow[static_cast<std::size_t>(row)] : -1;
    }

    // S[e * nVars + k] (fluxes x nVars, overwritten): the derivatives of
    // flux entry e of the rows of the cell that owns graph slots [begin,
    // end), summed over their connections: with own, by the cell's own
    // unknowns (every slot of its row), else by the unknowns of the
    // neighbour of the one slot `begin` (end = begin + 1).  V > 0 fixes
    // nVars (loops compiled for it).
    template <int V = 0>
    void sumDerivatives(int begin, int end, bool own, int nVars, double* S) const
    {
        if constexpr (V > 0) nVars = V;
        for (int q = 0; q < fluxes * nVars; ++q) S[q] = 0.0;
        for (int q = slotStart[static_cast<std::size_t>(begin)]; q < slotStart[static_cast<std::size_t>(end)]; ++q)
            for (int e = 0; e < fluxes; ++e) {
                const EdgeEntry d = entryOf(q, e);
                const double* part = own ? d.own : d.neighbour;
                double* out = S + e * nVars;
                for (int k = 0; k < nVars; ++k) out[k] += d.sign * part[k];
            }
    }
};
