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

#include "AMGMatrix.h"

namespace amg {

// The pattern S (no values): row i lists the points i strongly depends on,
// in the order of A's row.  Thread-count independent.
void strengthPattern(const CsrMatrix& a, const Vector<int>& diagonal, double theta, CsrMatrix& s,
                     Workspace& ws, int blocks);

}  // namespace amg
