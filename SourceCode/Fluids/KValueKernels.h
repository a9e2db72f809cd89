#pragma once
// Plain kernels of the K-value fluid's detection and helpers: grid
// brackets, composition-node brackets, projections onto a tie line, row
// interpolation and the phase split of a tie line.  They take all their
// data as arguments.
//
// Phase split (Rachford-Rice on a tie line's K-values, K_i = y_i / x_i):
// with L the liquid (phase-1) fraction,
//   f(L) = sum_i z_i (1 - K_i) / ((1 - K_i) L + K_i),
// which falls from +inf to -inf on (lo, hi), lo = Kmin/(Kmin - 1),
// hi = Kmax/(Kmax - 1).  Bisection to hi - lo <= 1e-6; the vapour fraction
// is V = 1 - (lo + hi)/2 (taken directly when the interval is that narrow
// from the start, as it is when every K lies on one side of 1: V then lies
// outside [0, 1]).  The halvings are counted, all but the one that first
// moves the lower bound; 10000 of them end the search without a root
// (an infinite or NaN bound, a K-value of exactly 1 at an end).

#include <cstddef>

enum PhaseSplitResult : int {
    kPhaseSplitFound = 0,
    kPhaseSplitLimitReached = -1,
};

inline constexpr double kPhaseSplitTolerance = 1e-6;
inline constexpr int kPhaseSplitHalvingLimit = 10000;

// The vapour fraction V of z (n values) on the tie line of K; V = 0 when
// the limit is reached.
PhaseSplitResult splitByKValues(const double* K, const double* z, int n, double& V);

// Grid bracket of x on nodes min, min + step, ... (count nodes, max the
// last): (0, 0) for a single value range; (0, 1) at or below min;
// (count - 2, count - 1) at or above max; otherwise lo counts the nodes
// reached by adding the step to min while the sum stays at or below x (the
// sum formed by repeated addition), less one, kept inside the grid, and
// hi = lo + 1.
void bracketOnGrid(double x, double min, double max, int count, double step, int& lo, int& hi);

// Bracket of the key fraction u between composition nodes (nz >= 2 nodes
// of nc values; key the key component): with `ascending`, u at or below
// node 0's gives (0, 1), at or above the last node's (nz - 2, nz - 1),
// otherwise hi is the first node from 1 on with a larger key fraction;
// without it the same with the order reversed.
void bracketByKeyFraction(const double* nodes, int nz, int nc, int key, bool ascending, double u, int& lo, int& hi);

// Weight (x - x0)/span of x in an interval, 0 on an interval of no width
// (a grid of one value).
double intervalWeight(double x, double x0, double span);

// sqrt(sum (a_i - b_i)^2) over n values.
double compositionDistance(const double* a, const double* b, int n);

// Projection of c onto the line through b and a: t = sum (c - b)(a - b) /
// sum (a - b)^2, q = b + t (a - b); returns |q - c|.
double projectOntoLine(const double* a, const double* b, const double* c, int n, double& t, double* q);

// out[i] = a[i] + (b[i] - a[i]) t, i < n.
int lerpRows(const double* a, const double* b, double t, int n, double* out);
// e = lerp(a, b, s), f = lerp(c, d, s), out = lerp(e, f, t).
int bilerpRows(const double* a, const double* b, const double* c, const double* d, double s, double t, int n,
               double* out);
