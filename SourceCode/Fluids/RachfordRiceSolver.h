#pragma once
// Phase fractions of three or more phases from K-values and the overall
// composition: the multiphase Rachford-Rice equations, solved by nested
// bisection inside bounds taken from the vertices of the region where every
// reference-phase composition stays positive (the negative-flash window:
// fractions may leave [0, 1]).  The window and its bisection are
// PhaseFractionWindow's (equations and vertices in PhaseFractionWindow.h);
// this solver adds its stopping rule (relative window width and residual,
// WindowStoppingRule::RelativeWidthAndResidual) and its size limit.
//
// np phases, phaseOrder[0] the reference phase, m = np - 1 further phases.
// K[c nc + i] (K_c,i) is the K-value of component i in phase phaseOrder[c+1]
// over the reference phase.
//
// Size limit: the subset list holds sum_{d=1..m} C(nc, d) entries, at most
// 102 (three phases: nc <= 13; four phases: nc <= 8).  The constructor
// refuses larger counts with exit code 1, so nothing is refused inside a
// cell loop.  All storage is sized in the constructor.
// One solver per flash workspace, used by one thread.

#include <vector>

#include "Fluids/PhaseFractionWindow.h"

class RachfordRiceSolver {
public:
    // Refuses (fatal, exit code 1) counts whose subset list exceeds the limit.
    RachfordRiceSolver(int np, int nc);

    // Number of subsets for nc components and np phases, and whether the
    // solver serves those counts.
    static long long subsetCount(int nc, int np) { return PhaseFractionWindow::subsetCount(nc, np); }
    static bool servesCounts(int nc, int np);

    // Fractions into nu (np entries by phase: nu[phaseOrder[c+1]] = nu_c,
    // nu[phaseOrder[0]] = 1 - sum).  False when a subset matrix is singular
    // ("Matrix D can't be inversed ----" on standard output), a level has no
    // feasible vertex, a level does not converge within the step limit, or
    // its residual is NaN; also for counts other than those of the
    // constructor.
    bool solve(int np, const int* phaseOrder, int nc, const double* K, const double* z, double* nu, double tol);

    // g_c at the given fractions.
    static double levelResidual(int c, int nc, int np, const double* K, const double* z, const double* fractions)
    {
        return PhaseFractionWindow::levelResidual(c, nc, np, K, z, fractions);
    }

    // In-place Gauss-Jordan inversion of the n x n matrix (row stride n)
    // with complete pivoting; pivots needs 2n ints.  False (after
    // "Matrix D can't be inversed ----" on standard output) when the largest
    // remaining entry g has g + 1 == 1.
    static bool invertGaussJordan(int n, double* a, int* pivots);

    // Bisection step limit of each level, and the subset-list limit.
    static constexpr int kLimit = 100;
    static constexpr int kMaxSubsets = kLimit + 2;

    // Bounds of the last solve: (lower, upper) per level.
    const std::vector<double>& bounds() const { return window_.bounds(); }

private:
    int np_, nc_, m_;
    PhaseFractionWindow window_;
};
