#pragma once
// Extended+i interpolation with truncation.
//
// A coarse point interpolates itself with weight 1.  A fine point i
// interpolates from the set C^_i of its strong coarse neighbours and the
// strong coarse neighbours of its strong fine neighbours (distance two):
//
//   w_ij = -( a_ij + sum_{k in F^s_i} a_ik abar_kj / d_k ) / atilde_ii,
//   atilde_ii = a_ii + sum_{n weak, n not in C^_i} a_in
//                    + sum_{k in F^s_i} a_ik abar_ki / d_k,
//   d_k = sum_{l in C^_i or l = i} abar_kl,
//
// abar_kl being a_kl when its sign is opposite to a_kk's and 0 otherwise.
// A strong fine neighbour thus hands its coupling to the interpolatory
// points and to i itself; one with d_k = 0 is lumped into the diagonal, as
// are the weak couplings (positive off-diagonals of an M-matrix-like row
// included).  Couplings to decoupled points (AMGStrength.h), whose error
// the smoother has removed, are dropped.  A fine point without strong
// dependencies gets no interpolation.
//
// Truncation keeps the weights of magnitude at least `truncationFactor`
// times the row's largest and at most `maxEntries` of them (the largest; 0 =
// no limit), then rescales the kept positive and the kept negative weights
// separately so that each group keeps its row sum.  Among weights of equal
// magnitude the kept ones follow a hash of (row, point), so that a regular
// grid does not lose the same direction in every row.  Rows keep the order
// in which their points were found, so P does not depend on the thread
// count.

#include "AMGMatrix.h"

namespace amg {

// p = P (fine rows x coarse columns).  coarseIndex[i] is the coarse number of a
// coarse point, -1 for a fine point.
void interpolateExtendedI(const CsrMatrix& a, const Vector<int>& diagonal, const CsrMatrix& strength,
                         const Vector<signed char>& kind, const Vector<signed char>& decoupled,
                         const Vector<int>& coarseIndex, int nCoarse,
                         int maxEntries, double truncationFactor, CsrMatrix& p, Workspace& ws,
                         int blocks);

}  // namespace amg
