#pragma once
// Negative flash of an equation-of-state fluid: the overall composition of
// one record split into a chosen subset of n >= 2 of the fluid's phases at
// the record's pressure and temperature, with phase fractions that may lie
// outside [0, 1].  The kernel with which the tie-simplex search locates
// tie-lines and tie-simplexes (it implements TieSimplexFlash).
//
// Two stages, both on the record (a row laid out by CellPropertyLayout):
//   successive substitution (values only): fugacities of the subset phases,
//     K_k,i <- K_k,i f_ref,i / f_k,i, then a phase split from K inside the
//     negative-flash window (PhaseFractionWindow, absolute width 1e-8, at
//     most 100 steps per level);
//   Newton (newtonSolve): full steps of the AD Newton method on the
//     admitted mole fractions and n - 1 phase fractions (the last listed
//     phase takes 1 minus the others), its dense step from
//     QKSolverInterface (unpivoted, so the order below matters).
// Newton unknowns, in column order: for every component i and every listed
// phase j admitted by componentMask, x(list[j], i); then beta(list[0]) ..
// beta(list[n-2]).  Rows: for every component i the fugacity equalities
// f(p, i) - f(q, i), p the first listed phase admitted for i and q every
// later admitted one; the material balances z_i - sum_j x(list[j], i)
// beta(list[j]); for k = 1 .. n-1 the composition-sum equalities
// sum_i [mask x(list[0], i) - mask x(list[k], i)].  With every mask entry
// 1: N = n nc + n - 1 (2 nc + 1 for two phases).
// Both stages are converged when sum over k >= 1 and i of
// ((f(list[k], i) - f(list[0], i)) / P)^2 is below tolerance^2; the
// successive substitution always makes one substitution first.
//
// Subsets: count-prefixed int arrays [n, list[0], ..., list[n-1]].
// K: n - 1 rows of nc doubles against list[0].  Results: 0 success, -1 a
// phase list that is not 2 to np distinct phases of the fluid, or a failed
// stage (fugacity evaluation failed, the phase split failed - a
// singular subset matrix or a level of the window without a feasible
// vertex -, a zero pivot, or the iteration limit reached).  Nothing here
// ends the process or prints, except the solve's own "Linear Solver
// FAILED... a zero pivot".
//
// Counts: the constructor refuses a fluid of more phases than components
// (the nearly pure starts of solveThreePhaseTieSimplex need a component
// per phase), exit code 1.  All storage - the window's subset list and
// inverses, the Newton residuals and the dense system - is sized by the
// constructor for the largest subset, so no call allocates.  One solver per
// fluid, used by one thread; the fluid outlives it.

#include <vector>

#include "CSAT/TieSimplexFlash.h"
#include "Fluids/PhaseFractionWindow.h"
#include "Fluids/QKSolverInterface.h"
#include "ovrix/AD.h"

class Fluid;

enum NegativeFlashResult : int {
    kNegativeFlashConverged = 0,
    kNegativeFlashFailed = -1,
};

class NegativeFlashSolver : public TieSimplexFlash {
public:
    // `fluid` gives the EOS coefficients (computeEOSCoefficients) and one
    // phase object per phase (fugacities, densities); nc components, np
    // phases; `iterationLimit` caps both stages (the fluid input's flash
    // iteration limit).
    NegativeFlashSolver(Fluid& fluid, int nc, int np, int iterationLimit);
    NegativeFlashSolver(const NegativeFlashSolver&) = delete;
    NegativeFlashSolver& operator=(const NegativeFlashSolver&) = delete;

    // ---- TieSimplexFlash ----
    // EOS coefficients at PRES and TEMP, successive substitution to
    // ssiTolerance, Newton to newtonTolerance, then K from the converged
    // compositions.
    int negativeFlash(int n, const int* phases, ovrix::ADscalar* record, double* K, int* ssiIterations,
                      int* newtonIterations, int initialSplit, double ssiTolerance, double newtonTolerance) override;
    // Every listed phase p starts with 0.01 of each component and
    // 1 - 0.01 (nc - 1) of its start component (component p unless
    // setStartComponents said otherwise; phases not listed are left alone);
    // then the two stages (1e-4, 1e-8).
    int solveThreePhaseTieSimplex(ovrix::ADscalar* record, double* K, int n, const int* phases) override;
    // Density value of `phase` into its DENSITY column.
    int computePhaseDensity(ovrix::ADscalar* record, int phase) override;

    // ---- stages ----
    int successiveSubstitution(const int* subset, ovrix::ADscalar* cell, double* K, double tolerance, int* iterations,
                               int initialSplit);
    // Fractions of the listed phases into phaseFractions (by phase index)
    // from K and z, and x(list[0], i) = z_i / D_i, x(list[k], i) =
    // K_k,i x(list[0], i) into compositions (the first XCP column of a
    // record), with D_i = beta_ref + sum_k K_k,i beta_k.  0, or a
    // PhaseFractionWindowResult when the window fails (nothing written).
    int computePhaseSplit(int n, const int* phases, const double* K, const double* z, ovrix::ADscalar* compositions,
                          double* phaseFractions);
    int newtonSolve(const int* subset, ovrix::ADscalar* cell, double tolerance, int* iterations,
                    const int* componentMask);

    // Seeds the Newton unknowns of the record (derivative k of unknown k;
    // the last listed fraction becomes 1 minus the others) and returns N.
    int seedNewtonUnknowns(const int* subset, ovrix::ADscalar* cell, const int* componentMask);
    // Fugacities of the listed phases and the N residual rows at the
    // record's current unknowns (seeded by seedNewtonUnknowns).  0, or -1
    // when a fugacity evaluation fails.
    int evaluateNewtonResiduals(const int* subset, ovrix::ADscalar* cell, const int* componentMask);
    const ovrix::ADvector_T& newtonResiduals() const { return residuals_; }
    // The convergence measure sqrt(S) at every test of the last Newton
    // stage (at most iterationLimit + 1 entries).
    const std::vector<double>& newtonMeasures() const { return measures_; }

    // The component phase p starts nearly pure in (np distinct components
    // below nc); ignored when it is not such a list.
    void setStartComponents(const std::vector<int>& components);
    const std::vector<int>& startComponents() const { return startComponents_; }

    // np nc entries, entry p nc + i admits component i of phase p to the
    // Newton unknowns and rows; every entry 1 when built.
    std::vector<int> componentMask;
    int iterationLimit;

private:
    // 2 to np distinct phase indices below np.
    bool servesPhaseList(int n, const int* phases) const;
    // The count-prefixed subset array of a phase list.
    const int* subsetOf(int n, const int* phases);
    // K(k, i) = x(list[k], i) / x(list[0], i).
    void kValuesFromCompositions(const int* subset, const ovrix::ADscalar* cell, double* K) const;
    int computeFugacities(const int* subset, ovrix::ADscalar* cell);
    double convergenceMeasure(const int* subset, const ovrix::ADscalar* cell, const int* mask) const;
    void rebuildDependentFraction(const int* subset, ovrix::ADscalar* cell) const;

    Fluid& fluid_;
    int nc_;
    int np_;
    PhaseFractionWindow window_;
    // Phase fractions by phase index, then the Newton step:
    // (np + 1) nc + np (np + 5) doubles.
    std::vector<double> work_;
    std::vector<double> z_;
    std::vector<int> subset_;
    ovrix::ADvector_T residuals_;
    QKSolverInterface linearSolver_;
    std::vector<double> measures_;
    std::vector<int> startComponents_;  // np: 0, 1, ... unless set
};
