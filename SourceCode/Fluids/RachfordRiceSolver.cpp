/*
 * Turns K-values and an overall composition into phase fractions by driving a PhaseFractionWindow.
 * The constructor checks the counts and sizes the window; each solve then zeroes the fractions,
 * prepares the window's vertices and runs the nested bisection, in that order. Only a fully
 * successful solve writes to the caller's array.
 */
#include "Fluids/RachfordRiceSolver.h"

#include <cstddef>
#include <cstdio>

#include "Common/FatalError.h"

namespace {

void reportSingularMatrix() { std::fputs("Matrix D can't be inversed ----\n", stdout); }

// The counts, once known to be servable (checked before the window is sized
// from them).
int servableComponentCount(int nc, int np)
{
    if (!RachfordRiceSolver::servesCounts(nc, np))
        fatalError(kExitInputError, "MultiPhase Flash Failure (getNuBounds): ", nc, " components and ", np,
                   " phases need ", RachfordRiceSolver::subsetCount(nc, np),
                   " phase-fraction subsets; the solver serves at most ", RachfordRiceSolver::kMaxSubsets,
                   " (and at least one component and two phases). Exit...\n");
    return nc;
}

} // namespace

bool RachfordRiceSolver::servesCounts(int nc, int np)
{
    // Three phases and 13 components need 13 + 78 = 91 subsets and pass; 14 components need 14 +
    // 91 = 105 and fail.
    return nc >= 1 && np >= 2 && subsetCount(nc, np) <= kMaxSubsets;
}

RachfordRiceSolver::RachfordRiceSolver(int np, int nc)
    : np_(np), nc_(servableComponentCount(nc, np)), m_(np - 1), window_(nc, np)
{
}

bool RachfordRiceSolver::invertGaussJordan(int n, double* a, int* pivots)
{
    if (PhaseFractionWindow::invertSubsetMatrix(n, a, pivots)) return true;
    reportSingularMatrix();
    return false;
}

bool RachfordRiceSolver::solve(int np, const int* phaseOrder, int nc, const double* K, const double* z, double* nu,
                               double tol)
{
    if (np != np_ || nc != nc_) return false;
    std::vector<double>& fractions = window_.fractions();
    for (double& f : fractions) f = 0.0;
    if (window_.prepareWindowVertices(np, K) != kWindowSolved) {
        reportSingularMatrix();
        return false;
    }
    if (window_.solveNestedPhaseFractions(z, m_ - 1, tol, kLimit, WindowStoppingRule::RelativeWidthAndResidual) !=
        kWindowSolved)
        return false;
    // The reference phase gets what the others leave: 0.5 and 0.7 give -0.2, which is kept
    // unclipped. phaseOrder must be a permutation of the np phases, or entries of nu stay unset.
    double reference = 1.0;
    for (int c = 0; c < m_; ++c) {
        nu[phaseOrder[c + 1]] = fractions[static_cast<std::size_t>(c)];
        reference -= fractions[static_cast<std::size_t>(c)];
    }
    nu[phaseOrder[0]] = reference;
    return true;
}
