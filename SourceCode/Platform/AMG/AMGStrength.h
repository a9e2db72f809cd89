#pragma once
// Classical strength of connection.
//
// Row i strongly depends on j != i when
//     -s_i a_ij >= theta * max_{k != i} (-s_i a_ik)   and   -s_i a_ij > 0,
// s_i being the sign of the diagonal a_ii (+1 for a zero or missing
// diagonal).  For an M-matrix the strong couplings are the large negative
// off-diagonals; entries of the diagonal's own sign (positive off-diagonals
// of convection or well terms) are never strong: the interpolation lumps
// them.  A row without any coupling of the opposite sign has no strong
// dependencies.
//
// A decoupled row (a nonzero diagonal and no other nonzero entry, such as
// the row of a well whose equation does not involve the cells) is solved
// exactly by any relaxation sweep of its row: its error is zero after the
// smoother, whatever the other rows do.  No point depends strongly on a
// decoupled point, so the splitting makes it a fine point without
// interpolation, and the interpolation of its neighbours drops their
// couplings to it (AMGInterpolation.h) instead of lumping them into the
// diagonal as if its error followed theirs.  Taking such a point as coarse,
// as its many dependants would ask, mixes their equations into its own in
// the Galerkin product and makes the coarse-grid correction diverge.

#include "AMGMatrix.h"

namespace amg {

// decoupled[i] = 1 for a decoupled row, 0 otherwise.
void findDecoupledRows(const CsrMatrix& a, const Vector<int>& diagonal, Vector<signed char>& decoupled, int blocks);

// The pattern S (no values): row i lists the points i strongly depends on,
// in the order of A's row, decoupled points left out (the largest coupling
// that sets the threshold is taken over the other points).  Thread-count
// independent.
void strengthPattern(const CsrMatrix& a, const Vector<int>& diagonal, const Vector<signed char>& decoupled,
                     double theta, CsrMatrix& s, Workspace& ws, int blocks);

}  // namespace amg
