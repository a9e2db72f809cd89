#pragma once
// Ruge-Stueben coarse/fine splitting (the classical first pass).
//
// Points that neither depend strongly on any point nor are depended on are
// fine points without interpolation (smoothing alone treats them).  The
// others are chosen greedily: the undecided point on which most undecided
// points depend (ties: the one that reached its measure last, which is
// deterministic) becomes coarse, the undecided points depending on it
// become fine, the measures of the points these fine points depend on rise
// by one, and those of the coarse point's own dependencies fall by one, so
// coarse points gather where fine points still need them.  Without the
// classical second pass a fine point may lack a direct coarse neighbour;
// the distance-two interpolation (AMGInterpolation.h) reaches coarse points
// through its strong fine neighbours instead.
//
// The pass is sequential, O(nnz(S) * average row length), and gives the
// same splitting whatever the thread count.

#include "AMGMatrix.h"

namespace amg {

enum PointKind : signed char {
    kFinePoint = -1,
    kUndecidedPoint = 0,
    kCoarsePoint = 1,
};

// s: strength pattern, st: its transpose (row i lists the points that depend
// strongly on i).  Writes kCoarsePoint or kFinePoint for every point.
void splitRugeStueben(const CsrMatrix& s, const CsrMatrix& st, Vector<signed char>& kind, Workspace& ws);

}  // namespace amg
