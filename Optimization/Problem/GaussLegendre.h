#pragma once
// Gauss-Legendre quadrature rules on [-1, 1] for the point counts that the
// DISCRETE_GAUSS time weighting supports: 1, 2, 3, 4, 5, 6, 8, 10, 12, 14,
// 16, 20, 24, 32, 48 and 64.
//
// The nodes are the roots of the Legendre polynomial P_n, found by Newton's
// method from the usual cosine estimates (converged to round-off), and the
// weights are 2 / ((1 - x^2) P_n'(x)^2).  Nodes are returned in ascending
// order with their weights in the same order.

#include <vector>

struct GaussLegendreRule {
    std::vector<double> nodes;
    std::vector<double> weights;
};

// The largest supported point count that does not exceed `requested`; 0
// when `requested` is below 1.
int supportedGaussPointCount(int requested);

// The n-point rule; an empty rule for n < 1.  Any n >= 1 is computed,
// supported or not.
GaussLegendreRule gaussLegendreRule(int n);
