#pragma once
// The connection fluxes' derivatives of a dense-route assembly added into
// the residual's AD entries, for a reader that takes the whole Jacobian from
// the residual (the adjoint's replay of a stored step: its well elimination,
// its transposed solvers and its control products all read the rows).
//
// For every cell i and every row r of it that receives a flux entry
// e = blocks.fluxOf(r), row i * unknownsPerCell + r gains, by the cell's own
// unknowns (offset of cell i + k), the sum of what its connections' flux
// entry e adds to it, and by each graph neighbour's unknowns the sum over
// the connections to that neighbour: the numbers that the AD route would
// have put there, summed in another order.  Where the assembly kept the
// accumulation terms' derivatives apart (blocks.accumulationApart), they
// join the row's own sum the same way.  Unknowns k run up to the cell's
// active unknowns (at most blocks.width).  Entries stay strictly ascending
// by block index.  The rows' storage grows only when a row holds more
// entries than ever before.
//
// `blocks` must be active and laid out over `graph` (the reservoir's
// connection graph); level record `cells` numbers the unknowns.  Rows of
// different cells are written on the OpenMP threads, each by one thread.

#include "Formulations/ConnectionFluxBlocks.h"
#include "Formulations/ConnectionGraph.h"
#include "Formulations/LevelRecord.h"
#include "ovrix/ADvector.h"

void addFluxBlocksToResidual(const ConnectionFluxBlocks& blocks, const ConnectionGraph& graph,
                             const LevelRecord& cells, int unknownsPerCell, ovrix::ADvector_T& residual);
