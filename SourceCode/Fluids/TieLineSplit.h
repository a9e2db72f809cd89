#pragma once
// The split of an overall composition z (n mole fractions) on the K-values
// of a two-phase tie line, K_i = y_i / x_i (phase y over phase x).
//
// The fraction V of phase y solves the Rachford-Rice equation
//     g(V) = sum_i z_i (K_i - 1) / (1 + V (K_i - 1)) = 0
// inside the window where every denominator is positive,
//     1 / (1 - Kmax) < V < 1 / (1 - Kmin),
// on which g falls strictly.  Newton's method starts from the given V
// (moved into the window when it lies outside), and a step that leaves the
// bracket of the root is replaced by bisection; it stops when the step falls
// below 1e-15 (or after 100 iterations).  The phase compositions are then
//     x_i = z_i / (1 + V (K_i - 1)),   y_i = K_i x_i,
// so that V y_i + (1 - V) x_i = z_i for every component and both
// compositions sum to 1 to round-off.  V may lie outside [0, 1] (a
// composition off the tie line's two-phase segment).
//
// Returns false, writing nothing, when the K-values do not lie on both sides
// of 1 (no root) or are not finite and positive.

// V in (starting value) and out; y and x receive n values each.
bool splitOnKValues(const double* z, const double* K, int n, double& V, double* y, double* x);
