#pragma once
// What the tie-simplex search asks of the fluid whose tie-simplexes it
// tabulates: negative flashes of a record on a phase subset and the phase
// densities.  The search runs below the fluids, so it sees the fluid only
// through this interface; the equation-of-state negative flash
// (Fluids/NegativeFlashSolver.h) implements it, and the tests implement it
// with analytic mocks.
//
// A record is one row of ADscalar laid out by CellPropertyLayout; during
// these calls it holds the pressure in PRES and the temperature in TEMP.
// Phase lists hold 2 or 3 distinct phase indices; the first is the
// reference phase.  K-values: (n - 1) rows of nc doubles,
// K[(k - 1) nc + i] = x(list[k], i) / x(list[0], i).

#include "ovrix/AD.h"

class TieSimplexFlash {
public:
    virtual ~TieSimplexFlash() = default;

    // Negative flash of the record's ZC on the n listed phases: the XCP
    // columns of those phases, their NU columns (fractions may leave
    // [0, 1]) and K from the converged compositions.  initialSplit != 0
    // starts from K, 0 from the compositions already in the record.  0 on
    // success, negative on failure; both counts are written (the Newton
    // count only when that stage runs).
    virtual int negativeFlash(int n, const int* phases, ovrix::ADscalar* record, double* K, int* ssiIterations,
                              int* newtonIterations, int initialSplit, double ssiTolerance,
                              double newtonTolerance) = 0;
    // The tie-simplex of the record's ZC on the n listed phases from nearly
    // pure phases (phase p rich in component p).  0 or negative.
    virtual int solveThreePhaseTieSimplex(ovrix::ADscalar* record, double* K, int n, const int* phases) = 0;
    // The density of `phase` for its XCP columns into its DENSITY column.
    // 0, or negative when the phase has no density.
    virtual int computePhaseDensity(ovrix::ADscalar* record, int phase) = 0;
};
