#pragma once
// Compressed-row graph of (row, neighbour) pairs.
//
// The reservoir's graph is its cell-to-cell Jacobian stencil (no diagonal),
// read by the linear systems, the preconditioners' pattern builders and the
// adjoint set-up; a multisegment well keeps one over its nodes and one over
// its connections.  Row r's neighbours are neighbours[rowStart[r] ..
// rowStart[r + 1]); rows without pairs are empty.  Owned by the equation
// subsystem that built it; read-only once built.

#include <utility>
#include <vector>

struct ConnectionGraph {
    // rows + 1 entries.
    std::vector<int> rowStart;
    // One entry per (row, neighbour) pair, row by row.
    std::vector<int> neighbours;

    // Replaces both arrays from `pairs`, which must be in ascending order of
    // row, then neighbour, with every row below `rowCount`: rowStart[r] is
    // the position of the first pair whose row is at least r, so
    // rowStart[rowCount] is the number of pairs.
    void build(int rowCount, const std::vector<std::pair<int, int>>& pairs);

    int rowCount() const { return rowStart.empty() ? 0 : static_cast<int>(rowStart.size()) - 1; }
    int pairCount() const { return static_cast<int>(neighbours.size()); }
};
