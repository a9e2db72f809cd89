#pragma once
// Derivatives of the connection fluxes kept beside the residual.
//
// On the reservoir's dense flux route the residual rows of the cells receive
// the values of the connection fluxes only; their derivatives by the
// unknowns of the connection's two cells are kept here, one dense set per
// connection and cell, and the linear system adds them while it gathers
// the cell rows.  `active` says whether the residual last assembled took this route;
// every reader of the residual's derivatives must add these while it is set
// (or assemble on the AD route, which leaves it unset).
//
// Layout: one half-edge per (connection, cell of it), grouped by the rows
// of the reservoir's connection graph (ConnectionGraph, one slot per
// (cell, neighbour) pair): the half-edges of slot s are
// [slotStart[s], slotStart[s + 1]) (more than one when two connections
// join the same pair of cells).  Half-edge q holds, per flux entry e (the
// flux entry that residual row r of a cell receives is fluxOfRow[r]), the
// derivatives of what the flux adds to the row cell's residual (the flux
// with + for the connection's first cell, - for its second) by the row
// cell's own `width` unknowns, then by the neighbour's:
// derivatives[edgeBase + q * edgeStride + e * 2 * width + part * width +
// k] (part 0: own, 1: the neighbour's); unknown k
// of a cell is its k-th unknown in the compact numbering (offset of the
// cell + k).  halfEdges[2 j] and halfEdges[2 j + 1] are connection j's
// half-edges in the rows of its first and second cell.  A row's half-edges
// lie together, so a linear system reads them in order.  Half-edge 0
// starts a 64-byte cache line, and a half-edge takes whole lines where
// that costs at most an eighth more memory (halfEdgeStride): the flux
// pass streams the half-edges past the caches, and a line it writes only
// in part goes to the memory as a partial write, which the memory
// controller merges with the line it reads first.  Filled by the
// reservoir when it binds the grid; read-only for the linear system.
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
    // Doubles from one half-edge to the next (halfEdgeStride(fluxes,
    // width)) and from the start of `derivatives` to half-edge 0.
    int edgeStride = 0;
    int edgeBase = 0;
    // Per residual row of a cell: the flux entry it receives, or -1.
    std::vector<int> fluxOfRow;
    std::vector<int> slotStart;
    std::vector<int> halfEdges;
    std::vector<double> derivatives;
    bool accumulationApart = false;
    int cellWidth = 0;
    std::vector<double> accumulation;

    // Doubles a half-edge of `entries` flux entries of `unknowns` unknowns
    // per cell takes: its 2 entries unknowns derivatives, rounded up to
    // whole 64-byte lines where that adds at most an eighth.
    static constexpr int halfEdgeStride(int entries, int unknowns)
    {
        constexpr int kLine = 8;  // doubles of a 64-byte line
        const int bare = 2 * entries * unknowns;
        const int lines = (bare + kLine - 1) / kLine * kLine;
        return 8 * (lines - bare) <= lines ? lines : bare;
    }

    // Derivatives of flux entry e of half-edge q: 2 * width numbers.
    const double* of(int q, int e) const
    {
        return derivatives.data() + edgeBase + static_cast<std::size_t>(q) * edgeStride +
               static_cast<std::size_t>(e) * 2 * width;
    }
    double* of(int q, int e)
    {
        return derivatives.data() + edgeBase + static_cast<std::size_t>(q) * edgeStride +
               static_cast<std::size_t>(e) * 2 * width;
    }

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
        const int part = own ? 0 : width;
        for (int q = slotStart[static_cast<std::size_t>(begin)]; q < slotStart[static_cast<std::size_t>(end)]; ++q)
            for (int e = 0; e < fluxes; ++e) {
                const double* d = of(q, e) + part;
                double* out = S + e * nVars;
                for (int k = 0; k < nVars; ++k) out[k] += d[k];
            }
    }
};
