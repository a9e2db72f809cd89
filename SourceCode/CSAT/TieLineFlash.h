#pragma once
// What the tie-line tabulation (CSAT_Interpolation) asks of the fluid whose
// tie-lines it tabulates.  The tabulation sits below the fluids, so it sees
// a fluid only through this interface; Fluids/TieLineFlashEngines.h gives
// the two engines (the two-phase compositional fluid's flash and the gamma
// fluid's phase split), and the tests give analytic ones.
//
// Tie-lines are phase-major: x[0, nc) the vapour-like phase 0, x[nc, 2nc)
// the liquid-like phase 1; K_i = x_{0,i} / x_{1,i}.  Pressure bar,
// temperature K.

#include <vector>

class TieLineFlash {
public:
    virtual ~TieLineFlash() = default;

    // Wilson's K-values at (P, T) into K[0, nc).
    virtual void wilsonKValues(double P, double T, double* K) = 0;
    // The two-phase split of z at (P, T) starting from K: x (2 nc), the
    // phase fractions nu (2) and, on success, K of the converged split.  The
    // fluid's successive-substitution tolerance is multiplied by
    // `ssiToleranceFactor`.  0 or more on success, negative on failure.
    virtual int split(double P, double T, const double* z, double* K, double* x, double* nu,
                      double ssiToleranceFactor) = 0;
    // True when a single phase of composition z at (P, T) is liquid-like.
    virtual bool isLiquidLike(double P, double T, const std::vector<double>& z) = 0;
};
