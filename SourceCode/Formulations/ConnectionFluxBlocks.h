#pragma once
// Derivatives of the connection fluxes kept beside the residual.
//
// On the reservoir's dense flux route the residual rows of the cells receive
// the values of the connection fluxes only; their derivatives by the
// unknowns of the connection's two cells are kept here, one dense set per
// connection, and the linear system adds them while it gathers the cell
// rows.  `active` says whether the residual last assembled took this route;
// every reader of the residual's derivatives must add these while it is set
// (or assemble on the AD route, which leaves it unset).
//
// Layout: connection j, flux entry e (the residual row of either cell that
// the flux enters is fluxRow[e]), derivative k: derivatives[(j * fluxes + e)
// * 2 * width + side * width + k], side 0 for the unknowns of the first cell,
// 1 for the second; unknown k of a cell is its k-th unknown in the compact
// numbering (offset of the cell + k).  The flux enters the first cell's row
// with + and the second cell's with -.
//
// The rows of the reservoir's connection graph (ConnectionGraph, one slot
// per (cell, neighbour) pair) list the connections behind every slot:
// slotConnections[slotStart[s] .. slotStart[s + 1]) holds j + 1 when the
// slot's row cell is the first cell of connection j, -(j + 1) when it is
// the second.  Filled by the reservoir when it binds the grid; read-only
// for the linear system.

#include <cstddef>
#include <vector>

struct ConnectionFluxBlocks {
    bool active = false;
    int width = 0;
    int fluxes = 0;
    // Per residual row of a cell: the flux entry it receives, or -1.
    std::vector<int> fluxOfRow;
    std::vector<int> slotStart;
    std::vector<int> slotConnections;
    std::vector<double> derivatives;

    // Derivatives of flux entry e of connection j: 2 * width numbers.
    const double* of(int j, int e) const
    {
        return derivatives.data() + (static_cast<std::size_t>(j) * fluxes + e) * 2 * width;
    }
    double* of(int j, int e) { return derivatives.data() + (static_cast<std::size_t>(j) * fluxes + e) * 2 * width; }

    // The flux entry residual row `row` of a cell receives, or -1.
    int fluxOf(int row) const
    {
        return row < static_cast<int>(fluxOfRow.size()) ? fluxOfRow[static_cast<std::size_t>(row)] : -1;
    }

    // S[e * nVars + k] (fluxes x nVars, overwritten): the derivatives of
    // flux entry e of the rows of the cell that owns graph slots [begin,
    // end), summed over their connections: with own, by the cell's own
    // unknowns (every slot of its row), else by the unknowns of the
    // neighbour of the one slot `begin` (end = begin + 1).
    void sumDerivatives(int begin, int end, bool own, int nVars, double* S) const
    {
        for (int q = 0; q < fluxes * nVars; ++q) S[q] = 0.0;
        for (int s = begin; s < end; ++s)
            for (int q = slotStart[static_cast<std::size_t>(s)]; q < slotStart[static_cast<std::size_t>(s) + 1]; ++q) {
                const int code = slotConnections[static_cast<std::size_t>(q)];
                const bool first = code > 0;
                const int j = (first ? code : -code) - 1;
                // The row's own cell is side 0 when it is the first cell.
                const int side = (first == own) ? 0 : 1;
                const double sign = first ? 1.0 : -1.0;
                for (int e = 0; e < fluxes; ++e) {
                    const double* d = of(j, e) + side * width;
                    double* out = S + e * nVars;
                    for (int k = 0; k < nVars; ++k) out[k] += sign * d[k];
                }
            }
    }
};
